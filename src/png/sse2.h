// Whether the pixel loops take their SSE2 paths: always on x86-64, where every processor has it.
#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUARMEL_SSE2 1
#else
#define QUARMEL_SSE2 0
#endif
