// Whole records of the tasks with the longest forms, for the tests that run them: every key, set to
// a plain run, with `changes` laid over.
#pragma once

#include <cstdint>

#include "support/driver_client.h"

// The all-in-one batch: no change switched on, pictures of `src` (not its subfolders) saved into
// `save` at quality 90.
inline Json process_all_args(const fs::path& src, const fs::path& save, const Json& changes = Json::object()) {
  Json a{{"srcDir", src.string()},
         {"saveDir", save.string()},
         {"recursive", false},
         {"overwrite", false},
         {"rotateEnabled", false},
         {"rotateDegrees", 0},
         {"rotateAutoResize", true},
         {"resizeEnabled", false},
         {"resizeW", 0},
         {"resizeH", 0},
         {"grayscale", false},
         {"mirrorX", false},
         {"mirrorY", false},
         {"invert", false},
         {"emboss", false},
         {"spotEnabled", false},
         {"spotPath", ""},
         {"spotTransparency", 0},
         {"quality", 90}};
  for (const auto& [k, v] : changes.items()) a[k] = v;
  return a;
}

// The rule collage: a sequence run of 1 x 1 pictures on a 40 x 40 canvas, one use per base, no
// stickers, as many pictures as the bases allow.
inline Json collage_args(const fs::path& bases, const fs::path& save, const Json& changes = Json::object()) {
  Json a{{"baseDir", bases.string()},
         {"stickerDir", ""},
         {"useFirstImage", false},
         {"firstImageDir", ""},
         {"saveDir", save.string()},
         {"width", 40},
         {"height", 40},
         {"cols", 1},
         {"rows", 1},
         {"selection", "sequence"},
         {"maxUsePerBase", 1},
         {"stickerMode", "none"},
         {"quantityMode", "auto"},
         {"fixedQty", 1},
         {"highQuality", true},
         {"preview", false}};
  for (const auto& [k, v] : changes.items()) a[k] = v;
  return a;
}

// A text style record (FontSpec): 微软雅黑, upright, not bold, with the given size, colour and outline.
inline Json font_record(uint32_t size, const char* color = "#ff0000", uint32_t border = 0,
                        const char* border_color = "#0000ff", bool italic = false) {
  return Json{{"name", "微软雅黑"},   {"size", size},     {"color", color},
              {"bold", false},        {"italic", italic}, {"borderColor", border_color},
              {"borderWidth", border}};
}

// Picture-and-text: the title "t" typed on the page, placed at (0, 0) in 20 px, no copy, no
// watermarks, named by the title, at quality 100.
inline Json tuwen_args(const fs::path& bg, const fs::path& save, const Json& changes = Json::object()) {
  Json a{{"bgDir", bg.string()},
         {"pngDir", ""},
         {"saveDir", save.string()},
         {"titleMode", "manual"},
         {"txtDir", ""},
         {"titles", "t"},
         {"copyText", ""},
         {"positions", "9,6,3"},
         {"randomPosition", false},
         {"transparency", 0},
         {"titleFont", font_record(20)},
         {"copyFont", font_record(20)},
         {"titlePos", "xy"},
         {"titleX", 0},
         {"titleY", 0},
         {"copyX", 0},
         {"copyY", 0},
         {"nameMode", "title"},
         {"quality", 100}};
  for (const auto& [k, v] : changes.items()) a[k] = v;
  return a;
}

// AI covers: the fixed titles, one per line, drawn as 64 x 32 JPEGs on the backgrounds of `bg`
// in order.
inline Json ai_cover_record(const fs::path& bg, const fs::path& save, const std::string& titles,
                            const Json& changes = Json::object()) {
  Json a{{"bgDir", bg.string()}, {"bgUse", "seq"},  {"titleSource", "fixed"},
         {"videoDir", ""},       {"txtPath", ""},   {"fixedText", titles},
         {"theme", "1"},         {"effect", ""},    {"font", "bold"},
         {"textWidth", 0.5},     {"topRatio", 0.5}, {"wrapChars", 0},
         {"width", 64},          {"height", 32},    {"sizeFromBg", false},
         {"outFormat", "jpg"},   {"quality", 90},   {"saveDir", save.string()},
         {"livePreview", false}};
  for (const auto& [k, v] : changes.items()) a[k] = v;
  return a;
}

// Cover text: white titles from a title file, no outline and no band, on the backgrounds of `bg`
// in order, saved into `save` at quality 90.
inline Json cover_text_record(const fs::path& bg, const fs::path& save, const Json& changes = Json::object()) {
  Json a{{"bgDir", bg.string()},   {"source", "txt"},          {"videoDir", ""},         {"txtPath", ""},
         {"saveMode", "dir"},      {"saveDir", save.string()}, {"fontName", "微软雅黑"}, {"bold", false},
         {"fontColor", "#ffffff"}, {"borderColor", "#000000"}, {"borderWidth", 0},       {"charsPerLine", 10},
         {"band", false},          {"bandAlpha", 70},          {"randomBg", false},      {"quality", 90}};
  for (const auto& [k, v] : changes.items()) a[k] = v;
  return a;
}
