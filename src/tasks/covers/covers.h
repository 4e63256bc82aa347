// The cover tasks: covers placed next to videos under the videos' names (cover match), AI-style
// covers, covers with one outlined title (cover text) and picture-and-text batches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dispatcher.h"
#include "png/text_draw.h"
#include "util/result.h"

struct CoverMatchArgs {
  std::string coverDir;
  std::string videoDir;
  bool recursive = false;
  bool deleteUsed = false;
  static const record::Spec<CoverMatchArgs>& record_spec();
};

// Gives every MP4 video a cover drawn at random from the cover folder, moved or copied next to
// it under the video's name.
void cover_match_run(TaskContext& ctx, CoverMatchArgs args);

struct AiCoverArgs {
  std::string bgDir;
  std::string bgUse;
  std::string titleSource;
  std::string videoDir;
  std::string txtPath;
  std::string fixedText;
  std::string theme;
  std::string effect;
  std::string font;
  double textWidth = 0;
  double topRatio = 0;
  uint32_t wrapChars = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool sizeFromBg = false;
  std::string outFormat;
  uint32_t quality = 0;
  std::string saveDir;
  bool livePreview = false;
  static const record::Spec<AiCoverArgs>& record_spec();
};

// One cover per title (from a title file, video file names or typed text), its background taken
// in order or at random, written as JPEG or PNG; the first cover and every fifth go to the page.
void ai_cover_run(TaskContext& ctx, AiCoverArgs args);

struct CoverTextArgs {
  std::string bgDir;
  std::string source;
  std::string videoDir;
  std::string txtPath;
  std::string saveMode;
  std::string saveDir;
  std::string fontName;
  bool bold = false;
  std::string fontColor;
  std::string borderColor;
  uint32_t borderWidth = 0;
  uint32_t charsPerLine = 0;
  bool band = false;
  uint32_t bandAlpha = 0;
  bool randomBg = false;
  uint32_t quality = 0;
  static const record::Spec<CoverTextArgs>& record_spec();
};

// One font setting of the picture-and-text batch.
struct FontSpec {
  std::string name;
  uint32_t size = 0;
  std::string color;
  bool bold = false;
  bool italic = false;
  std::string borderColor;
  uint32_t borderWidth = 0;
  static const record::Spec<FontSpec>& record_spec();
};

// How text in the font setting is drawn with the font loaded for it: its size, its colours
// (black for a text that is no colour), its outline width within `kMaxOutlineWidth`, italic
// as a slant.
TextStyle text_style(const FontSpec& spec, FontRef font);

struct BatchTuwenArgs {
  std::string bgDir;
  std::string pngDir;
  std::string saveDir;
  std::string titleMode;
  std::string txtDir;
  std::string titles;
  std::string copyText;
  std::string positions;
  bool randomPosition = false;
  uint32_t transparency = 0;
  FontSpec titleFont;
  FontSpec copyFont;
  std::string titlePos;
  int32_t titleX = 0;
  int32_t titleY = 0;
  int32_t copyX = 0;
  int32_t copyY = 0;
  std::string nameMode;
  uint32_t quality = 0;
  static const record::Spec<BatchTuwenArgs>& record_spec();
};

// One cover per title (a video's file name or a line of the title file) on the next background.
void cover_text_run(TaskContext& ctx, CoverTextArgs args);
// One picture per background (or per text file): watermarks, the title and the copy lines.
void batch_tuwen_run(TaskContext& ctx, BatchTuwenArgs args);

// ---------- pieces both runs share ----------

// Outlines wider than this are drawn this wide.
inline constexpr uint32_t kMaxOutlineWidth = 100;
int32_t bounded_outline_width(uint32_t width);

// Refuses a block of text that, drawn, would span more than the pixel budget of one picture
// (with a slant, the sheared block it is drawn through): "字号 {} 过大：文字区域 {w}x{h} 超出内存上限（512 MiB）".
Status check_text_block(const TextFrame& frame, float size);

void register_cover_commands(CommandTable& table);
