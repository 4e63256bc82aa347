// A JPEG encoder that follows a picture being made on another thread through a RowGate: on a
// thread of its own while the rows come, or once the picture is whole when no thread can be had.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "image/picture.h"
#include "image/row_gate.h"

class RowFollower {
 public:
  // Encodes `picture` (sized before start) as encode_jpeg does with grey as RGB, into `out`.
  RowFollower(const Picture& picture, uint32_t quality, EncodedBytes& out)
      : m_picture(picture), m_quality(quality), m_out(out) {}
  RowFollower(const RowFollower&) = delete;
  RowFollower& operator=(const RowFollower&) = delete;
  ~RowFollower() { give_up(); }

  // Starts the encoder on a thread of its own, which runs `first` (work the rows wait for) before
  // encoding; false when no thread can be had, finish then encoding the picture. Called once.
  bool start(std::function<void()> first = {});
  // The first `rows` rows are final: the encoder may read them.
  void open_to(uint32_t rows) { m_gate.open_to(rows); }
  // No more rows will come (a failed decode): the encoder stops where it is and is waited for.
  void give_up();
  // Once the picture is whole (but for what `first` still does): waits for the encoder. When it
  // did not start or failed, `ready` finishes the picture on this thread and it is encoded here.
  // True when the picture's bytes are in `out`.
  [[nodiscard]] bool finish(const std::function<void()>& ready = {});

 private:
  const Picture& m_picture;
  uint32_t m_quality;
  EncodedBytes& m_out;
  RowGate m_gate;
  std::thread m_thread;
  bool m_encoded = false;  // written by the encoder's thread, read after joining it
};
