// What the processor offers beyond the build's baseline, asked once: code built for it with
// __attribute__((target(...))) runs only where this says so.
#pragma once

#if defined(__GNUC__) && defined(__x86_64__)
#define QUARMEL_AVX2 1
inline const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif
