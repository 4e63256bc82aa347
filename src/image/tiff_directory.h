// Reads single integer fields from the first directory (IFD0) of a TIFF structure: the image
// size of a TIFF file and the Orientation tag of an EXIF block share this walker. Also tells
// whether the directory chain goes on past IFD0 to another page (a TIFF of several pages), and
// holds the rules for which layouts the TIFF decoder reads straight into a picture and which
// an embedded RGB profile describes.
#pragma once

#include <cstdint>
#include <optional>

#include "image/byte_source.h"
#include "image/picture.h"

struct TiffField {
  uint16_t tag = 0;
  std::optional<uint32_t> value;  // the first value of a BYTE, SHORT or LONG field
  uint64_t count = 0;             // how many values the field holds, of any type; 0 when absent
};

// `base` is where the TIFF header ("II*\0", "MM\0*", or BigTIFF) starts inside the source.
// Fills in each asked field found in IFD0; false when the header or directory is unreadable.
bool read_ifd0_fields(ByteSource& src, uint64_t base, TiffField* fields, size_t count);

// True when the directory chain after IFD0 (the directory the decoder reads) reaches a page of its
// own: a directory of at least one entry that lies whole inside the source and whose NewSubfileType
// does not mark it as a reduced-resolution copy or a transparency mask. Such marked directories and
// empty ones are passed over. A chain that breaks first (an offset past the end, back to a
// directory already passed, onto a cut-off directory) has no further page; one that goes on past
// the first 64 directories (IFD0 among them) to a whole directory has one, whatever it holds.
bool has_further_page(ByteSource& src, uint64_t base);

// The fields of a TIFF image that decide how the decoder reads it, with the defaults TIFF gives
// them when absent (no default for the photometric interpretation).
struct TiffLayout {
  std::optional<uint32_t> photometric;
  uint32_t samples = 1, bits = 1, planar = 1, sample_format = 1;
};
// The pixel type the decoder reads the layout straight into: contiguous 8- or 16-bit unsigned
// grey (1 sample, or 2 with alpha) or RGB (3, or 4 with alpha). None for every other layout, which
// goes through libtiff's RGBA reader into RGBA8. The decoder and the counts of its type and
// memory all ask this.
std::optional<PixelType> tiff_direct_type(const TiffLayout& layout);
// Whether the layout stores its colours as RGB, which an embedded RGB profile describes: RGB,
// YCbCr or a palette (with no photometric interpretation given, three or more samples, as libtiff
// reads it). CMYK, Lab, grey and every other layout are read as stored.
bool tiff_rgb_colours(const TiffLayout& layout);
// The layout of IFD0 (BitsPerSample and SampleFormat by their first value); none when the header
// or directory is unreadable.
std::optional<TiffLayout> read_tiff_layout(ByteSource& src);
