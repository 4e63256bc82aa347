// Embedded ICC profiles read through lcms2: the sRGB test by primaries and tone curves, the
// transforms to sRGB made once per profile and pixel type, and a few profiles' transforms kept,
// since a batch of photos from one phone carries one profile in every file. Each profile is read
// in an lcms2 context of its own, whose memory is capped.
#include "image/color_profile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <lcms2.h>
#include <lcms2_plugin.h>
#include <openssl/evp.h>

#include "image/chunks.h"

namespace {

// ---------- lcms2's memory ----------

// The bytes a context's blocks hold; past the cap an allocation fails, and the profile with it.
struct LcmsMemory {
  std::atomic<size_t> used{0};
  std::atomic<bool> refused{false};
};

// Each block starts with its size, in a header that keeps malloc's alignment.
constexpr size_t kBlockHeader = alignof(std::max_align_t);

void* capped_malloc(cmsContext context, cmsUInt32Number size) {
  auto* memory = static_cast<LcmsMemory*>(cmsGetContextUserData(context));
  size_t used = memory->used.load(std::memory_order_relaxed);
  do {
    if (size > kMaxColourMemoryBytes - used) {
      memory->refused = true;
      return nullptr;
    }
  } while (!memory->used.compare_exchange_weak(used, used + size, std::memory_order_relaxed));
  auto* block = static_cast<uint8_t*>(std::malloc(kBlockHeader + size));
  if (!block) {
    memory->used -= size;
    return nullptr;
  }
  const size_t held = size;
  std::memcpy(block, &held, sizeof held);
  return block + kBlockHeader;
}

size_t block_size(void* p) {
  size_t size;
  std::memcpy(&size, static_cast<uint8_t*>(p) - kBlockHeader, sizeof size);
  return size;
}

void capped_free(cmsContext context, void* p) {
  if (!p) return;
  static_cast<LcmsMemory*>(cmsGetContextUserData(context))->used -= block_size(p);
  std::free(static_cast<uint8_t*>(p) - kBlockHeader);
}

void* capped_realloc(cmsContext context, void* p, cmsUInt32Number size) {
  void* q = capped_malloc(context, size);
  if (q && p) {
    std::memcpy(q, p, std::min<size_t>(block_size(p), size));
    capped_free(context, p);
  }
  return q;
}

cmsPluginMemHandler capped_memory{{cmsPluginMagicNumber, 2000, cmsPluginMemHandlerSig, nullptr},
                                  capped_malloc,
                                  capped_free,
                                  capped_realloc,
                                  nullptr,
                                  nullptr,
                                  nullptr};

// Every use of a profile handle and every transform made is serialised here (a profile's handle
// reads its tags lazily and is not for several threads); transforms, once made, are used from
// any thread without it.
std::mutex& lcms_lock() {
  static std::mutex m;
  return m;
}

// The destination, and the reference of the sRGB test: lcms2's own sRGB (IEC 61966-2-1).
cmsHPROFILE srgb_profile() {
  static cmsHPROFILE p = cmsCreate_sRGBProfile();
  return p;
}

// The transforms made: 8-bit RGB (which 8-bit RGBA goes through too), 16-bit RGB and RGBA.
constexpr int kTypes = 3;
constexpr cmsUInt32Number kLcmsFormats[kTypes] = {TYPE_RGB_8, TYPE_RGB_16, TYPE_RGBA_16};

int type_index(PixelType type) {
  switch (type) {
    case PixelType::RGB8:
    case PixelType::RGBA8: return 0;
    case PixelType::RGB16: return 1;
    case PixelType::RGBA16: return 2;
    default: return -1;
  }
}

// Colorants (D50 XYZ, as the profile holds them) within this of sRGB's are sRGB's: profiles of
// sRGB differ from one another in the third decimal, by the chromatic adaptation their makers
// used; Display P3's red lies 0.08 away, Adobe RGB's 0.17.
constexpr double kColorantTolerance = 0.002;
// A tone curve whose every 8-bit level, mapped to light and back through sRGB's curve, lands
// within this of where it started is sRGB's: within half a level.
constexpr double kCurveTolerance = 0.5 / 255;

bool colorants_match(cmsHPROFILE p, cmsHPROFILE ref) {
  for (cmsTagSignature tag : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) {
    const auto* got = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, tag));
    const auto* want = static_cast<const cmsCIEXYZ*>(cmsReadTag(ref, tag));
    if (!got || !want) return false;
    if (std::fabs(got->X - want->X) > kColorantTolerance || std::fabs(got->Y - want->Y) > kColorantTolerance ||
        std::fabs(got->Z - want->Z) > kColorantTolerance)
      return false;
  }
  return true;
}

bool curves_match(cmsHPROFILE p, cmsHPROFILE ref) {
  const auto* srgb = static_cast<const cmsToneCurve*>(cmsReadTag(ref, cmsSigRedTRCTag));
  if (!srgb) return false;
  cmsToneCurve* back = cmsReverseToneCurve(srgb);
  if (!back) return false;
  bool same = true;
  for (cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(p, tag));
    for (int level = 0; same && level < 256; ++level) {
      const float x = static_cast<float>(level / 255.0);
      same = curve && std::fabs(cmsEvalToneCurveFloat(back, cmsEvalToneCurveFloat(curve, x)) - x) <= kCurveTolerance;
    }
  }
  cmsFreeToneCurve(back);
  return same;
}

// Whether the profile's primaries and tone curves are sRGB's, whatever it is called.
bool describes_srgb(cmsHPROFILE p) {
  return cmsIsMatrixShaper(p) && colorants_match(p, srgb_profile()) && curves_match(p, srgb_profile());
}

// A profile pixels can be converted from: RGB data of a device or colour-space class.
bool converts_from(cmsHPROFILE p) {
  if (cmsGetColorSpace(p) != cmsSigRgbData) return false;
  const cmsProfileClassSignature c = cmsGetDeviceClass(p);
  return c == cmsSigInputClass || c == cmsSigDisplayClass || c == cmsSigOutputClass || c == cmsSigColorSpaceClass;
}

cmsHTRANSFORM make_transform(cmsContext context, cmsHPROFILE from, cmsHPROFILE srgb, int index) {
  return cmsCreateTransformTHR(context, from, kLcmsFormats[index], srgb, kLcmsFormats[index],
                               INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE);
}

// The pixels converted at a time: about a tenth of a millisecond's work.
constexpr size_t kChunkPixels = 8192;

// lcms2 reads and writes three-byte pixels by far quicker ways than four-byte ones (the 8-bit
// RGB transform is a table of its own): 8-bit RGBA goes through a copy of its colours, its
// alpha untouched.
void convert_rgba8(cmsHTRANSFORM rgb, uint8_t* pixels, size_t count) {
  uint8_t colours[kChunkPixels * 3];
  for (size_t i = 0; i < count; ++i) std::memcpy(colours + 3 * i, pixels + 4 * i, 3);
  cmsDoTransform(rgb, colours, colours, static_cast<cmsUInt32Number>(count));
  for (size_t i = 0; i < count; ++i) std::memcpy(pixels + 4 * i, colours + 3 * i, 3);
}

// Profiles up to this size are kept with their bytes and transforms, the last few used.
constexpr size_t kCachedProfileBytes = 64 << 10;
constexpr size_t kCachedProfiles = 8;

}  // namespace

// One profile that converts: its context, its handle and sRGB's in that context, kept for the
// transforms of the other pixel types, and the transforms made so far (a failed one stays null
// and is tried once).
struct SrgbConversion::Transforms {
  LcmsMemory memory;
  cmsContext context = cmsCreateContext(&capped_memory, &memory);
  cmsHPROFILE profile = nullptr, srgb = nullptr;
  mutable std::array<std::atomic<cmsHTRANSFORM>, kTypes> made{};
  mutable std::array<bool, kTypes> tried{};

  ~Transforms() {
    for (auto& t : made) {
      if (cmsHTRANSFORM x = t.load()) cmsDeleteTransform(x);
    }
    if (profile) cmsCloseProfile(profile);
    if (srgb) cmsCloseProfile(srgb);
    if (context) cmsDeleteContext(context);
  }

  cmsHTRANSFORM transform(int index) const {
    if (cmsHTRANSFORM x = made[index].load(std::memory_order_acquire)) return x;
    std::lock_guard lock(lcms_lock());
    if (!tried[index]) {
      tried[index] = true;
      made[index].store(make_transform(context, profile, srgb, index), std::memory_order_release);
    }
    return made[index].load(std::memory_order_relaxed);
  }
};

namespace {

using Entry = std::shared_ptr<const SrgbConversion::Transforms>;

std::atomic<uint64_t> profile_reads{0};

// What the profile converts with: null when it converts nothing, or when lcms2 would hold more
// than its cap for it. Called under lcms_lock().
Entry read_profile(std::span<const uint8_t> icc) {
  ++profile_reads;
  auto t = std::make_shared<SrgbConversion::Transforms>();
  if (!t->context) return nullptr;
  cmsHPROFILE p = cmsOpenProfileFromMemTHR(t->context, icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  if (!p) return nullptr;
  t->profile = p;
  if (!converts_from(p) || describes_srgb(p)) return nullptr;
  t->srgb = cmsCreate_sRGBProfileTHR(t->context);
  if (!t->srgb) return nullptr;
  // The 8-bit RGB transform stands for the profile: one that cannot be made is passed over.
  t->tried[0] = true;
  t->made[0].store(make_transform(t->context, p, t->srgb, 0));
  if (!t->made[0].load() || t->memory.refused) return nullptr;
  return t;
}

// The kept profile `same` finds, moved to the back (the most recent); null when none is.
template <typename Kept, typename Same>
Kept* find_kept(std::vector<Kept>& kept, Same same) {
  auto it = std::find_if(kept.begin(), kept.end(), same);
  if (it == kept.end()) return nullptr;
  std::rotate(it, it + 1, kept.end());
  return &kept.back();
}

// The last small profiles read, most recent last; a null conversion stands for a profile that
// converts nothing, kept with its bytes.
struct CachedProfile {
  std::vector<uint8_t> icc;
  Entry entry;
};
std::vector<CachedProfile>& cache() {
  static std::vector<CachedProfile> c;
  return c;
}

Entry small_profile(std::span<const uint8_t> icc) {
  std::lock_guard lock(lcms_lock());
  auto& kept = cache();
  auto same = [&](const CachedProfile& c) {
    return c.icc.size() == icc.size() && std::memcmp(c.icc.data(), icc.data(), icc.size()) == 0;
  };
  if (auto* found = find_kept(kept, same)) return found->entry;
  Entry entry = read_profile(icc);
  if (kept.size() == kCachedProfiles) kept.erase(kept.begin());
  kept.push_back({std::vector<uint8_t>(icc.begin(), icc.end()), entry});
  return entry;
}

// Larger profiles are kept by the SHA-256 of their bytes (no two profiles share one), their
// bytes let go: the last few read, while what lcms2 holds for them stays within a bound. A
// profile of 1.5 MB holds 1.7 MB: its copy in lcms2 and its transforms. They are held once for
// the program; a picture whose profile is kept holds less than codec_memory's figure counts.
constexpr size_t kLargeProfiles = 4;
constexpr size_t kLargeProfilesBytes = size_t{16} << 20;
using Digest = std::array<uint8_t, 32>;
struct LargeProfile {
  Digest digest;
  Entry entry;
};
std::vector<LargeProfile>& large_cache() {
  static std::vector<LargeProfile> c;
  return c;
}

std::optional<Digest> digest_of(std::span<const uint8_t> icc) {
  Digest d;
  unsigned size = 0;
  if (EVP_Digest(icc.data(), icc.size(), d.data(), &size, EVP_sha256(), nullptr) != 1 || size != d.size())
    return std::nullopt;
  return d;
}

size_t lcms_bytes(const std::vector<LargeProfile>& kept) {
  size_t n = 0;
  for (const LargeProfile& k : kept) n += k.entry ? k.entry->memory.used.load() : 0;
  return n;
}

Entry large_profile(std::span<const uint8_t> icc) {
  const auto digest = digest_of(icc);  // a millisecond for 1.5 MB: outside the lock
  std::lock_guard lock(lcms_lock());
  if (!digest) return read_profile(icc);
  auto& kept = large_cache();
  if (auto* found = find_kept(kept, [&](const LargeProfile& k) { return k.digest == *digest; })) return found->entry;
  Entry entry = read_profile(icc);
  kept.push_back({*digest, entry});
  while (!kept.empty() && (kept.size() > kLargeProfiles || lcms_bytes(kept) > kLargeProfilesBytes))
    kept.erase(kept.begin());
  return entry;
}

}  // namespace

uint64_t SrgbConversion::profiles_read() { return profile_reads.load(); }

SrgbConversion SrgbConversion::from_profile(std::span<const uint8_t> icc) {
  if (icc.empty() || icc.size() > kMaxIccProfileBytes) return {};
  return SrgbConversion(icc.size() <= kCachedProfileBytes ? small_profile(icc) : large_profile(icc));
}

void SrgbConversion::convert_pixels(uint8_t* data, size_t count, PixelType type) const {
  const int index = type_index(type);
  if (!m_transforms || index < 0 || count == 0) return;
  cmsHTRANSFORM x = m_transforms->transform(index);
  if (!x) return;
  // In place: lcms2 reads each pixel before it writes it when both sides have one size. A
  // conversion costs more than decoding the picture, so its chunks go to idle helpers too.
  const size_t step = bytes_per_pixel(type);
  run_chunks((count + kChunkPixels - 1) / kChunkPixels, [&](size_t k) {
    uint8_t* first = data + k * kChunkPixels * step;
    const size_t n = std::min(kChunkPixels, count - k * kChunkPixels);
    if (type == PixelType::RGBA8) convert_rgba8(x, first, n);
    else cmsDoTransform(x, first, first, static_cast<cmsUInt32Number>(n));
  });
}

void SrgbConversion::convert_rows(Picture& picture, uint32_t y0, uint32_t count) const {
  if (!m_transforms || count == 0) return;
  convert_pixels(picture.row(y0), static_cast<size_t>(picture.width) * count, picture.type);
}

void SrgbConversion::convert(Picture& picture) const {
  constexpr uint32_t kBand = 64;
  for (uint32_t y = 0; y < picture.height; y += kBand) convert_rows(picture, y, std::min(kBand, picture.height - y));
}
