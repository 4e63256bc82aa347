// Loading, orienting and saving pictures by file name, previews as data URLs, overlays and
// keypad placement: the functions every image task calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/color_profile.h"
#include "image/ops.h"
#include "image/picture.h"
#include "util/result.h"

namespace fs = std::filesystem;

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The width and height stored in the file's header, without decoding pixels and before any
// EXIF orientation; the format comes from the extension as for load_image.
Result<ImageSize> read_image_size(const fs::path& path);

// The pixel type the file's decoder gives (by its extension), read from its header: the widest
// its format gives where the header does not tell.
PixelType decoded_type(const fs::path& path);
// What a file holds beside the one picture its decoder gives: nothing more; the other frames of
// an animation (GIF, WebP, PNG as APNG) whose first frame that picture is; an animation apart
// from it (an APNG whose default image, shown where animations are not, is no frame of its own);
// or the other pages of a TIFF.
enum class Frames { One, Animation, AnimationBesideDefault, Pages };
// True when the file's format (by its extension) can hold several frames or pages: GIF, WebP,
// PNG, TIFF.
bool may_hold_frames(const fs::path& path);
// What the file's bytes hold, by its extension's format: an animation of two frames or more, an
// APNG whose animation comes after its default image, a TIFF whose chain after IFD0 reaches
// another page (reduced-resolution copies and masks are no pages), or one picture (any other
// format, and any structure too broken to tell).
Frames frames_in(const fs::path& path, std::span<const uint8_t> bytes);

// Decodes the file with the decoder its extension names (never its content), keeping the
// decoder's pixel type. Errors: "载入图片失败 {path}：{reason}".
Result<Picture> load_image(const fs::path& path);
// The same, decoding into `into` and reusing its buffer (for workers that load many pictures).
Status load_image(const fs::path& path, Picture& into);

enum class OrientMode { AsStored, ApplyExif };
inline OrientMode orient_mode(bool auto_fix_exif) {
  return auto_fix_exif ? OrientMode::ApplyExif : OrientMode::AsStored;
}
// load_image, then for jpg/jpeg/tif/tiff turns or mirrors the picture by the EXIF Orientation
// of its first directory when asked; a missing or broken EXIF block leaves it as decoded.
Result<Picture> open_image_oriented(const fs::path& path, OrientMode mode);
Status open_image_oriented(const fs::path& path, OrientMode mode, Picture& into);

// What comes right after opening, so the decoder can do less.
struct OpenOptions {
  OrientMode orient = OrientMode::AsStored;
  // The size (after orientation) the picture is shrunk to next with Lanczos-3; a JPEG far
  // larger is decoded at a reduced size (reduced_decode_factor). 0 x 0: none.
  ImageSize shrink_to{};
  // The picture as grayscale() makes it: a JPEG is converted row by row as it is decoded.
  bool grey = false;
  // The picture as convert_picture makes it 8-bit RGBA (not with `grey`): a JPEG is decoded
  // straight to it. One that large would pass the budget of one picture keeps its decoded type.
  bool rgba = false;
  // Told, as a JPEG whose rows no orientation moves is decoded into `into`, the count of its
  // final rows after every strip (as JpegDecode::on_rows); never for other pictures.
  std::function<void(uint32_t)> on_rows = {};
  // When set, told what the file holds beside its first picture (frames_in over the bytes read),
  // before decoding: a caller that must not lose frames can refuse the file even when its first
  // picture cannot be decoded. Left as it is when the file cannot be read.
  Frames* frames = nullptr;
  // When set (and not `grey`), a JPEG keeps its stored colours and this is told the conversion to
  // sRGB still to apply, for a caller that shrinks or crops the picture first and converts fewer
  // pixels; any other picture comes in sRGB and this is told nothing to convert.
  SrgbConversion* keep_colour = nullptr;
};
// open_image_oriented with those options: `into` gets the picture, `spare` serves the turns;
// both keep their buffers for the next picture.
Status open_image(const fs::path& path, const OpenOptions& options, Picture& into, Picture& spare);
// The DCT reduction (1, 2, 4 or 8) a JPEG of `source` pixels (as oriented) may be decoded at
// before Lanczos-3 to `target`: the largest that divides both sides and leaves at least
// kReducedDecodeMargin times the target on each, so the result stays close to the exact one.
uint32_t reduced_decode_factor(ImageSize source, ImageSize target);
inline constexpr double kReducedDecodeMargin = 1.5;

// Three 8-bit planes of a YCbCr picture (L8 pictures, chroma possibly smaller than luma).
struct YccPlanes {
  Picture y, cb, cr;
};
// What opening for a resize keeps from one picture to the next.
struct ResizeBuffers {
  YccPlanes stored, scaled;
};
// Opens the picture for an exact Lanczos-3 resize to `size` (after orientation). A colour
// 4:2:0 JPEG shrunk on both sides but too little for a reduced decode is resized as it is
// decoded: the luma plane exactly, each chroma plane as if first upsampled as the decoder does
// (resize_upsampled_into), then converted to opaque RGBA8 and oriented, into `resized`; true. Any
// other picture is opened as open_image with shrink_to = size does, into `decoded` (`resized`
// serving as its spare), for the caller to resize; false. `frames`, when set, is told as by
// OpenOptions::frames, and `keep_colour` as by OpenOptions::keep_colour: the conversion to apply
// once the caller has resized. Either way the colours the caller ends with are sRGB's.
Result<bool> open_for_resize(const fs::path& path, OrientMode orient, ImageSize size, ResizeBuffers& buffers,
                             Picture& decoded, Picture& resized, Frames* frames = nullptr,
                             SrgbConversion* keep_colour = nullptr);

// What the calling thread keeps from one picture to the next for the loads and saves here (each
// up to 64 MiB): its buffer of file bytes and its buffer of encoded bytes.
struct KeptBuffers {
  uint64_t file_bytes, encoded;
};
KeptBuffers kept_buffers();
// Frees both, for a thread that gives back the memory they stood for.
void release_kept_buffers();
// Frees the buffer of encoded bytes only.
void release_output_buffer();

// Saves by the lower-cased extension: png, gif, bmp, tif, tiff and webp by their encoders (the
// quality unused), anything else as JPEG through save_jpeg. Creates missing parent folders and
// replaces an existing file only once the new one is complete.
Status save_image(const Picture& picture, const fs::path& path, uint32_t quality);
// True when save_image writes the path as JPEG (by its extension: not png, gif, bmp, tif, tiff
// or webp).
bool saves_as_jpeg(const fs::path& path);
// Saves as baseline JPEG of quality 1..100 (0 taken as 1, above 100 as 100), converted to
// 8-bit RGB with alpha dropped. Errors: the bare OS text of the folder creation,
// "创建文件失败 {}：{}" for the file, "保存失败 {}：{}" for the encoder.
Status save_jpeg(const Picture& picture, const fs::path& path, uint32_t quality);

// As save_image, into a new file of the folder: `name`, or the next free "{stem}（{n}）.{ext}"
// when an entry or another output holds it (claim_free_name); never replaces an entry and never
// leaves a partial file under the name. Returns the path saved.
Result<fs::path> save_image_new(const Picture& picture, const fs::path& folder, std::string_view name,
                                uint32_t quality);
// As save_jpeg, into a new file of the folder named as save_image_new names it.
Result<fs::path> save_jpeg_new(const Picture& picture, const fs::path& folder, std::string_view name, uint32_t quality);
// As save_jpeg at a fixed name, replacing only a regular file there; a link or any other entry
// at the name counts as taken, and the picture goes to the next free name as save_jpeg_new gives
// it. Returns the path saved.
Result<fs::path> save_jpeg_replacing(const Picture& picture, const fs::path& path, uint32_t quality);

// The bytes save_jpeg writes for the picture open_image gives, made from a JPEG file a band of
// rows at a time when it can (colour or grey, not turned or mirrored by an orientation applied);
// false, with nothing made, for any other file. Errors are open_image's.
Result<bool> reencode_jpeg_file(const fs::path& path, OrientMode orient, uint32_t quality, EncodedBytes& out);
// Writes bytes encoded for a JPEG, as save_jpeg writes its own and with its errors, into a new file of the folder named
// as save_image_new names it. Returns the path.
Result<fs::path> save_encoded_jpeg_new(std::string_view bytes, const fs::path& folder, std::string_view name);
// The same for save_jpeg_replacing.
Result<fs::path> save_encoded_jpeg_replacing(std::string_view bytes, const fs::path& path);

// "data:image/jpeg;base64,..." of a quality-75 JPEG, shrunk with the triangle filter to fit a
// square of `max_side` (never enlarged); none when encoding fails.
std::optional<std::string> image_to_jpeg_data_url(const Picture& picture, uint32_t max_side);
