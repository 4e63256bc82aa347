/*
 * Builds ICC profiles with Little CMS and image files that carry them, for colour tests. Named
 * spaces are opened as lcms profiles by open_space; saved turns a profile into bytes and closes
 * it, and the PNG, TIFF and WebP writers (and camera_jpeg for JPEG) embed those bytes.
 * hostile_profiles assembles profiles by hand whose single AToB0 tag declares a 255-point grid but
 * holds only 40 filler bytes of table data. to_srgb converts a picture's pixels from a named space
 * into sRGB, and delta_e gives the sorted per-pixel CIEDE2000 differences between two pictures
 * read as sRGB.
 */
#include "support/icc_files.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "support/camera_files.h"
#include "support/temp_dir.h"

namespace {

constexpr cmsCIExyY kD65{0.3127, 0.3290, 1.0};

// The size is asked for first with a null buffer; a profile that cannot be saved gives an empty
// Icc. The profile is closed either way, so the caller must not use it afterwards.
Icc saved(cmsHPROFILE p) {
  cmsUInt32Number size = 0;
  Icc out;
  if (cmsSaveProfileToMem(p, nullptr, &size)) {
    out.resize(size);
    cmsSaveProfileToMem(p, out.data(), &size);
  }
  cmsCloseProfile(p);
  return out;
}

cmsToneCurve* srgb_curve() {
  // lcms curve type 4 takes g, a, b, c, d and gives (a x + b)^g where x >= d, and c x below d.
  const cmsFloat64Number params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(nullptr, 4, params);
}

cmsHPROFILE rgb_profile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
  // rgb_profile takes the curve over and frees it once the profile is built, so each call needs a
  // fresh curve, as open_space provides.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&kD65, &primaries, curves);
  cmsFreeToneCurve(curve);
  return p;
}

cmsHPROFILE open_space(Space space) {
  switch (space) {
    case Space::DisplayP3: return rgb_profile({{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}, srgb_curve());
    case Space::AdobeRgb:
      // 563/256 is a plain gamma of 2.19921875.
      return rgb_profile({{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}}, cmsBuildGamma(nullptr, 563.0 / 256));
    // Srgb leaves the switch for the return below, which also serves any value that is not listed.
    case Space::Srgb: break;
  }
  return rgb_profile({{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}}, srgb_curve());
}

cmsUInt32Number lcms_type(PixelType type) {
  switch (type) {
    case PixelType::RGB8: return TYPE_RGB_8;
    case PixelType::RGBA8: return TYPE_RGBA_8;
    case PixelType::RGB16: return TYPE_RGB_16;
    // Every type not listed above is read as 16-bit RGBA.
    default: return TYPE_RGBA_16;
  }
}

// ---------- writers ----------

std::string png_file(const Picture& pic, const Icc& icc) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by longjmp to this point; the partly written output is then dropped and
  // an empty string returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, png_size_t n) {
        // png_get_io_ptr gives back the &out passed above, so each chunk libpng writes is appended
        // to the string.
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(d), n);
      },
      nullptr);
  const int colour = has_alpha(pic.type) ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  // Bit depth is the bytes per sample times 8: 2 bytes give 16.
  png_set_IHDR(png, info, pic.width, pic.height, bytes_per_sample(pic.type) * 8, colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!icc.empty()) png_set_iCCP(png, info, "icc", 0, icc.data(), static_cast<png_uint_32>(icc.size()));
  png_write_info(png, info);
  // PNG stores 16-bit samples big-endian; this has libpng swap the bytes of the rows it is handed,
  // which are therefore taken as little-endian. It comes after png_write_info, before the rows.
  if (bytes_per_sample(pic.type) == 2) png_set_swap(png);
  for (uint32_t y = 0; y < pic.height; ++y) png_write_row(png, const_cast<uint8_t*>(pic.row(y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string tiff_file(const Picture& pic, const Icc& icc) {
  // libtiff writes to a path, so the file is built in a temporary folder, read back, and removed
  // when dir leaves scope.
  TempDir dir;
  const fs::path path = dir / "a.tif";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, pic.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, pic.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels_of(pic.type));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bytes_per_sample(pic.type) * 8);
  // One or two channels (grey, grey with alpha) are written as MinIsBlack, three or more as RGB.
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, channels_of(pic.type) >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (has_alpha(pic.type)) {
    // Marks the extra channel as unassociated alpha, so the colour samples are not premultiplied.
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (!icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc.size()), icc.data());
  for (uint32_t y = 0; y < pic.height; ++y) TIFFWriteScanline(tif, const_cast<uint8_t*>(pic.row(y)), y, 0);
  TIFFClose(tif);
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string webp_file(const Picture& pic, const Icc& icc) {
  uint8_t* encoded = nullptr;
  const int stride = static_cast<int>(pic.stride());
  // RGBA8 is encoded with its alpha; any other type goes to the three-channel encoder.
  const size_t size = pic.type == PixelType::RGBA8
                          ? WebPEncodeLosslessRGBA(pic.data.data(), pic.width, pic.height, stride, &encoded)
                          : WebPEncodeLosslessRGB(pic.data.data(), pic.width, pic.height, stride, &encoded);
  std::string out(reinterpret_cast<char*>(encoded), size);
  WebPFree(encoded);
  // A failed encode gives size 0 and an empty string, which is returned without a profile.
  if (icc.empty() || size == 0) return out;
  WebPData image{reinterpret_cast<const uint8_t*>(out.data()), out.size()};
  // The 1 asks the mux to copy the image, so out can be overwritten below; if any mux step fails,
  // out keeps the image without a profile.
  WebPMux* mux = WebPMuxCreate(&image, 1);
  WebPData profile{icc.data(), icc.size()};
  WebPData assembled{};
  if (mux && WebPMuxSetChunk(mux, "ICCP", &profile, 1) == WEBP_MUX_OK &&
      WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK)
    out.assign(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return out;
}

}  // namespace

Icc profile_of(Space space, size_t padding) {
  cmsHPROFILE p = open_space(space);
  if (padding) {
    // Pads the profile with a raw private tag of padding filler bytes, making it that many bytes
    // larger plus its entry in the tag table.
    std::vector<uint8_t> filler(padding, 0x5A);
    cmsWriteRawTag(p, static_cast<cmsTagSignature>(0x70616464), filler.data(), static_cast<cmsUInt32Number>(padding));
  }
  return saved(p);
}

Icc sampled_srgb_profile() {
  cmsToneCurve* exact = srgb_curve();
  std::vector<cmsFloat32Number> samples(1024);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = cmsEvalToneCurveFloat(exact, static_cast<cmsFloat32Number>(i / 1023.0));
  cmsFreeToneCurve(exact);
  cmsToneCurve* sampled =
      cmsBuildTabulatedToneCurveFloat(nullptr, static_cast<cmsUInt32Number>(samples.size()), samples.data());
  return saved(rgb_profile({{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}}, sampled));
}

Icc grey_profile() {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  // A grey profile on the D50 white with gamma 2.2; the curve is freed here once the profile is
  // made, as rgb_profile does.
  cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return saved(p);
}

namespace {

void put_u32(Icc& icc, size_t at, uint32_t v) {
  // Big-endian, as ICC stores its numbers: 0x01020304 becomes the bytes 01 02 03 04 from at
  // onward.
  for (int i = 0; i < 4; ++i) icc[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void append(Icc& icc, std::initializer_list<uint8_t> bytes) { icc.insert(icc.end(), bytes); }
void append_u32(Icc& icc, uint32_t v) {
  icc.resize(icc.size() + 4);
  put_u32(icc, icc.size() - 4, v);
}

// A profile of one tag, AToB0 (ICC.1 7.2: the header; 9.2.1: the tag), around the tag's bytes.
Icc monitor_with_atob0(const Icc& tag) {
  // A 128-byte header, mostly zero; its first field, the profile's size, is written last, once
  // everything is appended.
  Icc icc(128, 0);
  std::memcpy(&icc[12], "mntrRGB Lab ", 12);
  std::memcpy(&icc[36], "acsp", 4);
  put_u32(icc, 8, 0x02100000);
  put_u32(icc, 68, 0xF6D6), put_u32(icc, 72, 0x10000), put_u32(icc, 76, 0xD32D);  // D50
  append_u32(icc, 1);
  append(icc, {'A', '2', 'B', '0'});
  // The tag starts at 144: 128 header bytes, 4 for the tag count and 12 for the single entry.
  append_u32(icc, 144);
  append_u32(icc, static_cast<uint32_t>(tag.size()));
  icc.insert(icc.end(), tag.begin(), tag.end());
  // With a tag of T bytes, the whole profile is 144 + T bytes.
  put_u32(icc, 0, static_cast<uint32_t>(icc.size()));
  return icc;
}

// lut16Type (10.11): 3 inputs, 3 outputs, `grid` points a side, an identity matrix, tables of two
// entries; the colour table left out.
Icc lut16_tag(uint8_t grid) {
  // Signature, 4 reserved bytes, then input and output channel counts, grid points per side, and a
  // padding byte.
  Icc t{'m', 'f', 't', '2', 0, 0, 0, 0, 3, 3, grid, 0};
  // Indices 0, 4 and 8 are the diagonal of the 3x3 matrix, each 1.0 in s15Fixed16 (0x10000); the
  // others are zero.
  for (int i = 0; i < 9; ++i) append_u32(t, i % 4 == 0 ? 0x10000 : 0);
  append(t, {0, 2, 0, 2});
  // Three input tables, each running from 0 to 65535; the grid's entries and the output tables are
  // not written, only 40 zero bytes.
  for (int i = 0; i < 3; ++i) append(t, {0, 0, 0xFF, 0xFF});
  t.resize(t.size() + 40, 0);
  return t;
}

// lutAToBType (10.12): 3 inputs, `outputs` outputs, only a colour table of `grid` points a side
// and 16-bit entries, its entries left out.
Icc lut_atob_tag(uint8_t grid, uint8_t outputs) {
  // Signature, 4 reserved bytes, input and output counts, two padding bytes, then five offsets
  // from the tag's start.
  Icc t{'m', 'A', 'B', ' ', 0, 0, 0, 0, 3, outputs, 0, 0};
  // Only the colour table has an offset, 32: the 12 header bytes and five 4-byte offsets end
  // there, right where it is appended.
  for (uint32_t offset : {0, 0, 0, 32, 0}) append_u32(t, offset);  // B, matrix, M, colour table, A
  // Sixteen grid bytes with the first three used, then an entry precision of 2 (16-bit) and three
  // padding bytes.
  append(t, {grid, grid, grid, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0});
  t.resize(t.size() + 40, 0);
  return t;
}

}  // namespace

std::vector<NamedIcc> hostile_profiles() {
  return {{"lut16 of 255 points a side", monitor_with_atob0(lut16_tag(255))},
          {"lutAToB of 255 points a side", monitor_with_atob0(lut_atob_tag(255, 3))},
          {"lutAToB of 255 points a side, 15 outputs", monitor_with_atob0(lut_atob_tag(255, 15))}};
}

std::string file_with_profile(ImageFormat format, const Picture& picture, const Icc& icc, bool full_chroma) {
  switch (format) {
    // JPEG comes from camera_jpeg; formats not listed give an empty string.
    case ImageFormat::Jpeg: return camera_jpeg(picture, false, full_chroma, icc, 95);
    case ImageFormat::Png: return png_file(picture, icc);
    case ImageFormat::Tiff: return tiff_file(picture, icc);
    case ImageFormat::Webp: return webp_file(picture, icc);
    default: return {};
  }
}

std::string stored_tiff(const StoredTiff& t, const Icc& icc) {
  TempDir dir;
  const fs::path path = dir / "a.tif";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, t.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, t.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, t.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  if (!icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc.size()), icc.data());
  // Bytes per row, rounded up: a contiguous row holds every sample, a planar row one. Width 3 with
  // 3 samples of 8 bits contiguous gives (72 + 7) / 8 = 9; width 10 at 1 bit gives (10 + 7) / 8 =
  // 2.
  const size_t row = (size_t{t.width} * (t.planar ? 1 : t.samples) * t.bits + 7) / 8;
  const uint16_t planes = t.planar ? t.samples : 1;
  // The data must be exactly row times height times planes bytes, plane after plane; otherwise no
  // scanline is written and an empty string results.
  bool ok = t.data.size() == row * t.height * planes;
  // Planar data writes each plane's rows under its sample index s; contiguous data has one plane,
  // s = 0.
  for (uint16_t s = 0; ok && s < planes; ++s) {
    for (uint32_t y = 0; ok && y < t.height; ++y)
      ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(t.data.data() + (size_t{s} * t.height + y) * row), y, s) >= 0;
  }
  TIFFClose(tif);
  if (!ok) return {};
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Picture to_srgb(const Picture& picture, Space space) {
  Picture out = picture;
  cmsHPROFILE from = open_space(space), to = cmsCreate_sRGBProfile();
  const cmsUInt32Number type = lcms_type(picture.type);
  cmsHTRANSFORM t = cmsCreateTransform(from, type, to, type, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_COPY_ALPHA);
  // out starts as a copy of picture, so its buffer already has the size the transform writes; the
  // same format is used on both sides.
  cmsDoTransform(t, picture.data.data(), out.data.data(), picture.width * picture.height);
  cmsDeleteTransform(t);
  cmsCloseProfile(from);
  cmsCloseProfile(to);
  return out;
}

std::vector<double> delta_e(const Picture& a, const Picture& b) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
  // Only RGBA8 is read with its alpha skipped; any other type is read as 8-bit RGB, for both
  // pictures.
  const cmsUInt32Number type = a.type == PixelType::RGBA8 ? TYPE_RGBA_8 : TYPE_RGB_8;
  cmsHTRANSFORM t = cmsCreateTransform(srgb, type, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  const size_t n = size_t{a.width} * a.height;
  std::vector<cmsCIELab> la(n), lb(n);
  cmsDoTransform(t, a.data.data(), la.data(), static_cast<cmsUInt32Number>(n));
  cmsDoTransform(t, b.data.data(), lb.data(), static_cast<cmsUInt32Number>(n));
  std::vector<double> out(n);
  // Compares the pixels at the same index in both pictures, with each CIEDE2000 weight set to 1.
  for (size_t i = 0; i < n; ++i) out[i] = cmsCIE2000DeltaE(&la[i], &lb[i], 1, 1, 1);
  // Sorted ascending, so the last value is the largest difference and the one at n / 2 the median.
  std::sort(out.begin(), out.end());
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  return out;
}
