// Loading, orienting and saving pictures by file name; data-URL previews; overlays; keypad
// placement.
#include "image/image.h"

#include <cmath>
#include <system_error>

#include "files/files.h"
#include "image/codecs.h"
#include "image/convert.h"
#include "image/exif.h"
#include "image/image_file.h"
#include "image/ops.h"
#include "image/resize.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "util/text.h"

namespace {

// Files above this size are refused before reading: no picture within the decode limit
// needs more.
constexpr uint64_t kMaxFileBytes = 2 * decode_limit_bytes;

// Every load failure carries the path and the reason, including the decoders' "Format error
// decoding …" texts.
Error load_error(const fs::path& path, std::string_view reason) {
  return error(text::fmt("载入图片失败 {}：{}", text::path_text(path), reason));
}

// Reads and decodes; the file's bytes stay in `bytes` for the EXIF reader.
Status load_with_bytes(const fs::path& path, Picture& into, ByteBuffer& bytes) {
  // Order matters: an unknown extension fails before any read, and a file over kMaxFileBytes fails
  // before any decode.
  auto format = image_file::format_of(path);
  if (!format) return load_error(path, format.error());
  if (auto s = image_file::read_whole_file(path, bytes, kMaxFileBytes); !s) return load_error(path, s.error());
  if (auto s = decode_image(*format, bytes, into); !s) return load_error(path, s.error());
  return {};
}

// Only JPEG and TIFF extensions have their EXIF orientation looked up; a non-UTF-8 extension
// counts as none.
bool orientation_applies(const fs::path& path) {
  auto ext = image_file::extension_of(path);
  if (!ext || !text::is_valid_utf8(*ext)) return false;
  std::string lower = text::to_lower(*ext);
  return lower == "jpg" || lower == "jpeg" || lower == "tif" || lower == "tiff";
}

// The lower-cased extension for choosing an encoder; empty when none or not valid Unicode.
std::string save_extension(const fs::path& path) {
  auto ext = image_file::extension_of(path);
  if (!ext || !text::is_valid_utf8(*ext)) return {};
  return text::to_lower(*ext);
}

// A path with no folder part needs nothing created; an existing folder is not an error for
// create_directories.
Status create_parent(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return error(platform::os_error_text(ec.value()));
  return {};
}

// Each thread has its own encode buffer, so concurrent saves never share one, and its capacity
// carries over from save to save.
EncodedBytes& encode_buffer() {
  thread_local EncodedBytes buffer;
  return buffer;
}

// Keeps up to 64 MiB for reuse; a larger buffer is freed by swapping it with an empty one, since
// clearing would keep the capacity.
void release_if_large(EncodedBytes& s) {
  if (s.capacity() > (64u << 20)) EncodedBytes().swap(s);
}

// Only write failures get the 创建文件失败 prefix here; encode failures are prefixed by the caller.
Status write_jpeg_bytes(std::string_view bytes, const fs::path& path) {
  if (auto s = overwrite_file(path, bytes); !s) {
    return error(text::fmt("创建文件失败 {}：{}", text::path_text(path), s.error()));
  }
  return {};
}

}  // namespace

// Reuses the thread's file buffer and trims it after the decode, whether or not the decode
// succeeded.
Status load_image(const fs::path& path, Picture& into) {
  auto& bytes = image_file::thread_buffer();
  Status s = load_with_bytes(path, into, bytes);
  image_file::release_if_large(bytes);
  return s;
}

Result<Picture> load_image(const fs::path& path) {
  Picture p;
  if (auto s = load_image(path, p); !s) return std::move(s).take_error();
  return p;
}

// Tries 8, then 4, then 2, so the largest divisor that divides both sides and leaves 1.5 times the
// target wins. With source 4000x3000 and target 500x400, 8 gives 500x375, below 750x600; 4 gives
// 1000x750, so the result is 4. A zero target side gives 1.
uint32_t reduced_decode_factor(ImageSize source, ImageSize target) {
  if (target.width == 0 || target.height == 0) return 1;
  for (uint32_t d : {8u, 4u, 2u}) {
    if (source.width % d != 0 || source.height % d != 0) continue;
    if (source.width / d >= kReducedDecodeMargin * target.width &&
        source.height / d >= kReducedDecodeMargin * target.height) {
      return d;
    }
  }
  return 1;
}

namespace {

bool turns_sides(std::optional<uint32_t> orientation) { return orientation && *orientation >= 5 && *orientation <= 8; }
bool moves_rows(std::optional<uint32_t> orientation) { return orientation && *orientation >= 2 && *orientation <= 8; }

// Decodes the bytes read for `path` as the options ask; the orientation is applied after.
Status decode_for(const fs::path& path, ImageFormat format, const ByteBuffer& bytes, const OpenOptions& o,
                  std::optional<uint32_t> orientation, Picture& into, Picture& spare) {
  // The JPEG decoder does the grey or RGBA conversion and the reduced decode itself; other formats
  // are decoded natively and converted below.
  if (format == ImageFormat::Jpeg) {
    JpegDecode how{.grey = o.grey, .rgba = o.rgba, .keep_colour = o.keep_colour};
    // The row callback is passed only when no orientation will move rows, because
    // apply_exif_orientation runs after the decode.
    if (!moves_rows(orientation)) how.on_rows = o.on_rows;
    if (o.shrink_to.width != 0 && o.shrink_to.height != 0) {
      // The stored size is swapped for orientations 5..8, so the factor is judged in the target's
      // orientation: a stored 3000x4000 is judged as 4000x3000.
      if (auto stored = decode_image_size(format, bytes)) {
        how.shrink = reduced_decode_factor(
            turns_sides(orientation) ? ImageSize{stored->height, stored->width} : *stored, o.shrink_to);
      }
    }
    if (auto s = decode_jpeg(bytes, into, how); !s) return load_error(path, s.error());
    return {};
  }
  if (auto s = decode_image(format, bytes, into); !s) return load_error(path, s.error());
  // grey takes priority over rgba; RGBA is skipped when an RGBA8 copy would pass the budget,
  // keeping the decoded type.
  const bool rgba = o.rgba && !o.grey && fits_picture_budget(into.width, into.height, PixelType::RGBA8);
  const PixelType wanted = o.grey ? PixelType::L8 : rgba ? PixelType::RGBA8 : into.type;
  if (into.type != wanted) {
    // Converts into spare and then swaps, so into holds the result and spare keeps the old buffer
    // for reuse.
    convert_picture_into(into, wanted, spare);
    std::swap(into, spare);
  }
  return {};
}

// Reads the file into `bytes` and its EXIF orientation when it applies; tells `frames`, when
// set, what the file holds beside its first picture.
Status read_for_open(const fs::path& path, OrientMode orient, ByteBuffer& bytes, std::optional<uint32_t>& orientation,
                     Frames* frames = nullptr) {
  // Orientation is read only when asked and the extension applies. frames comes from the bytes
  // before any decode, so the caller learns about extra frames even when decoding later fails.
  if (auto s = image_file::read_whole_file(path, bytes, kMaxFileBytes); !s) return load_error(path, s.error());
  if (orient == OrientMode::ApplyExif && orientation_applies(path)) orientation = exif_orientation(bytes);
  if (frames) *frames = may_hold_frames(path) ? frames_in(path, bytes) : Frames::One;
  return {};
}

// The planes path of open_for_resize; false when the file does not take it.
Result<bool> resize_jpeg_planes(const fs::path& path, const ByteBuffer& bytes, std::optional<uint32_t> orientation,
                                ImageSize size, ResizeBuffers& b, Picture& resized, Picture& spare) {
  // Returns false when the header cannot be read, when the target is larger than the stored size
  // on either side, or when a reduced decode applies; decode_for handles those files.
  auto stored = decode_image_size(ImageFormat::Jpeg, bytes);
  if (!stored) return false;
  // The target in the file's own orientation: resizing commutes with the turn applied after.
  const ImageSize target = turns_sides(orientation) ? ImageSize{size.height, size.width} : size;
  if (target.width > stored->width || target.height > stored->height || reduced_decode_factor(*stored, target) != 1)
    return false;
  SrgbConversion colour;
  auto planes = decode_jpeg_planes(bytes, b.stored, colour);
  if (!planes) return load_error(path, planes.error());
  // false here means the planes path does not take this file, and the caller decodes it normally.
  if (!*planes) return false;
  // Luma is resized from its full size, while each chroma plane is resized as if first upsampled
  // to the stored size, so all three planes land at target.
  resize_exact_into(b.stored.y, target.width, target.height, ResizeFilter::Lanczos3, b.scaled.y);
  resize_upsampled_into(b.stored.cb, stored->width, stored->height, target.width, target.height, ResizeFilter::Lanczos3,
                        b.scaled.cb);
  resize_upsampled_into(b.stored.cr, stored->width, stored->height, target.width, target.height, ResizeFilter::Lanczos3,
                        b.scaled.cr);
  ycc_to_rgba(b.scaled.y, b.scaled.cb, b.scaled.cr, resized);
  // The colour conversion runs on the resized pixels, which are fewer than the stored ones;
  // orientation comes last and turns the already resized picture.
  colour.convert(resized);
  if (orientation) apply_exif_orientation(resized, *orientation, spare);
  return true;
}

}  // namespace

Status open_image(const fs::path& path, const OpenOptions& options, Picture& into, Picture& spare) {
  // Cleared first, so a failure before decoding leaves no conversion from an earlier picture.
  if (options.keep_colour) *options.keep_colour = {};
  auto format = image_file::format_of(path);
  if (!format) return load_error(path, format.error());
  auto& bytes = image_file::thread_buffer();
  std::optional<uint32_t> orientation;
  Status s = read_for_open(path, options.orient, bytes, orientation, options.frames);
  if (s) s = decode_for(path, *format, bytes, options, orientation, into, spare);
  // Orientation is applied only after a successful decode, with spare serving the turn.
  if (s && orientation) apply_exif_orientation(into, *orientation, spare);
  image_file::release_if_large(bytes);
  return s;
}

// done starts as false. A read error, the planes path's error, or its true replaces it, and only a
// false still standing falls back to decode_for, with resized lent as the spare.
Result<bool> open_for_resize(const fs::path& path, OrientMode orient, ImageSize size, ResizeBuffers& buffers,
                             Picture& decoded, Picture& resized, Frames* frames, SrgbConversion* keep_colour) {
  if (keep_colour) *keep_colour = {};
  auto format = image_file::format_of(path);
  if (!format) return load_error(path, format.error());
  auto& bytes = image_file::thread_buffer();
  std::optional<uint32_t> orientation;
  Result<bool> done = false;
  if (auto s = read_for_open(path, orient, bytes, orientation, frames); !s) done = std::move(s).take_error();
  if (done && *format == ImageFormat::Jpeg)
    done = resize_jpeg_planes(path, bytes, orientation, size, buffers, resized, decoded);
  if (done && !*done) {
    // shrink_to lets a large JPEG be decoded reduced, and keep_colour defers the colour conversion
    // until after the caller's resize.
    const OpenOptions options{.orient = orient, .shrink_to = size, .keep_colour = keep_colour};
    Status s = decode_for(path, *format, bytes, options, orientation, decoded, resized);
    if (s && orientation) apply_exif_orientation(decoded, *orientation, resized);
    if (!s) done = std::move(s).take_error();
  }
  image_file::release_if_large(bytes);
  return done;
}

Status open_image_oriented(const fs::path& path, OrientMode mode, Picture& into) {
  Picture spare;
  return open_image(path, {.orient = mode}, into, spare);
}

Result<Picture> open_image_oriented(const fs::path& path, OrientMode mode) {
  Picture p;
  if (auto s = open_image_oriented(path, mode, p); !s) return std::move(s).take_error();
  return p;
}

// Reports the capacities the thread's two buffers hold, which is the memory release_kept_buffers
// gives back.
KeptBuffers kept_buffers() {
  // An empty string's room lies within the string itself.
  const uint64_t encoded = encode_buffer().capacity() > EncodedBytes().capacity() ? encode_buffer().capacity() : 0;
  return {image_file::thread_buffer().capacity(), encoded};
}

// Swapping with fresh buffers frees their storage, which clearing them would keep.
void release_kept_buffers() {
  ByteBuffer().swap(image_file::thread_buffer());
  release_output_buffer();
}

void release_output_buffer() { EncodedBytes().swap(encode_buffer()); }

// Creates the folder, encodes into the thread buffer, then writes; an encode failure returns
// before the buffer is trimmed.
Status save_jpeg(const Picture& picture, const fs::path& path, uint32_t quality) {
  if (auto s = create_parent(path); !s) return s;
  EncodedBytes& bytes = encode_buffer();
  Status encoded = encode_jpeg(picture, quality, bytes, JpegGrey::AsRgb);
  if (!encoded) return error(text::fmt("保存失败 {}：{}", text::path_text(path), encoded.error()));
  Status written = write_jpeg_bytes(bytes, path);
  release_if_large(bytes);
  return written;
}

// false means no transcode happened, either because the extension is not a JPEG one or because an
// orientation of 2..8 needs the whole picture; the caller then decodes and encodes.
Result<bool> reencode_jpeg_file(const fs::path& path, OrientMode orient, uint32_t quality, EncodedBytes& out) {
  auto format = image_file::format_of(path);
  if (!format || *format != ImageFormat::Jpeg) return false;
  auto& bytes = image_file::thread_buffer();
  std::optional<uint32_t> orientation;
  Result<bool> done = false;
  if (auto s = read_for_open(path, orient, bytes, orientation); !s) done = std::move(s).take_error();
  // An orientation that moves pixels needs the whole picture.
  if (done && (!orientation || *orientation < 2 || *orientation > 8)) {
    // A failed transcode's error gets the same load prefix that open_image gives.
    done = transcode_jpeg(bytes, quality, out);
    if (!done) done = load_error(path, done.error());
  }
  image_file::release_if_large(bytes);
  return done;
}

// The lower-cased extension picks the encoder; anything not listed, including no extension, means
// JPEG.
std::optional<ImageFormat> format_to_save(const fs::path& path) {
  std::string ext = save_extension(path);
  if (ext == "png") return ImageFormat::Png;
  if (ext == "gif") return ImageFormat::Gif;
  if (ext == "bmp") return ImageFormat::Bmp;
  if (ext == "tif" || ext == "tiff") return ImageFormat::Tiff;
  if (ext == "webp") return ImageFormat::Webp;
  return std::nullopt;
}

namespace {

// Where an encoded picture goes: a free new name, or the path replacing a regular file there.
enum class Placing { New, ReplacingRegular };

// Writes the bytes as `placing` says, the failure in the form `failed` with the path and the reason.
Result<fs::path> place_bytes(std::string_view bytes, const fs::path& wanted, Placing placing, const char* failed) {
  // New puts the bytes under a free name in the wanted folder derived from the wanted name;
  // ReplacingRegular writes at the path itself.
  auto saved = placing == Placing::New ? save_new_file(bytes, wanted.parent_path(), wanted.filename().native())
                                       : save_replacing_file(bytes, wanted);
  if (!saved) return error(text::fmt(failed, text::path_text(wanted), saved.error()));
  return saved;
}

// Encodes as save_image (`by_extension`) or save_jpeg does, with their error texts, and places
// the bytes; the path they were saved under.
Result<fs::path> save_placed(const Picture& picture, const fs::path& wanted, uint32_t quality, bool by_extension,
                             Placing placing) {
  // Without by_extension the format stays empty, and JPEG is used whatever the name says.
  const std::optional<ImageFormat> format = by_extension ? format_to_save(wanted) : std::nullopt;
  if (auto s = create_parent(wanted); !s) return std::move(s).take_error();
  EncodedBytes& bytes = encode_buffer();
  Status encoded =
      format ? encode_image(*format, picture, quality, bytes) : encode_jpeg(picture, quality, bytes, JpegGrey::AsRgb);
  if (!encoded) return error(text::fmt("保存失败 {}：{}", text::path_text(wanted), encoded.error()));
  // The failure text follows the encoder: JPEG placement failures read 创建文件失败, the others 保存失败,
  // matching save_jpeg and save_image.
  auto saved = place_bytes(bytes, wanted, placing, format ? "保存失败 {}：{}" : "创建文件失败 {}：{}");
  release_if_large(bytes);
  return saved;
}

// Places bytes encoded for a JPEG as save_placed places its own, with its errors.
Result<fs::path> place_encoded_jpeg(std::string_view bytes, const fs::path& wanted, Placing placing) {
  if (auto s = create_parent(wanted); !s) return std::move(s).take_error();
  return place_bytes(bytes, wanted, placing, "创建文件失败 {}：{}");
}

}  // namespace

bool saves_as_jpeg(const fs::path& path) { return !format_to_save(path); }

Result<fs::path> save_image_new(const Picture& picture, const fs::path& folder, std::string_view name,
                                uint32_t quality) {
  return save_placed(picture, folder / name, quality, true, Placing::New);
}

Result<fs::path> save_jpeg_new(const Picture& picture, const fs::path& folder, std::string_view name,
                               uint32_t quality) {
  return save_placed(picture, folder / name, quality, false, Placing::New);
}

Result<fs::path> save_encoded_jpeg_new(std::string_view bytes, const fs::path& folder, std::string_view name) {
  return place_encoded_jpeg(bytes, folder / name, Placing::New);
}

Result<fs::path> save_encoded_jpeg_replacing(std::string_view bytes, const fs::path& path) {
  return place_encoded_jpeg(bytes, path, Placing::ReplacingRegular);
}

Result<fs::path> save_jpeg_replacing(const Picture& picture, const fs::path& path, uint32_t quality) {
  return save_placed(picture, path, quality, false, Placing::ReplacingRegular);
}

// Outside JPEG, one 保存失败 prefix covers both encode and write failures, and the buffer is trimmed
// before any error returns.
Status save_image(const Picture& picture, const fs::path& path, uint32_t quality) {
  const std::optional<ImageFormat> format = format_to_save(path);
  if (!format) return save_jpeg(picture, path, quality);
  if (auto s = create_parent(path); !s) return s;
  EncodedBytes& bytes = encode_buffer();
  Status encoded = encode_image(*format, picture, quality, bytes);
  if (encoded) encoded = overwrite_file(path, bytes);
  release_if_large(bytes);
  if (!encoded) return error(text::fmt("保存失败 {}：{}", text::path_text(path), encoded.error()));
  return {};
}

// The ratio is the smaller of the two side ratios, so both sides fit: 4000x2000 with max_side 800
// gives 0.2 and 800x400. Each side is rounded to at least 1, so a 10000x1 picture stays 1 pixel
// high.
std::optional<std::string> image_to_jpeg_data_url(const Picture& picture, uint32_t max_side) {
  Picture scaled;
  const Picture* src = &picture;
  if (picture.width > max_side || picture.height > max_side) {
    const double ratio =
        std::min(static_cast<double>(max_side) / picture.width, static_cast<double>(max_side) / picture.height);
    auto side = [ratio](uint32_t v) {
      double r = std::round(v * ratio);
      return r < 1 ? 1u : static_cast<uint32_t>(r);
    };
    resize_exact_into(picture, side(picture.width), side(picture.height), ResizeFilter::Triangle, scaled);
    src = &scaled;
  }
  EncodedBytes bytes;
  // Encodes into a local buffer, not the thread's encode buffer; quality is fixed at 75.
  if (!encode_jpeg(*src, 75, bytes, JpegGrey::Keep)) return std::nullopt;
  return "data:image/jpeg;base64," + base64_encode(bytes);
}
