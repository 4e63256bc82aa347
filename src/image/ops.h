// Pixel operations on pictures: crops, quarter turns, mirrors, the free rotation, grey-scale,
// invert, emboss, EXIF orientation and source-over compositing. Each keeps the pixel type
// unless it says otherwise. turns.cpp, rotate_free.cpp, filters.cpp and composite.cpp hold them.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "image/picture.h"

// The functions named *_into write a picture other than their source, reusing its buffer.

// The rectangle (x, y, w, h) clipped to the picture.
Picture crop(const Picture& picture, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void crop_into(const Picture& picture, uint32_t x, uint32_t y, uint32_t w, uint32_t h, Picture& out);
Picture rotate90(const Picture& picture);  // clockwise; width and height swap
Picture rotate180(const Picture& picture);
Picture rotate270(const Picture& picture);  // clockwise by 270, i.e. 90 anticlockwise
Picture transpose(const Picture& picture);  // (x, y) -> (y, x)
void rotate90_into(const Picture& picture, Picture& out);
void rotate270_into(const Picture& picture, Picture& out);
void transpose_into(const Picture& picture, Picture& out);
void rotate180_in_place(Picture& picture);
void mirror_x(Picture& picture);  // left-right: column x takes column width - 1 - x
void mirror_y(Picture& picture);  // top-bottom: row y takes row height - 1 - y

// Applies an EXIF Orientation value (2..8; anything else leaves the picture as it is); the
// turns write `spare` and swap it with the picture.
void apply_exif_orientation(Picture& picture, uint32_t orientation);
void apply_exif_orientation(Picture& picture, uint32_t orientation, Picture& spare);

enum class CanvasFit { Keep, Enlarge };
// Turns by `degrees` clockwise about the centre, nearest neighbour, onto an opaque white 8-bit
// RGBA canvas of the picture's size or of the turned bounding box. Canvas pixel (x, y) takes
// source pixel (round(c*dx + s*dy + w/2), round(c*dy - s*dx + h/2)), dx = x - cw/2,
// dy = y - ch/2, in double precision, halves away from zero, as RGBA.
RgbaImage rotate_free(const Picture& picture, double degrees, CanvasFit fit);
void rotate_free_into(const Picture& picture, double degrees, CanvasFit fit, RgbaImage& out);
// The size of rotate_free's canvas for a width x height picture.
std::pair<uint32_t, uint32_t> rotate_free_canvas(uint32_t width, uint32_t height, double degrees, CanvasFit fit);
// Rows y0 .. y0 + band.height - 1 of rotate_free's canvas into `band`, sized by the caller
// (8-bit RGBA, the canvas's width): the canvas a band at a time, never whole.
void rotate_free_rows(const Picture& picture, double degrees, CanvasFit fit, uint32_t y0, RgbaImage& band);

// 8-bit grey by Rec. 709 luma; alpha dropped.
Picture grayscale(const Picture& picture);
// Each colour sample c becomes max - c; alpha unchanged.
void invert(Picture& picture);
// The 3x3 kernel -2 -1 0 / -1 1 1 / 0 1 2 on 8-bit RGB, edges clamped; gives 8-bit RGB.
Picture apply_emboss(const Picture& picture);
void apply_emboss_into(const Picture& picture, Picture& out);
// Rows y0 .. y0 + band.height - 1 of apply_emboss into `band`, sized by the caller (8-bit RGB).
void apply_emboss_rows(const Picture& picture, uint32_t y0, Picture& band);

// How a transparency t (0..100, larger acts as 100) fades a picture's alpha a when t > 0:
// `KeepsFloor` makes it floor(a × (255 − t) / 255), so 100 still keeps 155/255 of it (the batch
// spot picture and picture-and-text's watermarks); `ToInvisible` makes it a × (100 − t) / 100,
// rounded, so 100 leaves nothing (watermark fission).
enum class Fade { KeepsFloor, ToInvisible };

// Lays `picture` (converted to 8-bit RGBA, its alpha faded by the transparency) over the 8-bit
// RGBA canvas with its top-left corner at (x, y), source-over, clipped.
void overlay_with_transparency(RgbaImage& canvas, const Picture& picture, int64_t x, int64_t y, uint32_t transparency,
                               Fade fade = Fade::KeepsFloor);
// The same on the canvas's rows [row_top, row_bottom) only, the canvas already 8-bit RGBA.
void overlay_with_transparency_rows(RgbaImage& canvas, const Picture& picture, int64_t x, int64_t y,
                                    uint32_t transparency, Fade fade, int64_t row_top, int64_t row_bottom);

// Position of a w x h item on a cw x ch canvas for a numeric-keypad code "1".."9" (trimmed);
// any other code gives the centre. Left and top edges are at 1. Sizes past INT32_MAX count as
// INT32_MAX.
std::pair<int32_t, int32_t> keypad_position(std::string_view code, uint32_t cw, uint32_t ch, uint32_t w, uint32_t h);

// Lays the picture over the canvas at the keypad place of `code` (keypad_position), its corner
// held to the canvas's top-left, with overlay_with_transparency's transparency and fade.
void lay_at_keypad(RgbaImage& canvas, const Picture& picture, std::string_view code, uint32_t transparency,
                   Fade fade = Fade::KeepsFloor);

// Source-over of straight-alpha 8-bit RGBA `top` onto `canvas` with its corner at (x, y),
// clipped to the canvas.
void composite_over(RgbaImage& canvas, const RgbaImage& top, int64_t x, int64_t y);
// The same on the canvas's rows [row_top, row_bottom) only.
void composite_over_rows(RgbaImage& canvas, const RgbaImage& top, int64_t x, int64_t y, int64_t row_top,
                         int64_t row_bottom);
