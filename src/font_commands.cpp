// The font commands of the text-to-PNG page.
#include "commands.h"
#include "png/font_table.h"

namespace {

Result<Json> png_list_fonts(App&, const Args&) {
  Json out = Json::array();
  for (const FontStyleOption& option : font_style_options()) out.push_back(record::write_record(option));
  return out;
}

}  // namespace

void register_font_commands(CommandTable& t) { t.add_sync("png_list_fonts", png_list_fonts); }
