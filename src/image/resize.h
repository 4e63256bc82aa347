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
// An 8-bit plane of half the size (a JPEG's 4:2:0 chroma) as if first upsampled 2x each way
// to full_width x full_height by the decoder's triangle filter and then resized exactly to
// width x height, in one pass over the half plane. `out` is L8.
void resize_upsampled_into(const Picture& half, uint32_t full_width, uint32_t full_height, uint32_t width,
                           uint32_t height, ResizeFilter filter, Picture& out);
// The window (x, y, width, height) of the picture resized to full_width x full_height, the same
// pixels as resizing whole and cropping, computed without the rest: a picture scaled far past
// the window costs only the window.
void resize_window_into(const Picture& picture, uint32_t full_width, uint32_t full_height, uint32_t x, uint32_t y,
                        uint32_t width, uint32_t height, ResizeFilter filter, Picture& out);
