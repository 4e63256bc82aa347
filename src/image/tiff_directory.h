// Reads single integer fields from the first directory (IFD0) of a TIFF structure: the image
// size of a TIFF file and the Orientation tag of an EXIF block share this walker. Also tells
// whether the directory chain goes on past IFD0 (a TIFF of several pages).
#pragma once

#include <cstdint>
#include <optional>

#include "image/byte_source.h"

struct TiffField {
  uint16_t tag = 0;
  std::optional<uint32_t> value;  // the first value of a BYTE, SHORT or LONG field
};

// `base` is where the TIFF header ("II*\0", "MM\0*", or BigTIFF) starts inside the source.
// Fills in each asked field found in IFD0; false when the header or directory is unreadable.
bool read_ifd0_fields(ByteSource& src, uint64_t base, TiffField* fields, size_t count);

// True when IFD0's next-directory offset leads to a second directory: one of at least one entry
// that lies whole inside the source, elsewhere than IFD0. A chain that breaks there (an offset past
// the end, back to IFD0, onto an empty or cut-off directory) counts as IFD0 alone.
bool has_second_ifd(ByteSource& src, uint64_t base);
