// Unicode lower case through the C library's UTF-8 locale tables.
#include <locale.h>
#include <wctype.h>

#include "platform/text_case.h"
#include "util/text.h"

namespace platform {

std::string lower_case(std::string_view utf8) {
  static const locale_t utf8_locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::u32string chars = text::to_u32(utf8);
  for (char32_t& c : chars) {
    if (utf8_locale) c = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8_locale));
    else if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  }
  return text::to_utf8(chars);
}

}  // namespace platform
