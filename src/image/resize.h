// Exact-size resampling with the triangle or Lanczos-3 filter: separable, weights computed once
// per call, whole rows, and per-thread buffers reused from one call to the next.
#pragma once

#include <cstdint>

#include "image/picture.h"

enum class ResizeFilter { Triangle, Lanczos3 };

// Resizes to exactly width x height (aspect ratio not kept), keeping the pixel type.
Picture resize_exact(const Picture& picture, uint32_t width, uint32_t height, ResizeFilter filter);
// The same into `out`, reusing its buffer.
void resize_exact_into(const Picture& picture, uint32_t width, uint32_t height, ResizeFilter filter, Picture& out);
