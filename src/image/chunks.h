// One large piece of work cut into chunks that the calling thread and the program's idle helper
// threads take in turn: for the pixel work of one picture that no other worker's picture keeps
// the cores busy with (a batch of fewer pictures than cores, a single picture).
#pragma once

#include <cstddef>
#include <functional>

// Runs `work(k)` once for every k in [0, chunks): on the calling thread, which takes chunks until
// none is left, and on whichever helper threads are idle meanwhile. Returns once every chunk is
// done. A chunk should be worth waking a thread for (tens of microseconds); `work` must not throw.
void run_chunks(size_t chunks, const std::function<void(size_t)>& work);
