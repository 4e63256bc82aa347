// The title cover tasks' records, the pieces their runs share, and their commands.
#include "tasks/covers/covers.h"

#include <algorithm>
#include <cmath>

#include "tasks/kit/picture_kit.h"
#include "util/saturate.h"
#include "util/text.h"

const record::Spec<CoverTextArgs>& CoverTextArgs::record_spec() {
  using record::required;
  using A = CoverTextArgs;
  static const record::Spec<A> spec{
      "CoverTextArgs",
      {required("bgDir", &A::bgDir), required("source", &A::source), required("videoDir", &A::videoDir),
       required("txtPath", &A::txtPath), required("saveMode", &A::saveMode), required("saveDir", &A::saveDir),
       required("fontName", &A::fontName), required("bold", &A::bold), required("fontColor", &A::fontColor),
       required("borderColor", &A::borderColor), required("borderWidth", &A::borderWidth),
       required("charsPerLine", &A::charsPerLine), required("band", &A::band), required("bandAlpha", &A::bandAlpha),
       required("randomBg", &A::randomBg), required("quality", &A::quality)}};
  return spec;
}

const record::Spec<FontSpec>& FontSpec::record_spec() {
  using record::required;
  static const record::Spec<FontSpec> spec{
      "FontSpec",
      {required("name", &FontSpec::name), required("size", &FontSpec::size), required("color", &FontSpec::color),
       required("bold", &FontSpec::bold), required("italic", &FontSpec::italic),
       required("borderColor", &FontSpec::borderColor), required("borderWidth", &FontSpec::borderWidth)}};
  return spec;
}

const record::Spec<BatchTuwenArgs>& BatchTuwenArgs::record_spec() {
  using record::required;
  using A = BatchTuwenArgs;
  static const record::Spec<A> spec{
      "BatchTuwenArgs",
      {required("bgDir", &A::bgDir), required("pngDir", &A::pngDir), required("saveDir", &A::saveDir),
       required("titleMode", &A::titleMode), required("txtDir", &A::txtDir), required("titles", &A::titles),
       required("copyText", &A::copyText), required("positions", &A::positions),
       required("randomPosition", &A::randomPosition), required("transparency", &A::transparency),
       required("titleFont", &A::titleFont), required("copyFont", &A::copyFont), required("titlePos", &A::titlePos),
       required("titleX", &A::titleX), required("titleY", &A::titleY), required("copyX", &A::copyX),
       required("copyY", &A::copyY), required("nameMode", &A::nameMode), required("quality", &A::quality)}};
  return spec;
}

int32_t bounded_outline_width(uint32_t width) { return static_cast<int32_t>(std::min(width, kMaxOutlineWidth)); }

TextStyle text_style(const FontSpec& spec, FontRef font) {
  return {std::move(font),
          static_cast<float>(spec.size),
          opaque_color(spec.color),
          opaque_color(spec.borderColor),
          bounded_outline_width(spec.borderWidth),
          spec.italic ? Slant::Italic : Slant::Upright};
}

Status check_text_block(TextBlockSize block, float size, Slant slant) {
  uint64_t width = saturate::trunc<uint32_t>(block.width);
  uint64_t height = saturate::trunc<uint32_t>(block.height);
  if (slant == Slant::Italic) {
    // The scratch the slanted block is drawn into, widened by its shear.
    const uint64_t scratch_w = uint64_t{saturate::trunc<uint32_t>(std::ceil(0.25f * block.height))} + width + 1;
    const uint64_t scratch_h = height + 2;
    width = scratch_w + saturate::trunc<uint32_t>(static_cast<float>(scratch_h) * 0.25f) + 1;
    height = scratch_h;
  }
  if (check_pixel_budget(width, height)) return {};
  return error(text::fmt("字号 {} 过大：文字区域 {}x{} 超出内存上限（512 MiB）",
                         std::to_string(saturate::trunc<uint32_t>(size)), std::to_string(width),
                         std::to_string(height)));
}
