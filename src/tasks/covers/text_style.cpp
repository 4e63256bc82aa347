// What the picture-and-text batch and cover text share: the font setting's record, the text
// style made of it, outline widths and the check of a text block's size.
#include "tasks/covers/covers.h"

#include <algorithm>
#include <cmath>

#include "tasks/kit/picture_kit.h"
#include "util/saturate.h"
#include "util/text.h"

const record::Spec<FontSpec>& FontSpec::record_spec() {
  using record::required;
  static const record::Spec<FontSpec> spec{
      "FontSpec",
      {required("name", &FontSpec::name), required("size", &FontSpec::size), required("color", &FontSpec::color),
       required("bold", &FontSpec::bold), required("italic", &FontSpec::italic),
       required("borderColor", &FontSpec::borderColor), required("borderWidth", &FontSpec::borderWidth)}};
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

Status check_text_block(const TextFrame& frame, float size) {
  if (check_pixel_budget(frame.span_width, frame.span_height)) return {};
  return error(text::fmt("字号 {} 过大：文字区域 {}x{} {}", std::to_string(saturate::trunc<uint32_t>(size)),
                         std::to_string(frame.span_width), std::to_string(frame.span_height), over_budget_text()));
}
