// The encoder thread behind RowFollower.
#include "image/row_follower.h"

#include <system_error>

#include "image/codecs.h"

bool RowFollower::start(std::function<void()> first) {
  try {
    m_thread = std::thread([this, first = std::move(first)] {
      try {
        if (first) first();
        // Passing &m_gate lets the encoder wait for rows as they are opened. A false result or an
        // exception leaves m_encoded false, so finish encodes again on its own thread.
        m_encoded = encode_jpeg(m_picture, m_quality, m_out, JpegGrey::AsRgb, &m_gate).ok();
      } catch (...) {
        m_encoded = false;  // finish makes the picture here
      }
    });
  } catch (const std::system_error&) { return false; }
  return true;
}

void RowFollower::give_up() {
  m_gate.abandon();
  if (m_thread.joinable()) m_thread.join();
}

bool RowFollower::finish(const std::function<void()>& ready) {
  if (m_thread.joinable()) {
    // Opening every row before joining releases an encoder that would otherwise wait on rows
    // nobody announces.
    m_gate.open_to(m_picture.height);
    m_thread.join();
    if (m_encoded) return true;
  }
  if (ready) ready();
  return encode_jpeg(m_picture, m_quality, m_out, JpegGrey::AsRgb).ok();
}
