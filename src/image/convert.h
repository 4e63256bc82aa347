// Pixel type conversions: depth (8 <-> 16 bits), colour (grey <-> RGB by Rec. 709 luma) and
// alpha (dropped, or added opaque).
#pragma once

#include "image/picture.h"

// Converts one row of `width` pixels.
void convert_row(const uint8_t* src, PixelType from, uint8_t* dst, PixelType to, uint32_t width);
// A converted copy; a picture already of the type is copied as it is.
Picture convert_picture(const Picture& picture, PixelType to);
// Converts into `into`, reusing its buffer.
void convert_picture_into(const Picture& picture, PixelType to, Picture& into);
