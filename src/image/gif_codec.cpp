// GIF through giflib: the first frame composed onto a transparent RGBA canvas of the logical
// screen size; encoding writes one frame with an exact palette, or a median-cut one when the
// picture has more than 256 colours.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include <gif_lib.h>

#include "image/codec_memory.h"
#include "image/codec_parts.h"
#include "image/convert.h"
#include "image/median_cut.h"

namespace codec {
namespace {

constexpr auto F = ImageFormat::Gif;

// The cursor giflib pulls input through via read_fn; pos only grows and never passes data.size().
struct Reader {
  ByteSpan data;
  size_t pos = 0;
};

// Copies at most n bytes, fewer near the end, and returns the count copied; with 10 bytes left and
// n = 16 it copies 10 and returns 10.
int read_fn(GifFileType* gif, GifByteType* out, int n) {
  auto* r = static_cast<Reader*>(gif->UserData);
  size_t k = std::min<size_t>(static_cast<size_t>(n), r->data.size() - r->pos);
  std::memcpy(out, r->data.data() + r->pos, k);
  r->pos += k;
  return static_cast<int>(k);
}

// Uses a fixed text when giflib has no message for the code.
std::string gif_text(int code) {
  const char* s = GifErrorString(code);
  return s ? s : "unknown error";
}

// Closes the decoder on every return from decode_gif, including the error returns; the error code
// from closing is discarded.
struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int err = 0;
    if (gif) DGifCloseFile(gif, &err);
  }
};

// Reads the first image's pixels onto the canvas; `transparent` is the index to skip or -1.
Status draw_first_frame(GifFileType* gif, int transparent, Picture& canvas) {
  // A frame's local colour table takes precedence over the global one; with neither, there is
  // nothing to map indices to.
  const GifImageDesc& d = gif->Image;
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
  if (!map) return error(decode_error(F, "no colour table"));
  if (d.Width <= 0 || d.Height <= 0) return error(decode_error(F, "frame has zero width or height"));
  // One frame row of palette indices, reused for every row read.
  std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
  // Puts frame row fy at canvas row Top + fy and clips every pixel outside the logical screen,
  // since a frame's offset and size need not fit it; with Left = 90 and Width = 20 on a 100-wide
  // canvas, only columns 90..99 are written.
  auto put_row = [&](int fy) {
    int cy = d.Top + fy;
    if (cy < 0 || static_cast<uint32_t>(cy) >= canvas.height) return;
    uint8_t* out = canvas.row(static_cast<uint32_t>(cy));
    for (int fx = 0; fx < d.Width; ++fx) {
      int cx = d.Left + fx;
      int idx = line[static_cast<size_t>(fx)];
      if (cx < 0 || static_cast<uint32_t>(cx) >= canvas.width || idx == transparent) continue;
      // Indices at or past ColorCount are skipped, like the transparent index, so that pixel keeps
      // what the canvas held.
      if (idx >= map->ColorCount) continue;
      const GifColorType& c = map->Colors[idx];
      uint8_t* p = out + static_cast<size_t>(cx) * 4;
      // Every drawn pixel is opaque; pixels left undrawn keep the canvas's zero fill, which is
      // transparent black.
      p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
    }
  };
  auto read_line = [&]() { return DGifGetLine(gif, line.data(), d.Width) == GIF_OK; };
  // Interlaced rows arrive in four passes, and the tables map each line read to its frame row: 0,
  // 8, 16…, then 4, 12…, then 2, 6…, then 1, 3, 5….
  if (d.Interlace) {
    static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int fy = start[pass]; fy < d.Height; fy += step[pass]) {
        if (!read_line()) return error(decode_error(F, gif_text(gif->Error)));
        put_row(fy);
      }
    }
  } else {
    for (int fy = 0; fy < d.Height; ++fy) {
      if (!read_line()) return error(decode_error(F, gif_text(gif->Error)));
      put_row(fy);
    }
  }
  return {};
}

}  // namespace

// Walks the records up to the first image. Graphics control extensions met before it set the
// transparent index, and other extensions are drained. The first image descriptor is drawn and
// returned, so later frames are never read.
Status decode_gif(ByteSpan data, Picture& out) {
  Reader reader{data};
  int err = 0;
  GifCloser closer{DGifOpen(&reader, read_fn, &err)};
  GifFileType* gif = closer.gif;
  if (!gif) return error(decode_error(F, gif_text(err)));
  // The logical screen is checked for zero sides and against the budget before the canvas is sized
  // to it.
  if (gif->SWidth <= 0 || gif->SHeight <= 0) return error(decode_error(F, "image has zero width or height"));
  if (auto s = check_decode_size(gif->SWidth, gif->SHeight, PixelType::RGBA8); !s) return s;
  int transparent = -1;
  // A bound on the count of records, so a file of endless extensions ends with an error.
  for (int guard = 0; guard < 1000000; ++guard) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return error(decode_error(F, gif_text(gif->Error)));
    if (type == TERMINATE_RECORD_TYPE) return error(decode_error(F, "no image in file"));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) != GIF_OK) return error(decode_error(F, gif_text(gif->Error)));
      // ext[0] is the block's data length, and a control block needs at least 4 bytes; a later
      // control block before the image replaces an earlier transparent index.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // Drains the extension's remaining sub-blocks until giflib sets ext to null.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) != GIF_OK) return error(decode_error(F, gif_text(gif->Error)));
      }
      continue;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) != GIF_OK) return error(decode_error(F, gif_text(gif->Error)));
      // The canvas takes the logical screen size, not the frame's; the zero fill makes every pixel
      // the frame does not cover transparent.
      prepare_picture(out, static_cast<uint32_t>(gif->SWidth), static_cast<uint32_t>(gif->SHeight), PixelType::RGBA8);
      std::fill(out.data.begin(), out.data.end(), uint8_t{0});
      return draw_first_frame(gif, transparent, out);
    }
  }
  return error(decode_error(F, "too many records"));
}

}  // namespace codec

namespace codec {
namespace {

// Appends all n bytes to the EncodedBytes given to EGifOpen and reports all of them written.
int write_fn(GifFileType* gif, const GifByteType* data, int n) {
  static_cast<EncodedBytes*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  return n;
}

// indices holds one palette index per pixel in row order; transparent is the index for alpha-0
// pixels, or -1 when none is needed.
struct Palette {
  std::vector<GifColorType> colours;
  std::vector<uint8_t> indices;  // one per pixel
  int transparent = -1;
};

// An exact palette when the opaque colours number at most 256 (255 with transparency).
bool exact_palette(const Picture& rgba, Palette& pal) {
  // Colours are keyed by 24-bit RGB. Alpha counts only when it is 0, so pixels that differ only in
  // non-zero alpha share one entry.
  std::unordered_map<uint32_t, uint8_t> seen;
  size_t n = static_cast<size_t>(rgba.width) * rgba.height;
  pal.indices.resize(n);
  bool any_transparent = false;
  const uint8_t* p = rgba.data.data();
  // The first pass looks for any fully transparent pixel, so that one of the 256 slots can be held
  // back for it.
  for (size_t i = 0; i < n; ++i) any_transparent |= p[i * 4 + 3] == 0;
  size_t room = any_transparent ? 255 : 256;
  for (size_t i = 0; i < n; ++i, p += 4) {
    if (p[3] == 0) continue;
    uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    auto it = seen.find(key);
    if (it == seen.end()) {
      // Returns false as soon as one colour more than the room appears; the caller discards the
      // partial palette.
      if (seen.size() == room) return false;
      it = seen.emplace(key, static_cast<uint8_t>(seen.size())).first;
      pal.colours.push_back(GifColorType{p[0], p[1], p[2]});
    }
    pal.indices[i] = it->second;
  }
  // The transparent entry comes after the opaque colours: 3 opaque colours give transparent = 3.
  // Its black is only a placeholder.
  if (any_transparent) {
    pal.transparent = static_cast<int>(pal.colours.size());
    pal.colours.push_back(GifColorType{0, 0, 0});
    p = rgba.data.data();
    for (size_t i = 0; i < n; ++i) {
      if (p[i * 4 + 3] == 0) pal.indices[i] = static_cast<uint8_t>(pal.transparent);
    }
  }
  return true;
}

// A median-cut palette of at most 256 entries, or 255 and the transparent index.
void quantized_palette(const Picture& rgba, Palette& pal) {
  // Splits RGB into three planes for median_cut; the RGB of transparent pixels still enters the
  // cut. Alpha only decides afterwards which indices are overwritten with the transparent one.
  size_t n = static_cast<size_t>(rgba.width) * rgba.height;
  std::vector<uint8_t> planes(n * 3);
  bool any_transparent = false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = rgba.data.data() + i * 4;
    planes[i] = p[0], planes[n + i] = p[1], planes[2 * n + i] = p[2];
    any_transparent |= p[3] == 0;
  }
  const std::span<const uint8_t> all(planes);
  pal.indices.resize(n);
  const std::vector<Rgb> reduced =
      median_cut(all.first(n), all.subspan(n, n), all.subspan(2 * n, n), any_transparent ? 255 : 256, pal.indices);
  for (const Rgb& c : reduced) pal.colours.push_back(GifColorType{c.r, c.g, c.b});
  if (any_transparent) {
    pal.transparent = static_cast<int>(pal.colours.size());
    pal.colours.push_back(GifColorType{0, 0, 0});
    for (size_t i = 0; i < n; ++i) {
      if (rgba.data[i * 4 + 3] == 0) pal.indices[i] = static_cast<uint8_t>(pal.transparent);
    }
  }
}

}  // namespace

Status encode_gif(const Picture& picture, EncodedBytes& out) {
  out.clear();
  if (picture.empty()) return error(encode_error(F, "image has zero width or height"));
  // GIF stores width and height in 16 bits.
  if (picture.width > 65535 || picture.height > 65535) return error(encode_error(F, "image is too large for GIF"));
  Picture rgba;
  const Picture* src = &picture;
  if (picture.type != PixelType::RGBA8) {
    convert_picture_into(picture, PixelType::RGBA8, rgba);
    src = &rgba;
  }
  Palette pal;
  // Median cut runs only when the exact palette overflows; pal is reset first because the failed
  // attempt left colours and indices behind.
  if (!exact_palette(*src, pal)) {
    pal = Palette{};
    quantized_palette(*src, pal);
  }
  // The smallest power of two holding the palette, at least 2: 5 colours give bits = 3 and a table
  // of 8, padded with black.
  int bits = 1;
  while ((1u << bits) < pal.colours.size()) ++bits;
  pal.colours.resize(size_t{1} << bits, GifColorType{0, 0, 0});
  ColorMapObject* map = GifMakeMapObject(1 << bits, pal.colours.data());
  // Every later path frees map: the open failure here, and the end after closing.
  if (!map) return error(encode_error(F, "out of memory"));
  // The room for the whole output first: growing by doubling would hold the old and the new.
  out.reserve(encoder_hold(F, src->width, src->height, src->type).output);
  int err = 0;
  GifFileType* gif = EGifOpen(&out, write_fn, &err);
  if (!gif) {
    GifFreeMapObject(map);
    return error(encode_error(F, gif_text(err)));
  }
  // Selects GIF89a, which the graphics control extension carrying transparency needs.
  EGifSetGifVersion(gif, true);
  // Colour resolution 8 and background index 0; the image descriptor below passes no local map, so
  // this global map serves the single image.
  bool ok = EGifPutScreenDesc(gif, static_cast<int>(src->width), static_cast<int>(src->height), 8, 0, map) == GIF_OK;
  if (ok && pal.transparent >= 0) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.DelayTime = 0;
    gcb.TransparentColor = pal.transparent;
    GifByteType ext[4];
    size_t len = EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) == GIF_OK;
  }
  // One non-interlaced image covering the whole screen, then one EGifPutLine per row taken from
  // indices.
  ok = ok && EGifPutImageDesc(gif, 0, 0, static_cast<int>(src->width), static_cast<int>(src->height), false, nullptr) ==
                 GIF_OK;
  for (uint32_t y = 0; ok && y < src->height; ++y) {
    ok = EGifPutLine(gif, pal.indices.data() + static_cast<size_t>(y) * src->width, static_cast<int>(src->width)) ==
         GIF_OK;
  }
  // Keeps the error of the first failing step; a close failure is reported only when every earlier
  // step succeeded.
  int code = ok ? 0 : gif->Error;
  int close_err = 0;
  if (EGifCloseFile(gif, &close_err) != GIF_OK && ok) code = close_err, ok = false;
  GifFreeMapObject(map);
  if (!ok) {
    // Clears the partial output, so a failure never leaves truncated bytes in out.
    out.clear();
    return error(encode_error(F, gif_text(code)));
  }
  return {};
}

}  // namespace codec
