// The art-text renderer: a request of a few lines, a canvas size, a theme, an effect and a font
// becomes a transparent RGBA picture of the styled text and a note of what was used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/record.h"
#include "png/canvas.h"

// Canvases above this many pixels (after scaling) are refused before anything is allocated.
constexpr uint64_t kMaxCanvasPixels = 400'000'000;
// The memory a render may take: its canvas with the effect's layers. The page's largest canvas,
// 8000 x 8000, takes about 1 GB.
constexpr uint64_t kMaxRenderBytes = uint64_t{1536} << 20;

// Bytes of the canvas and layers a render of width x height (after scaling) with the effect
// holds at once.
uint64_t render_memory_bytes(uint32_t width, uint32_t height, std::string_view effect);

struct RenderRequest {
  std::vector<std::string> texts;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string theme;
  std::string effect;
  std::string font;
  double textWidth = 0.84;
  double topRatio = 0.5;
  double scale = 1.0;
  uint32_t bgWidth = 0;
  uint32_t bgHeight = 0;

  static const record::Spec<RenderRequest>& record_spec();
};

// What a render used; sizes at scale 1.
struct RenderInfo {
  std::string theme;
  uint64_t themeIndex = 0;
  std::string themeDesc;
  std::string effect;
  std::string fontName;
  bool fontLocal = false;
  double fontSize = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool sizeClamped = false;
  uint32_t bgWidth = 0;
  uint32_t bgHeight = 0;

  static const record::Spec<RenderInfo>& record_spec();
};

std::string write_render_info(const RenderInfo& info);

// The picture at the scaled size: width x height x 4 bytes, straight alpha.
struct RenderedText {
  ByteBuffer pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  PixelRect ink;  // outside it every byte is zero
  RenderInfo info;
};

// Errors are the renderer's texts ("请至少输入一行文字", "未知主题: {}", ...) and the font loaders'.
Result<RenderedText> render_art_text(const RenderRequest& request);

// RGBA PNG bytes of a rendered picture. Error: "PNG 编码失败: {}".
Result<EncodedBytes> encode_png(ByteBuffer pixels, uint32_t width, uint32_t height);
// The same for a render made on this thread; its pixel memory then serves the thread's next
// render instead of being cleared afresh.
Result<EncodedBytes> encode_png(RenderedText rendered);
