// The theme table and its look-ups.
#include "png/themes.h"

#include <algorithm>

namespace {

// One row of the theme table. Colours are packed as 0xRRGGBB with red in the high byte, the
// reverse of the colour words built from them. `auto_effect` is what theme_auto_effect returns and
// `desc` is what theme_desc returns.
struct ThemeRow {
  std::string_view name;
  uint32_t text;  // 0xRRGGBB
  uint32_t glow;
  uint32_t accent;
  std::string_view auto_effect;
  std::string_view desc;
};

// Row order is theme order. theme_names and theme_list_json number each theme as its position plus
// one, so inserting a row renumbers every theme after it. The array is sized by kThemeCount, so an
// initializer with more rows than that does not compile.
constexpr ThemeRow kThemes[kThemeCount] = {
    {"cyberpunk", 0x00ffff, 0xff00c8, 0xff0096, "neon", "赛博朋克（青色霓虹）"},
    {"fire", 0xffdc64, 0xff5000, 0xff9600, "fire", "烈焰燃烧（火焰文字）"},
    {"gold", 0xffd700, 0xffb400, 0xffeb64, "3d", "黄金质感（金色3D）"},
    {"neon", 0xff00c8, 0x00ffff, 0xffff00, "neon", "纯色霓虹（粉青霓虹）"},
    {"rose", 0xff69b4, 0xffdcf0, 0xffb6c1, "neon", "玫瑰粉（粉白霓虹）"},
    {"peach", 0xffbe8c, 0xff8246, 0xffe6be, "shadow", "蜜桃橙（暖橙光）"},
    {"emerald", 0x50ffa0, 0x00c864, 0xb4ffdc, "neon", "翡翠绿（翠绿霓虹）"},
    {"sapphire", 0x5aaaff, 0x0064ff, 0xb4dcff, "neon", "蓝宝石（宝蓝霓虹）"},
    {"coral", 0xff965a, 0xff5a14, 0xffd2a0, "shadow", "珊瑚橙（珊瑚光）"},
    {"steampunk", 0xe6b478, 0xb46428, 0xffdcb4, "3d", "蒸汽朋克（铜金3D）"},
    {"electric", 0x00beff, 0x0078ff, 0x96e6ff, "tube", "电光蓝（电蓝霓虹）"},
    {"barbie", 0xff2db9, 0xff0078, 0xffc8eb, "pop", "芭比粉（洋红霓虹）"},
    {"sunflower", 0xffe850, 0xffc81e, 0xfffabe, "pop", "向日葵（暖黄光）"},
    {"royal", 0x8755ff, 0x462dd2, 0xffd700, "3d", "皇家紫（紫金3D）"},
    {"crimson", 0xe62337, 0xbe001e, 0xff828c, "neon", "绯红（鲜红霓虹）"},
    {"tomato", 0xff503c, 0xff2800, 0xffa08c, "pop", "番茄红（暖红光）"},
    {"watermelon", 0xff5f96, 0xff3773, 0xffb9d7, "pop", "西瓜（粉红霓虹）"},
    {"wine", 0xb9194b, 0x820032, 0xf569a0, "shadow", "酒红（暗红霓虹）"},
    {"salmon", 0xff6950, 0xf03228, 0xffaf96, "shadow", "三文鱼（橙粉光）"},
    {"tangerine", 0xff8c28, 0xff6400, 0xffc878, "pop", "柑橘（亮橙光）"},
    {"pumpkin", 0xe6550f, 0xc83700, 0xff9b50, "stripe", "南瓜（深橙光）"},
    {"mango", 0xffbe3c, 0xff9614, 0xffe6a0, "pop", "芒果（暖黄光）"},
    {"mustard", 0xd2a01e, 0xaa780a, 0xf0dc64, "shadow", "芥末（暗黄光）"},
    {"apple", 0x78dc50, 0x3cbe28, 0xc8ffaa, "wave", "苹果绿（青绿光）"},
    {"forest", 0x3cb45a, 0x008c3c, 0x96f0b4, "shadow", "森林（深绿光）"},
    {"olive", 0xa0b43c, 0x788c14, 0xdceb82, "3d", "橄榄（暗绿光）"},
    {"matcha", 0x96c85a, 0x6eaa32, 0xdcf5aa, "stripe", "抹茶（茶绿光）"},
    {"jade", 0x3cd296, 0x00b478, 0xaaffdc, "neon", "玉（翠青光）"},
    {"azure", 0x3c8cff, 0x005aeb, 0x96c8ff, "neon", "天蓝（湛蓝光）"},
    {"cobalt", 0x3c64ff, 0x003ce6, 0xa0beff, "neon", "钴蓝（电蓝霓虹）"},
    {"steel", 0x8caad2, 0x5a78b4, 0xd2e1f5, "3d", "钢蓝（灰蓝光）"},
    {"periwinkle", 0x8c8cff, 0x5a5af0, 0xd2d2ff, "gradient", "长春花（淡紫蓝光）"},
    {"indigo", 0x6450f0, 0x3228d2, 0xb4aaff, "neon", "靛蓝（深紫蓝光）"},
    {"deepsea", 0x0f5ac3, 0x0032a0, 0x78b4f0, "tube", "深海（深邃蓝光）"},
    {"orchid", 0xb45adc, 0x8c1ebe, 0xebb4fa, "pop", "兰花紫（紫红光）"},
    {"plum", 0xb43c8c, 0x8c146e, 0xf096c8, "neon", "李子紫（紫红霓虹）"},
    {"amethyst", 0xb98cff, 0x8c55f0, 0xe6cdff, "gradient", "紫水晶（淡紫光）"},
    {"magenta", 0xc800a0, 0xff50dc, 0xffa0e6, "gradient", "品红（品红霓虹）"},
    {"rosegold", 0xe6968c, 0xc8645a, 0xffd2c8, "3d", "玫瑰金（粉金光）"},
    {"sakura", 0xfa8cc8, 0xfa64a5, 0xffdcf0, "pop", "樱花（樱粉霓虹）"},
    {"peachpink", 0xff9b8c, 0xff6969, 0xffd7c8, "wave", "蜜桃粉（暖粉光）"},
    {"strawberry", 0xfa2369, 0xe60055, 0xff96b9, "neon", "草莓（草莓红霓虹）"},
    {"coffee", 0xaf784b, 0x784b28, 0xe1be96, "3d", "咖啡（棕褐光）"},
    {"caramel", 0xbe6e2d, 0x9b501e, 0xffc88c, "stripe", "焦糖（暖棕光）"},
    {"terracotta", 0xd75f37, 0xaf3719, 0xffa57d, "3d", "赤陶（陶土橙光）"},
    {"graphite", 0xc3c8d7, 0x878ea0, 0xf0f3fa, "3d", "石墨（冷灰光）"},
    {"copper", 0xe68c5a, 0xbe5a28, 0xffc896, "3d", "铜（铜橙金属光）"},
    {"galaxy", 0xa578ff, 0x552dc8, 0x32beff, "glitch", "银河（紫蓝星云）"},
    {"nebula", 0xdc69af, 0xaa2d8c, 0x5f87fa, "glitch", "星云（粉紫星云）"},
    {"lava", 0xff6414, 0xe62800, 0xffe664, "gradient", "熔岩（炽热橙红光）"},
    {"spectrum", 0xff3c3c, 0x5a96ff, 0xffe650, "stripe", "光谱（多彩辉光）"},
    {"gradblue", 0xff5078, 0x5064ff, 0xb4dcff, "gradient", "渐变字（蓝紫双色渐变特效）"},
    {"glitchart", 0x00ffff, 0xff0050, 0x963cff, "glitch", "故障字（RGB错位+扫描线特效）"},
    {"goldneon", 0xffd700, 0xfff096, 0xff5050, "neon", "金霓虹（金光辉光）"},
    {"orngneon", 0xffa046, 0xff6e14, 0xff50c8, "neon", "橙霓虹（暖橙霓虹）"},
    {"redmetal", 0xff6e6e, 0xc82828, 0x781414, "3d", "红金属（红色3D立体）"},
    {"orangemetal", 0xffb46e, 0xdc6e1e, 0x823c14, "3d", "橙金属（橙色3D立体）"},
    {"greenmetal", 0x8cffb4, 0x3cc864, 0x146432, "3d", "绿金属（绿色3D立体）"},
    {"cyanmetal", 0x82f0ff, 0x28b4dc, 0x0a5a78, "3d", "青金属（青色3D立体）"},
    {"bluemetal", 0x96beff, 0x3c6ef0, 0x143282, "3d", "蓝金属（蓝色3D立体）"},
    {"pinkmetal", 0xffa0dc, 0xf046aa, 0x821450, "3d", "粉金属（粉色3D立体）"},
    {"redshadow", 0xff7878, 0x780a14, 0xffdcdc, "shadow", "红投影（红色立体投影）"},
    {"cyanshadow", 0x82f5ff, 0x0a6482, 0xdcffff, "shadow", "青投影（青色立体投影）"},
    {"purpshadow", 0xd2a0ff, 0x3c1482, 0xf0e1ff, "shadow", "紫投影（紫色立体投影）"},
    {"pinkshadow", 0xffa0dc, 0x821450, 0xffebf5, "shadow", "粉投影（粉色立体投影）"},
    {"blueborder", 0x5aa0ff, 0xaad2ff, 0x5aa0ff, "pop", "蓝贴纸（蓝色贴纸字）"},
    {"greenborder", 0x50ff8c, 0xaaffd2, 0x50ff8c, "pop", "绿贴纸（绿色贴纸字）"},
    {"cyanborder", 0x3ce6ff, 0xaafaff, 0x3ce6ff, "pop", "青贴纸（青色贴纸字）"},
    {"cyber", 0x00c8ff, 0xff0050, 0x963cff, "glitch", "赛博故障（蓝红错位）"},
    {"error", 0xff3c50, 0x00c8ff, 0xffffff, "glitch", "错误故障（红蓝错位）"},
    {"corrupt", 0xff8c00, 0x003cff, 0xffffff, "glitch", "损坏故障（橙蓝错位）"},
    {"terminal", 0x00ff50, 0x00c83c, 0xffffff, "glitch", "终端故障（绿蓝错位）"},
    {"sunsetgrad", 0xff5a3c, 0xffc83c, 0xff8c50, "gradient", "日落渐变（橙黄渐变）"},
    {"oceanbluegrad", 0x2878dc, 0x28dcc8, 0x64b4e6, "gradient", "海洋渐变（蓝青渐变）"},
    {"forestgrad", 0x1ea050, 0x78ff78, 0x3cc864, "gradient", "森林渐变（翠绿渐变）"},
    {"candygrad", 0xff50a0, 0xffdc78, 0xff96be, "gradient", "糖果渐变（粉黄渐变）"},
    {"icegrad", 0x78c8ff, 0xc8f0ff, 0xa0dcff, "gradient", "冰霜渐变（蓝白渐变）"},
    {"rosegrad", 0xff5078, 0xffb4c8, 0xff82a0, "gradient", "玫瑰渐变（粉白渐变）"},
    {"sunset", 0xffffff, 0xff6432, 0xffc864, "shadow", "日落余晖（橙红光）"},
    {"ocean", 0xb4ffff, 0x00c8ff, 0x64dcff, "neon", "深海蓝调（青蓝霓虹）"},
    {"midnight", 0xc8c8ff, 0x6464ff, 0x9696ff, "neon", "午夜星空（蓝紫光）"},
    {"vaporwave", 0xffffff, 0xff64ff, 0x64dcff, "glitch", "蒸汽波（紫粉故障）"},
    {"lavender", 0xd7afff, 0x915fff, 0xf0dcff, "neon", "薰衣草紫（淡紫霓虹）"},
    {"sand", 0xe6d2aa, 0xbea06e, 0xfaf0dc, "wave", "沙色（沙黄光）"},
    {"cloud", 0xffffff, 0x96c8ff, 0xe6f5ff, "stripe", "云白（清冷白光）"},
    {"rainbowart", 0xffffff, 0xff64ff, 0x64dcff, "rainbow", "彩虹字（逐字七色特效）"},
    {"iceword", 0xc8f0ff, 0x78c8ff, 0xffffff, "neon", "冰晶字（冰蓝霓虹发光特效）"},
    {"darkshadow", 0xfafaff, 0x1e1e32, 0xff648c, "shadow", "暗投影（暗色立体投影）"},
};

// Scans every row in order and compares names byte for byte, so "Fire" or " fire" miss. The first
// matching row wins, so a repeated name would hide any later row. The returned pointer points into
// the static table and stays valid for the whole run.
const ThemeRow* find_theme(std::string_view name) {
  for (const ThemeRow& row : kThemes) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Splits 0xRRGGBB into three bytes for color_word. The shift by 16 gives red, the shift by 8 gives
// green, and the cast keeps only the low byte of each shifted value. Example: 0xff9600 gives r
// 0xff, g 0x96, b 0x00.
ColorWord opaque(uint32_t rgb) {
  return color_word(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb));
}

// Walks the word from its low byte upward. Because red sits in the low byte, the output reads
// #rrggbb, and anything above bit 24 is ignored. Each byte becomes two lower-case digits, high
// nibble first. Example: the word built from 0xff9600 gives "#ff9600".
std::string hex_colour(ColorWord c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t byte = (c >> shift) & 0xFF;
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

}  // namespace

// The array is filled once, on the first call, by copying each row's name in table order. The
// views point at the table's string literals, so they stay valid for the whole run.
const std::array<std::string_view, kThemeCount>& theme_names() {
  static const std::array<std::string_view, kThemeCount> names = [] {
    std::array<std::string_view, kThemeCount> n{};
    std::transform(std::begin(kThemes), std::end(kThemes), n.begin(), [](const ThemeRow& r) { return r.name; });
    return n;
  }();
  return names;
}

// Gives no palette for a name outside the table. Otherwise each packed colour goes through opaque.
std::optional<ThemePalette> theme_palette(std::string_view name) {
  const ThemeRow* row = find_theme(name);
  if (!row) return std::nullopt;
  return ThemePalette{opaque(row->text), opaque(row->glow), opaque(row->accent)};
}

// The fallback is also "neon", so a caller cannot tell an unknown name from a theme whose effect
// is neon.
std::string_view theme_auto_effect(std::string_view name) {
  const ThemeRow* row = find_theme(name);
  return row ? row->auto_effect : "neon";
}

std::string_view theme_desc(std::string_view name) {
  const ThemeRow* row = find_theme(name);
  return row ? row->desc : "（无说明）";
}

// `position` is trusted as given. The id is position plus one and is never checked against where
// `name` really sits in the table. The palette, description and effect look-ups each scan the
// table again.
std::optional<ThemeInfo> theme_info(size_t position, std::string_view name) {
  auto palette = theme_palette(name);
  if (!palette) return std::nullopt;
  ThemeInfo info;
  info.id = position + 1;
  info.name = std::string(name);
  info.desc = std::string(theme_desc(name));
  info.text = hex_colour(palette->text);
  info.glow = hex_colour(palette->glow);
  info.accent = hex_colour(palette->accent);
  info.autoEffect = std::string(theme_auto_effect(name));
  return info;
}

// The spec is built once, on the first call, and shared by every later call. Its key strings are
// the member names written into each record of the theme list.
const record::Spec<ThemeInfo>& ThemeInfo::record_spec() {
  using R = ThemeInfo;
  using record::required;
  static const record::Spec<ThemeInfo> spec{
      "ThemeInfo",
      {required("id", &R::id), required("name", &R::name), required("desc", &R::desc), required("text", &R::text),
       required("glow", &R::glow), required("accent", &R::accent), required("autoEffect", &R::autoEffect)}};
  return spec;
}

// Takes names from the table itself, so theme_palette always finds them and each row yields
// exactly one record, in table order, with ids 1 to 88.
Json theme_list_json() {
  Json out = Json::array();
  const auto& names = theme_names();
  for (size_t i = 0; i < names.size(); ++i) {
    if (auto info = theme_info(i, names[i])) out.push_back(record::write_record(*info));
  }
  return out;
}
