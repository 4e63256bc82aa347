// Hints to the system about how large buffers are used.
#pragma once

#include <cstddef>

namespace platform {

// Asks for large pages behind the whole pages of [data, data + bytes) before they are first
// touched: one fault per 2 MiB instead of per 4 KiB, which matters where faults are costly.
void advise_huge_pages(void* data, size_t bytes);

}  // namespace platform
