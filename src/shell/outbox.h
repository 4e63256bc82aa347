// The answers and events on their way into the page: any thread adds to the queue, the main thread
// takes them out in batches, oldest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Outbox {
 public:
  struct Item {
    std::string json;                    // an item of the delivery script (shell/bridge.h)
    std::optional<uint64_t> generation;  // an answer: the page load that asked; an event: none
  };
  struct Batch {
    std::vector<Item> items;
    bool more = false;  // items were left for the next batch
  };

  // Adds an item. True when the taker has to be woken: the queue was emptied by the last take and
  // no wake-up has been asked for since.
  bool push(Item item);
  // Takes the oldest items, at most `max_items` of them and no more than `max_bytes` of text, but
  // always one when there is one.
  Batch take(size_t max_items, size_t max_bytes);

 private:
  std::mutex m_mutex;
  std::deque<Item> m_items;
  bool m_awake = false;  // a wake-up is on its way, or the taker knows that items are left
};
