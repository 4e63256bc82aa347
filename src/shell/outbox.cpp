/*
 * A mutex-guarded queue whose wake-up flag makes push return true only once per idle spell; take
 * keeps the flag up while items remain, so the taker returns until more is false.
 */
#include "shell/outbox.h"

bool Outbox::push(Item item) {
  std::lock_guard lock(m_mutex);
  m_items.push_back(std::move(item));
  if (m_awake) return false;
  m_awake = true;
  return true;
}

Outbox::Batch Outbox::take(size_t max_items, size_t max_bytes) {
  std::lock_guard lock(m_mutex);
  Batch batch;
  size_t bytes = 0;
  while (!m_items.empty() && batch.items.size() < max_items) {
    bytes += m_items.front().json.size();
    if (!batch.items.empty() && bytes > max_bytes) break;
    batch.items.push_back(std::move(m_items.front()));
    m_items.pop_front();
  }
  batch.more = !m_items.empty();
  m_awake = batch.more;
  return batch;
}
