// ICC profiles written from the published primaries and tone curves of their colour spaces (with
// lcms2), and picture files that carry one as phones and editors embed it: JPEG APP2, PNG iCCP,
// TIFF tag 34675, WebP ICCP.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/codecs.h"
#include "image/picture.h"

using Icc = std::vector<uint8_t>;

enum class Space { DisplayP3, AdobeRgb, Srgb };

// Display P3 (DCI-P3 primaries, D65, the sRGB tone curve), Adobe RGB (1998) (its primaries, D65,
// gamma 563/256) and sRGB (IEC 61966-2-1 primaries, D65, its piecewise curve); `padding` bytes of
// a private tag make the profile that much larger (a JPEG then needs several APP2 segments).
Icc profile_of(Space space, size_t padding = 0);
// sRGB with each tone curve sampled at 1024 points, as many cameras write it.
Icc sampled_srgb_profile();
// A grey profile (D65, gamma 2.2): its colour space fits no RGB picture.
Icc grey_profile();

// Profiles of a few hundred bytes, of RGB monitors, whose colour table asks lcms2 for 100 to
// 500 MB before the table's data is found missing: a lut16Type of 255 grid points a side, and a
// lutAToBType of 255 a side with 3 or 15 outputs.
struct NamedIcc {
  const char* name;
  Icc icc;
};
std::vector<NamedIcc> hostile_profiles();

// The file of the picture in the format, with the profile embedded (none when it is empty):
// JPEG of 8-bit RGB at quality 95 (4:2:0, or 4:4:4 when asked), PNG and TIFF of any type as it
// is, lossless WebP of 8-bit RGB or RGBA.
std::string file_with_profile(ImageFormat format, const Picture& picture, const Icc& icc, bool full_chroma = false);

// A TIFF of samples as stored, `samples` a pixel of `bits` each, in libtiff's photometric
// interpretation (CMYK, Lab, grey, RGB...): `data` holds the rows, each padded to whole bytes, of
// one plane or (`planar`) of each sample's plane in turn. The profile is embedded unless empty.
struct StoredTiff {
  uint16_t photometric, samples, bits;
  uint32_t width, height;
  std::vector<uint8_t> data;
  bool planar = false;
};
std::string stored_tiff(const StoredTiff& tiff, const Icc& icc);

// The picture's pixels (8- or 16-bit RGB or RGBA) converted from the space to sRGB by lcms2 with
// the intent the decoders use, alpha kept: what a colour-managed viewer shows of them.
Picture to_srgb(const Picture& picture, Space space);

// CIEDE2000 differences between the pixels of two 8-bit RGB or RGBA pictures of one size, both
// sRGB, sorted.
std::vector<double> delta_e(const Picture& a, const Picture& b);
