// The two built-in fonts: Noto Sans CJK Bold and Regular, linked into the program at build time.
#include "png/builtin_fonts.h"

#include "embedded/noto_sans_cjk_bold.h"
#include "embedded/noto_sans_cjk_regular.h"

BuiltinFont builtin_bold_font() { return {"NotoSansCJK-Bold.ttc", noto_sans_cjk_bold()}; }
BuiltinFont builtin_regular_font() { return {"NotoSansCJK-Regular.ttc", noto_sans_cjk_regular()}; }

std::optional<BuiltinFont> builtin_font_for_style(std::string_view style) {
  if (style == "bold" || style == "impact" || style.empty()) return builtin_bold_font();
  if (style == "normal") return builtin_regular_font();
  return std::nullopt;
}
