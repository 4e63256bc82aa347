// Pictures stored in a colour space other than sRGB (Display P3, Adobe RGB), as the ICC profile
// embedded in the file says: the decoders bring their pixels to sRGB as they read them, so every
// task works on, shows and writes the colours the user sees, while saves write pixels only.
// The conversions are lcms2's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "image/picture.h"

// The largest embedded profile read: a larger one is passed over as if absent. No RGB profile a
// camera, a phone or an editor writes comes near (theirs take a few hundred bytes to a few
// hundred kilobytes).
inline constexpr size_t kMaxIccProfileBytes = size_t{4} << 20;

// The most lcms2 may hold at once for one profile: its copy, the tags it reads, its transforms
// and what making them takes. A profile of kMaxIccProfileBytes filled by a colour table of 8-bit
// entries (which lcms2 holds as 16-bit ones) peaks at 27 MiB with its 8- and 16-bit transforms,
// a matrix-shaper profile at under 1 MiB. Past the cap (a few hundred bytes of a hostile profile
// can ask for a table of 500 MB, which lcms2 clears before it finds the table's data missing),
// the profile cannot be read.
inline constexpr size_t kMaxColourMemoryBytes = size_t{64} << 20;

// The conversion to sRGB of pixels stored as an embedded profile describes, relative
// colorimetric with black-point compensation, in place. Empty, converting nothing, when there is
// no profile, when the profile describes sRGB (by its primaries and tone curves, whatever its
// name), when it cannot be read or is larger than kMaxIccProfileBytes, when reading it would take
// lcms2 past its memory cap, and when its colour space is not RGB: the picture then reads as
// stored. Cheap to copy; one conversion serves any number of threads at once.
class SrgbConversion {
 public:
  SrgbConversion() = default;
  // The conversion of pixels stored as the profile's bytes describe; empty for no bytes.
  static SrgbConversion from_profile(std::span<const uint8_t> icc);

  explicit operator bool() const { return m_transforms != nullptr; }
  // How many profiles have been read through lcms2 so far; one found among those kept is not
  // read again. For tests.
  static uint64_t profiles_read();

  // Converts `count` pixels of the type in place: 8- or 16-bit RGB or RGBA, alpha kept as it is.
  // Grey pictures (which an RGB profile does not fit) stay as they are.
  void convert_pixels(uint8_t* data, size_t count, PixelType type) const;
  // Rows [y0, y0 + count) of the picture.
  void convert_rows(Picture& picture, uint32_t y0, uint32_t count) const;
  // The whole picture, a band of rows at a time.
  void convert(Picture& picture) const;

  struct Transforms;

 private:
  explicit SrgbConversion(std::shared_ptr<const Transforms> t) : m_transforms(std::move(t)) {}
  std::shared_ptr<const Transforms> m_transforms;
};
