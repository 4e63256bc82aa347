#include "support/icc_files.h"

#include <algorithm>
#include <csetjmp>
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
  const cmsFloat64Number params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(nullptr, 4, params);
}

cmsHPROFILE rgb_profile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&kD65, &primaries, curves);
  cmsFreeToneCurve(curve);
  return p;
}

cmsHPROFILE open_space(Space space) {
  switch (space) {
    case Space::DisplayP3: return rgb_profile({{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}, srgb_curve());
    case Space::AdobeRgb:
      return rgb_profile({{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}}, cmsBuildGamma(nullptr, 563.0 / 256));
    case Space::Srgb: break;
  }
  return rgb_profile({{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}}, srgb_curve());
}

cmsUInt32Number lcms_type(PixelType type) {
  switch (type) {
    case PixelType::RGB8: return TYPE_RGB_8;
    case PixelType::RGBA8: return TYPE_RGBA_8;
    case PixelType::RGB16: return TYPE_RGB_16;
    default: return TYPE_RGBA_16;
  }
}

// ---------- writers ----------

std::string png_file(const Picture& pic, const Icc& icc) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(d), n);
      },
      nullptr);
  const int colour = has_alpha(pic.type) ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(png, info, pic.width, pic.height, bytes_per_sample(pic.type) * 8, colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!icc.empty()) png_set_iCCP(png, info, "icc", 0, icc.data(), static_cast<png_uint_32>(icc.size()));
  png_write_info(png, info);
  if (bytes_per_sample(pic.type) == 2) png_set_swap(png);
  for (uint32_t y = 0; y < pic.height; ++y) png_write_row(png, const_cast<uint8_t*>(pic.row(y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string tiff_file(const Picture& pic, const Icc& icc) {
  TempDir dir;
  const fs::path path = dir / "a.tif";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, pic.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, pic.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels_of(pic.type));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bytes_per_sample(pic.type) * 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, channels_of(pic.type) >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (has_alpha(pic.type)) {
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
  const size_t size = pic.type == PixelType::RGBA8
                          ? WebPEncodeLosslessRGBA(pic.data.data(), pic.width, pic.height, stride, &encoded)
                          : WebPEncodeLosslessRGB(pic.data.data(), pic.width, pic.height, stride, &encoded);
  std::string out(reinterpret_cast<char*>(encoded), size);
  WebPFree(encoded);
  if (icc.empty() || size == 0) return out;
  WebPData image{reinterpret_cast<const uint8_t*>(out.data()), out.size()};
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
  cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return saved(p);
}

std::string file_with_profile(ImageFormat format, const Picture& picture, const Icc& icc, bool full_chroma) {
  switch (format) {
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
  const size_t row = (size_t{t.width} * (t.planar ? 1 : t.samples) * t.bits + 7) / 8;
  const uint16_t planes = t.planar ? t.samples : 1;
  bool ok = t.data.size() == row * t.height * planes;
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
  cmsDoTransform(t, picture.data.data(), out.data.data(), picture.width * picture.height);
  cmsDeleteTransform(t);
  cmsCloseProfile(from);
  cmsCloseProfile(to);
  return out;
}

std::vector<double> delta_e(const Picture& a, const Picture& b) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
  const cmsUInt32Number type = a.type == PixelType::RGBA8 ? TYPE_RGBA_8 : TYPE_RGB_8;
  cmsHTRANSFORM t = cmsCreateTransform(srgb, type, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  const size_t n = size_t{a.width} * a.height;
  std::vector<cmsCIELab> la(n), lb(n);
  cmsDoTransform(t, a.data.data(), la.data(), static_cast<cmsUInt32Number>(n));
  cmsDoTransform(t, b.data.data(), lb.data(), static_cast<cmsUInt32Number>(n));
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = cmsCIE2000DeltaE(&la[i], &lb[i], 1, 1, 1);
  std::sort(out.begin(), out.end());
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  return out;
}
