// Telling files of several pictures apart: a GIF with several images, a WebP with several ANMF
// frames, a PNG with an acTL chunk (APNG), a TIFF of several pages. The decoders keep only the
// first frame or page (an APNG's default image), so a task that rewrites such a file in place
// would lose the rest.
#include <cstring>

#include "files/files.h"
#include "image/byte_source.h"
#include "image/codecs.h"
#include "image/image.h"
#include "image/tiff_directory.h"

namespace {

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : m_b(b) {}
  bool has(size_t n) const { return m_pos <= m_b.size() && m_b.size() - m_pos >= n; }
  bool skip(size_t n) {
    if (!has(n)) return false;
    m_pos += n;
    return true;
  }
  int byte() { return has(1) ? m_b[m_pos++] : -1; }
  bool match(const char* tag, size_t n) const { return has(n) && std::memcmp(m_b.data() + m_pos, tag, n) == 0; }
  uint32_t be32() const {
    return uint32_t{m_b[m_pos]} << 24 | uint32_t{m_b[m_pos + 1]} << 16 | uint32_t{m_b[m_pos + 2]} << 8 | m_b[m_pos + 3];
  }
  uint32_t le32() const {
    return uint32_t{m_b[m_pos]} | uint32_t{m_b[m_pos + 1]} << 8 | uint32_t{m_b[m_pos + 2]} << 16 |
           uint32_t{m_b[m_pos + 3]} << 24;
  }

 private:
  std::span<const uint8_t> m_b;
  size_t m_pos = 0;
};

// GIF (89a): header, logical screen descriptor, optional global colour table, then blocks:
// 0x21 extensions and 0x2C images, each followed by data sub-blocks, until the 0x3B trailer.
bool skip_sub_blocks(Reader& r) {
  for (;;) {
    int n = r.byte();
    if (n <= 0) return n == 0;
    if (!r.skip(static_cast<size_t>(n))) return false;
  }
}

bool gif_has_several_images(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  if (!r.match("GIF", 3) || !r.skip(10)) return false;
  int packed = r.byte();
  if (packed < 0 || !r.skip(2)) return false;
  if (packed & 0x80) r.skip(3u << ((packed & 7) + 1));
  int images = 0;
  for (;;) {
    int block = r.byte();
    if (block == 0x21) {
      if (r.byte() < 0 || !skip_sub_blocks(r)) return false;
    } else if (block == 0x2C) {
      if (++images >= 2) return true;
      if (!r.skip(8)) return false;
      int local = r.byte();
      if (local < 0) return false;
      if (local & 0x80) r.skip(3u << ((local & 7) + 1));
      if (r.byte() < 0 || !skip_sub_blocks(r)) return false;
    } else {
      return false;
    }
  }
}

// PNG: an acTL chunk announces an animation of its count of frames. The decoded picture is the
// default image (IDAT): the animation's first frame when an fcTL comes before the first IDAT,
// else a still apart from the animation.
Frames png_frames(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  if (!r.skip(8)) return Frames::One;
  bool animated = false, frame_before_idat = false;
  uint32_t frames = 0;
  while (r.has(8)) {
    const uint32_t length = r.be32();
    r.skip(4);
    const bool actl = r.match("acTL", 4), fctl = r.match("fcTL", 4), idat = r.match("IDAT", 4);
    r.skip(4);
    if (actl && r.has(4)) animated = true, frames = r.be32();
    if (fctl) frame_before_idat = true;
    if (idat) break;
    if (!r.skip(static_cast<size_t>(length) + 4)) break;
  }
  if (!animated || frames == 0) return Frames::One;
  if (!frame_before_idat) return Frames::AnimationBesideDefault;
  return frames >= 2 ? Frames::Animation : Frames::One;
}

// WebP: a RIFF container of chunks; an animation holds one ANMF chunk per frame.
bool webp_has_several_frames(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  if (!r.match("RIFF", 4) || !r.skip(8) || !r.match("WEBP", 4) || !r.skip(4)) return false;
  int frames = 0;
  while (r.has(8)) {
    const bool anmf = r.match("ANMF", 4);
    r.skip(4);
    const uint32_t size = r.le32();
    r.skip(4);
    if (anmf && ++frames >= 2) return true;
    if (!r.skip(static_cast<size_t>(size) + (size & 1))) break;
  }
  return false;
}

}  // namespace

bool may_hold_frames(const fs::path& path) {
  auto format = format_from_extension(lower_extension(path));
  return format == ImageFormat::Gif || format == ImageFormat::Png || format == ImageFormat::Webp ||
         format == ImageFormat::Tiff;
}

Frames frames_in(const fs::path& path, std::span<const uint8_t> bytes) {
  auto format = format_from_extension(lower_extension(path));
  if (format == ImageFormat::Tiff) {
    MemorySource src(bytes);
    return has_further_page(src, 0) ? Frames::Pages : Frames::One;
  }
  if (format == ImageFormat::Png) return png_frames(bytes);
  bool several = false;
  if (format == ImageFormat::Gif) several = gif_has_several_images(bytes);
  else if (format == ImageFormat::Webp) several = webp_has_several_frames(bytes);
  return several ? Frames::Animation : Frames::One;
}
