// Picture files as cameras, phones and editors write them, which the program itself never
// writes: progressive JPEGs, lossy WebPs and WebP animations.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "image/picture.h"

// A JPEG of an 8-bit RGB picture at quality 92 (or the one given): progressive or not, with chroma
// halved both ways (4:2:0) or whole (4:4:4), with an ICC profile in its APP2 segments when one is
// given.
std::string camera_jpeg(const Picture& rgb, bool progressive, bool full_chroma, const std::vector<uint8_t>& icc = {},
                        int quality = 92);
// A lossy WebP of an 8-bit RGB picture at quality 80; with `alpha`, an alpha channel of
// changing values rides along.
std::string lossy_webp(const Picture& rgb, bool alpha = false);
// An animated WebP of the frames (pictures of one size, as 8-bit RGBA), 100 ms each, made by
// libwebp's animation encoder as other programs make them: lossy at `lossy_quality`, else
// lossless (every colour kept exactly).
std::string animated_webp(const std::vector<Picture>& frames, std::optional<int> lossy_quality = std::nullopt);
