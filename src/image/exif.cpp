// EXIF 2.3 section 4.5.4 (APP1 marker segment) and 4.6.2 (IFD structure): find the TIFF
// structure, then read the Orientation field of IFD0 only. Bounded: marker walk capped,
// reads offset-checked, no allocation.
#include "image/exif.h"

#include <cstring>

#include "image/byte_source.h"
#include "image/tiff_directory.h"

namespace {

constexpr uint16_t kOrientationTag = 0x0112;

std::optional<uint32_t> orientation_at(std::span<const uint8_t> bytes, uint64_t base) {
  MemorySource src(bytes);
  TiffField field{kOrientationTag, {}};
  if (!read_ifd0_fields(src, base, &field, 1)) return std::nullopt;
  return field.value;
}

// The offset of the TIFF header inside the first APP1 "Exif\0\0" segment of a JPEG.
std::optional<uint64_t> jpeg_exif_base(std::span<const uint8_t> d) {
  size_t pos = 2;
  for (int guard = 0; guard < 100000 && pos + 4 <= d.size(); ++guard) {
    if (d[pos] != 0xFF) return std::nullopt;
    uint8_t m = d[pos + 1];
    if (m == 0xFF) {
      pos += 1;
      continue;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      pos += 2;
      continue;
    }
    if (m == 0xD9 || m == 0xDA) return std::nullopt;  // the segments before the scan are done
    size_t len = size_t{d[pos + 2]} << 8 | d[pos + 3];
    if (len < 2 || pos + 2 + len > d.size()) return std::nullopt;
    if (m == 0xE1 && len >= 8 && std::memcmp(&d[pos + 4], "Exif\0\0", 6) == 0) return pos + 10;
    pos += 2 + len;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> exif_orientation(std::span<const uint8_t> file) {
  if (file.size() >= 4 && ((file[0] == 'I' && file[1] == 'I') || (file[0] == 'M' && file[1] == 'M'))) {
    return orientation_at(file, 0);
  }
  if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xD8) {
    auto base = jpeg_exif_base(file);
    if (!base) return std::nullopt;
    // The TIFF structure ends with the segment; offsets past it are outside the block.
    size_t seg_len = size_t{file[*base - 8]} << 8 | file[*base - 7];
    size_t end = *base - 8 + seg_len;
    return orientation_at(file.subspan(*base, end - *base), 0);
  }
  return std::nullopt;
}
