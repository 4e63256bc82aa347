// The hidden-text generator: a grey cell pattern in which lines of text show only from afar.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "dispatcher.h"
#include "json/record.h"

// The request of "gen_hidden_text"; only `text` is required.
struct HiddenTextArgs {
  std::string text;
  std::string scheme;  // empty: "checker_tone"
  std::string font;    // empty: "黑体"
  bool bold = false;
  std::string sizeMode = "auto";
  float fontSize = 96;
  uint32_t width = 480;
  uint32_t height = 280;
  double cell = 0;
  double duty = 0;
  double twist = 6;
  double visible = 0.65;
  double feather = 2;
  std::string depth = "dark";
  std::string saveDir;

  static const record::Spec<HiddenTextArgs>& record_spec();
};

struct HiddenTextResult {
  std::string dataUrl;
  std::string path;  // empty when nothing was saved
  uint32_t width = 0;
  uint32_t height = 0;
  std::string scheme;  // as requested
  static const record::Spec<HiddenTextResult>& record_spec();
};

// One scheme: a pattern predicate, the mechanism that hides the text in it, and its cell and duty.
struct HiddenPreset {
  std::string_view id;
  std::string_view label;
  std::string_view pattern;  // checker, dots, grid, lines, diag, brick, rings, wave
  std::string_view mode;     // tone, dens, shift
  double cell = 0;
  double duty = 0;
};
// The ten schemes; the first is also the fallback for an unknown id.
const std::array<HiddenPreset, 10>& hidden_presets();

// The whole generation: mask, feather, pattern, PNG, and the optional time-stamped file.
Result<HiddenTextResult> make_hidden_text(const HiddenTextArgs& args);

void register_hidden_text_commands(CommandTable& table);
