// Installed faces through fontconfig: its configuration (FONTCONFIG_FILE when set) says which
// folders hold fonts.
#include "platform/font_lookup.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>

namespace platform {

namespace {

struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetFree {
  void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
struct FontSetFree {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

// The configuration loaded once for the process; null when fontconfig cannot start.
FcConfig* catalogue() {
  static FcConfig* config = FcInit() ? FcConfigGetCurrent() : nullptr;
  return config;
}

}  // namespace

std::optional<InstalledFace> find_installed_face(std::string_view family, bool bold) {
  FcConfig* config = catalogue();
  if (!config) return std::nullopt;
  const std::string name(family);
  std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
  std::unique_ptr<FcObjectSet, ObjectSetFree> objects(FcObjectSetBuild(FC_FILE, FC_INDEX, FC_WEIGHT, nullptr));
  if (!pattern || !objects) return std::nullopt;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
  std::unique_ptr<FcFontSet, FontSetFree> faces(FcFontList(config, pattern.get(), objects.get()));
  if (!faces) return std::nullopt;

  // The nearest weight wins; equal ones go by file and index, so the answer never depends on
  // the catalogue's order.
  const int wanted = bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
  std::optional<std::tuple<int, std::string, int>> best;
  for (int i = 0; i < faces->nfont; ++i) {
    FcChar8* file = nullptr;
    int index = 0, weight = FC_WEIGHT_REGULAR;
    if (FcPatternGetString(faces->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
    FcPatternGetInteger(faces->fonts[i], FC_INDEX, 0, &index);
    FcPatternGetInteger(faces->fonts[i], FC_WEIGHT, 0, &weight);
    if (index < 0) continue;
    std::tuple<int, std::string, int> key{std::abs(weight - wanted), reinterpret_cast<const char*>(file), index};
    if (!best || key < *best) best = std::move(key);
  }
  if (!best) return std::nullopt;
  return InstalledFace{std::get<1>(*best), static_cast<uint32_t>(std::get<2>(*best))};
}

}  // namespace platform
