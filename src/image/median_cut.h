// Median-cut colour reduction, step for step as giflib's GifQuantizeBuffer makes it but holding
// nothing between calls (the library keeps its sort axis in a static), so that any number of
// threads may reduce at once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/color.h"

// Reduces the pixels of three planes (red, green, blue, one sample per pixel each) to at most
// `colours` (1 to 256) palette entries, writes each pixel's entry into `indices` (one per pixel)
// and returns the palette. Gives GifQuantizeBuffer's palette and indices byte for byte.
std::vector<Rgb> median_cut(std::span<const uint8_t> red, std::span<const uint8_t> green, std::span<const uint8_t> blue,
                            uint32_t colours, std::span<uint8_t> indices);
