// The outline of a laid upright line, laid once from its glyphs and painted by rows.
#pragma once

#include <cstdint>

#include "png/text_draw.h"

// A glyph mask's byte as a coverage in 0..1.
inline float coverage_of(uint8_t v) { return static_cast<float>(v) / 255.0f; }

// What the line's outline of width w > 0 in the colour does to each pixel it may reach (the
// glyphs' box grown by w, cut to a picture of width x height), as the stamps of the square would
// draw it: kept in the laid line.
void lay_outline(LaidLine& line, int64_t w, ColorWord color, uint32_t width, uint32_t height);

// The laid line's outline on the picture's rows within `rows`.
void paint_outline(RgbaImage& image, const LaidLine& line, ColorWord color, RowSpan rows);
