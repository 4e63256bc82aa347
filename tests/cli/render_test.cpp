// The text-PNG commands through the driver: the theme and effect lists, rendering to a data URL,
// saving renders and page pictures, and the proposed file name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/driver_client.h"

namespace {

// Each row is one JSON theme object ending in a comma, except the last.
// ThemeAndEffectListsAreExact joins them between brackets and compares the result with the raw
// answer text, so row order, spacing and every byte must match what png_list_themes sends. The ids
// run from 1 to 88, the same range named by the error for theme "89".
const char* const kThemeList[] = {
    R"({"id":1,"name":"cyberpunk","desc":"赛博朋克（青色霓虹）","text":"#00ffff","glow":"#ff00c8","accent":"#ff0096","autoEffect":"neon"},)"
    R"({"id":2,"name":"fire","desc":"烈焰燃烧（火焰文字）","text":"#ffdc64","glow":"#ff5000","accent":"#ff9600","autoEffect":"fire"},)"
    R"({"id":3,"name":"gold","desc":"黄金质感（金色3D）","text":"#ffd700","glow":"#ffb400","accent":"#ffeb64","autoEffect":"3d"},)"
    R"({"id":4,"name":"neon","desc":"纯色霓虹（粉青霓虹）","text":"#ff00c8","glow":"#00ffff","accent":"#ffff00","autoEffect":"neon"},)"
    R"({"id":5,"name":"rose","desc":"玫瑰粉（粉白霓虹）","text":"#ff69b4","glow":"#ffdcf0","accent":"#ffb6c1","autoEffect":"neon"},)"
    R"({"id":6,"name":"peach","desc":"蜜桃橙（暖橙光）","text":"#ffbe8c","glow":"#ff8246","accent":"#ffe6be","autoEffect":"shadow"},)"
    R"({"id":7,"name":"emerald","desc":"翡翠绿（翠绿霓虹）","text":"#50ffa0","glow":"#00c864","accent":"#b4ffdc","autoEffect":"neon"},)"
    R"({"id":8,"name":"sapphire","desc":"蓝宝石（宝蓝霓虹）","text":"#5aaaff","glow":"#0064ff","accent":"#b4dcff","autoEffect":"neon"},)"
    R"({"id":9,"name":"coral","desc":"珊瑚橙（珊瑚光）","text":"#ff965a","glow":"#ff5a14","accent":"#ffd2a0","autoEffect":"shadow"},)"
    R"({"id":10,"name":"steampunk","desc":"蒸汽朋克（铜金3D）","text":"#e6b478","glow":"#b46428","accent":"#ffdcb4","autoEffect":"3d"},)"
    R"({"id":11,"name":"electric","desc":"电光蓝（电蓝霓虹）","text":"#00beff","glow":"#0078ff","accent":"#96e6ff","autoEffect":"tube"},)"
    R"({"id":12,"name":"barbie","desc":"芭比粉（洋红霓虹）","text":"#ff2db9","glow":"#ff0078","accent":"#ffc8eb","autoEffect":"pop"},)"
    R"({"id":13,"name":"sunflower","desc":"向日葵（暖黄光）","text":"#ffe850","glow":"#ffc81e","accent":"#fffabe","autoEffect":"pop"},)"
    R"({"id":14,"name":"royal","desc":"皇家紫（紫金3D）","text":"#8755ff","glow":"#462dd2","accent":"#ffd700","autoEffect":"3d"},)"
    R"({"id":15,"name":"crimson","desc":"绯红（鲜红霓虹）","text":"#e62337","glow":"#be001e","accent":"#ff828c","autoEffect":"neon"},)"
    R"({"id":16,"name":"tomato","desc":"番茄红（暖红光）","text":"#ff503c","glow":"#ff2800","accent":"#ffa08c","autoEffect":"pop"},)"
    R"({"id":17,"name":"watermelon","desc":"西瓜（粉红霓虹）","text":"#ff5f96","glow":"#ff3773","accent":"#ffb9d7","autoEffect":"pop"},)"
    R"({"id":18,"name":"wine","desc":"酒红（暗红霓虹）","text":"#b9194b","glow":"#820032","accent":"#f569a0","autoEffect":"shadow"},)"
    R"({"id":19,"name":"salmon","desc":"三文鱼（橙粉光）","text":"#ff6950","glow":"#f03228","accent":"#ffaf96","autoEffect":"shadow"},)"
    R"({"id":20,"name":"tangerine","desc":"柑橘（亮橙光）","text":"#ff8c28","glow":"#ff6400","accent":"#ffc878","autoEffect":"pop"},)"
    R"({"id":21,"name":"pumpkin","desc":"南瓜（深橙光）","text":"#e6550f","glow":"#c83700","accent":"#ff9b50","autoEffect":"stripe"},)"
    R"({"id":22,"name":"mango","desc":"芒果（暖黄光）","text":"#ffbe3c","glow":"#ff9614","accent":"#ffe6a0","autoEffect":"pop"},)"
    R"({"id":23,"name":"mustard","desc":"芥末（暗黄光）","text":"#d2a01e","glow":"#aa780a","accent":"#f0dc64","autoEffect":"shadow"},)"
    R"({"id":24,"name":"apple","desc":"苹果绿（青绿光）","text":"#78dc50","glow":"#3cbe28","accent":"#c8ffaa","autoEffect":"wave"},)"
    R"({"id":25,"name":"forest","desc":"森林（深绿光）","text":"#3cb45a","glow":"#008c3c","accent":"#96f0b4","autoEffect":"shadow"},)"
    R"({"id":26,"name":"olive","desc":"橄榄（暗绿光）","text":"#a0b43c","glow":"#788c14","accent":"#dceb82","autoEffect":"3d"},)"
    R"({"id":27,"name":"matcha","desc":"抹茶（茶绿光）","text":"#96c85a","glow":"#6eaa32","accent":"#dcf5aa","autoEffect":"stripe"},)"
    R"({"id":28,"name":"jade","desc":"玉（翠青光）","text":"#3cd296","glow":"#00b478","accent":"#aaffdc","autoEffect":"neon"},)"
    R"({"id":29,"name":"azure","desc":"天蓝（湛蓝光）","text":"#3c8cff","glow":"#005aeb","accent":"#96c8ff","autoEffect":"neon"},)"
    R"({"id":30,"name":"cobalt","desc":"钴蓝（电蓝霓虹）","text":"#3c64ff","glow":"#003ce6","accent":"#a0beff","autoEffect":"neon"},)"
    R"({"id":31,"name":"steel","desc":"钢蓝（灰蓝光）","text":"#8caad2","glow":"#5a78b4","accent":"#d2e1f5","autoEffect":"3d"},)"
    R"({"id":32,"name":"periwinkle","desc":"长春花（淡紫蓝光）","text":"#8c8cff","glow":"#5a5af0","accent":"#d2d2ff","autoEffect":"gradient"},)"
    R"({"id":33,"name":"indigo","desc":"靛蓝（深紫蓝光）","text":"#6450f0","glow":"#3228d2","accent":"#b4aaff","autoEffect":"neon"},)"
    R"({"id":34,"name":"deepsea","desc":"深海（深邃蓝光）","text":"#0f5ac3","glow":"#0032a0","accent":"#78b4f0","autoEffect":"tube"},)"
    R"({"id":35,"name":"orchid","desc":"兰花紫（紫红光）","text":"#b45adc","glow":"#8c1ebe","accent":"#ebb4fa","autoEffect":"pop"},)"
    R"({"id":36,"name":"plum","desc":"李子紫（紫红霓虹）","text":"#b43c8c","glow":"#8c146e","accent":"#f096c8","autoEffect":"neon"},)"
    R"({"id":37,"name":"amethyst","desc":"紫水晶（淡紫光）","text":"#b98cff","glow":"#8c55f0","accent":"#e6cdff","autoEffect":"gradient"},)"
    R"({"id":38,"name":"magenta","desc":"品红（品红霓虹）","text":"#c800a0","glow":"#ff50dc","accent":"#ffa0e6","autoEffect":"gradient"},)"
    R"({"id":39,"name":"rosegold","desc":"玫瑰金（粉金光）","text":"#e6968c","glow":"#c8645a","accent":"#ffd2c8","autoEffect":"3d"},)"
    R"({"id":40,"name":"sakura","desc":"樱花（樱粉霓虹）","text":"#fa8cc8","glow":"#fa64a5","accent":"#ffdcf0","autoEffect":"pop"},)"
    R"({"id":41,"name":"peachpink","desc":"蜜桃粉（暖粉光）","text":"#ff9b8c","glow":"#ff6969","accent":"#ffd7c8","autoEffect":"wave"},)"
    R"({"id":42,"name":"strawberry","desc":"草莓（草莓红霓虹）","text":"#fa2369","glow":"#e60055","accent":"#ff96b9","autoEffect":"neon"},)"
    R"({"id":43,"name":"coffee","desc":"咖啡（棕褐光）","text":"#af784b","glow":"#784b28","accent":"#e1be96","autoEffect":"3d"},)"
    R"({"id":44,"name":"caramel","desc":"焦糖（暖棕光）","text":"#be6e2d","glow":"#9b501e","accent":"#ffc88c","autoEffect":"stripe"},)"
    R"({"id":45,"name":"terracotta","desc":"赤陶（陶土橙光）","text":"#d75f37","glow":"#af3719","accent":"#ffa57d","autoEffect":"3d"},)"
    R"({"id":46,"name":"graphite","desc":"石墨（冷灰光）","text":"#c3c8d7","glow":"#878ea0","accent":"#f0f3fa","autoEffect":"3d"},)"
    R"({"id":47,"name":"copper","desc":"铜（铜橙金属光）","text":"#e68c5a","glow":"#be5a28","accent":"#ffc896","autoEffect":"3d"},)"
    R"({"id":48,"name":"galaxy","desc":"银河（紫蓝星云）","text":"#a578ff","glow":"#552dc8","accent":"#32beff","autoEffect":"glitch"},)"
    R"({"id":49,"name":"nebula","desc":"星云（粉紫星云）","text":"#dc69af","glow":"#aa2d8c","accent":"#5f87fa","autoEffect":"glitch"},)"
    R"({"id":50,"name":"lava","desc":"熔岩（炽热橙红光）","text":"#ff6414","glow":"#e62800","accent":"#ffe664","autoEffect":"gradient"},)"
    R"({"id":51,"name":"spectrum","desc":"光谱（多彩辉光）","text":"#ff3c3c","glow":"#5a96ff","accent":"#ffe650","autoEffect":"stripe"},)"
    R"({"id":52,"name":"gradblue","desc":"渐变字（蓝紫双色渐变特效）","text":"#ff5078","glow":"#5064ff","accent":"#b4dcff","autoEffect":"gradient"},)"
    R"({"id":53,"name":"glitchart","desc":"故障字（RGB错位+扫描线特效）","text":"#00ffff","glow":"#ff0050","accent":"#963cff","autoEffect":"glitch"},)"
    R"({"id":54,"name":"goldneon","desc":"金霓虹（金光辉光）","text":"#ffd700","glow":"#fff096","accent":"#ff5050","autoEffect":"neon"},)"
    R"({"id":55,"name":"orngneon","desc":"橙霓虹（暖橙霓虹）","text":"#ffa046","glow":"#ff6e14","accent":"#ff50c8","autoEffect":"neon"},)"
    R"({"id":56,"name":"redmetal","desc":"红金属（红色3D立体）","text":"#ff6e6e","glow":"#c82828","accent":"#781414","autoEffect":"3d"},)"
    R"({"id":57,"name":"orangemetal","desc":"橙金属（橙色3D立体）","text":"#ffb46e","glow":"#dc6e1e","accent":"#823c14","autoEffect":"3d"},)"
    R"({"id":58,"name":"greenmetal","desc":"绿金属（绿色3D立体）","text":"#8cffb4","glow":"#3cc864","accent":"#146432","autoEffect":"3d"},)"
    R"({"id":59,"name":"cyanmetal","desc":"青金属（青色3D立体）","text":"#82f0ff","glow":"#28b4dc","accent":"#0a5a78","autoEffect":"3d"},)"
    R"({"id":60,"name":"bluemetal","desc":"蓝金属（蓝色3D立体）","text":"#96beff","glow":"#3c6ef0","accent":"#143282","autoEffect":"3d"},)"
    R"({"id":61,"name":"pinkmetal","desc":"粉金属（粉色3D立体）","text":"#ffa0dc","glow":"#f046aa","accent":"#821450","autoEffect":"3d"},)"
    R"({"id":62,"name":"redshadow","desc":"红投影（红色立体投影）","text":"#ff7878","glow":"#780a14","accent":"#ffdcdc","autoEffect":"shadow"},)"
    R"({"id":63,"name":"cyanshadow","desc":"青投影（青色立体投影）","text":"#82f5ff","glow":"#0a6482","accent":"#dcffff","autoEffect":"shadow"},)"
    R"({"id":64,"name":"purpshadow","desc":"紫投影（紫色立体投影）","text":"#d2a0ff","glow":"#3c1482","accent":"#f0e1ff","autoEffect":"shadow"},)"
    R"({"id":65,"name":"pinkshadow","desc":"粉投影（粉色立体投影）","text":"#ffa0dc","glow":"#821450","accent":"#ffebf5","autoEffect":"shadow"},)"
    R"({"id":66,"name":"blueborder","desc":"蓝贴纸（蓝色贴纸字）","text":"#5aa0ff","glow":"#aad2ff","accent":"#5aa0ff","autoEffect":"pop"},)"
    R"({"id":67,"name":"greenborder","desc":"绿贴纸（绿色贴纸字）","text":"#50ff8c","glow":"#aaffd2","accent":"#50ff8c","autoEffect":"pop"},)"
    R"({"id":68,"name":"cyanborder","desc":"青贴纸（青色贴纸字）","text":"#3ce6ff","glow":"#aafaff","accent":"#3ce6ff","autoEffect":"pop"},)"
    R"({"id":69,"name":"cyber","desc":"赛博故障（蓝红错位）","text":"#00c8ff","glow":"#ff0050","accent":"#963cff","autoEffect":"glitch"},)"
    R"({"id":70,"name":"error","desc":"错误故障（红蓝错位）","text":"#ff3c50","glow":"#00c8ff","accent":"#ffffff","autoEffect":"glitch"},)"
    R"({"id":71,"name":"corrupt","desc":"损坏故障（橙蓝错位）","text":"#ff8c00","glow":"#003cff","accent":"#ffffff","autoEffect":"glitch"},)"
    R"({"id":72,"name":"terminal","desc":"终端故障（绿蓝错位）","text":"#00ff50","glow":"#00c83c","accent":"#ffffff","autoEffect":"glitch"},)"
    R"({"id":73,"name":"sunsetgrad","desc":"日落渐变（橙黄渐变）","text":"#ff5a3c","glow":"#ffc83c","accent":"#ff8c50","autoEffect":"gradient"},)"
    R"({"id":74,"name":"oceanbluegrad","desc":"海洋渐变（蓝青渐变）","text":"#2878dc","glow":"#28dcc8","accent":"#64b4e6","autoEffect":"gradient"},)"
    R"({"id":75,"name":"forestgrad","desc":"森林渐变（翠绿渐变）","text":"#1ea050","glow":"#78ff78","accent":"#3cc864","autoEffect":"gradient"},)"
    R"({"id":76,"name":"candygrad","desc":"糖果渐变（粉黄渐变）","text":"#ff50a0","glow":"#ffdc78","accent":"#ff96be","autoEffect":"gradient"},)"
    R"({"id":77,"name":"icegrad","desc":"冰霜渐变（蓝白渐变）","text":"#78c8ff","glow":"#c8f0ff","accent":"#a0dcff","autoEffect":"gradient"},)"
    R"({"id":78,"name":"rosegrad","desc":"玫瑰渐变（粉白渐变）","text":"#ff5078","glow":"#ffb4c8","accent":"#ff82a0","autoEffect":"gradient"},)"
    R"({"id":79,"name":"sunset","desc":"日落余晖（橙红光）","text":"#ffffff","glow":"#ff6432","accent":"#ffc864","autoEffect":"shadow"},)"
    R"({"id":80,"name":"ocean","desc":"深海蓝调（青蓝霓虹）","text":"#b4ffff","glow":"#00c8ff","accent":"#64dcff","autoEffect":"neon"},)"
    R"({"id":81,"name":"midnight","desc":"午夜星空（蓝紫光）","text":"#c8c8ff","glow":"#6464ff","accent":"#9696ff","autoEffect":"neon"},)"
    R"({"id":82,"name":"vaporwave","desc":"蒸汽波（紫粉故障）","text":"#ffffff","glow":"#ff64ff","accent":"#64dcff","autoEffect":"glitch"},)"
    R"({"id":83,"name":"lavender","desc":"薰衣草紫（淡紫霓虹）","text":"#d7afff","glow":"#915fff","accent":"#f0dcff","autoEffect":"neon"},)"
    R"({"id":84,"name":"sand","desc":"沙色（沙黄光）","text":"#e6d2aa","glow":"#bea06e","accent":"#faf0dc","autoEffect":"wave"},)"
    R"({"id":85,"name":"cloud","desc":"云白（清冷白光）","text":"#ffffff","glow":"#96c8ff","accent":"#e6f5ff","autoEffect":"stripe"},)"
    R"({"id":86,"name":"rainbowart","desc":"彩虹字（逐字七色特效）","text":"#ffffff","glow":"#ff64ff","accent":"#64dcff","autoEffect":"rainbow"},)"
    R"({"id":87,"name":"iceword","desc":"冰晶字（冰蓝霓虹发光特效）","text":"#c8f0ff","glow":"#78c8ff","accent":"#ffffff","autoEffect":"neon"},)"
    R"({"id":88,"name":"darkshadow","desc":"暗投影（暗色立体投影）","text":"#fafaff","glow":"#1e1e32","accent":"#ff648c","autoEffect":"shadow"})"};

// Unlike the theme rows, this is already one complete, bracketed JSON array of eleven effects,
// compared byte for byte with the answer of png_list_effects.
constexpr const char* kEffectList =
    R"([{"value":"neon","label":"霓虹发光"},{"value":"tube","label":"霓虹灯管"},{"value":"3d","label":"3D 立体"},)"
    R"({"value":"shadow","label":"投影描边"},{"value":"pop","label":"漫画贴纸"},{"value":"rainbow","label":"彩虹渐变"},)"
    R"({"value":"wave","label":"逐字波浪"},{"value":"fire","label":"火焰效果"},{"value":"glitch","label":"故障艺术"},)"
    R"({"value":"gradient","label":"渐变字"},{"value":"stripe","label":"复古条纹"}])";

// Decodes standard base64 by shifting 6 bits per character into `bits` and emitting a byte each
// time 8 or more bits are held, stopping at the first '='. Bits shifted past the top of the 32-bit
// word are dropped, which does no harm because only the low held+8 bits are ever read.
std::string base64_decode(std::string_view text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    if (c == '=') break;
    // For "QUJD": after Q (16) and U (20), bits is 1044 and held is 12. One byte is emitted, (1044
    // >> 4) & 0xFF = 65, 'A', leaving 4 bits held for J and D to complete "BC".
    bits = bits << 6 | static_cast<uint32_t>(alphabet.find(c));
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return out;
}

// The PNG bytes of a data URL answered by png_render.
std::string png_of(const Json& reply) {
  // The URL must sit under value.image of the answer; the PNG is the base64 text after the fixed
  // prefix.
  const std::string url = reply["value"]["image"].get<std::string>();
  const std::string prefix = "data:image/png;base64,";
  // rfind from position 0 only matches at the start, so this checks the URL begins with the
  // prefix. It is an EXPECT, so decoding still goes ahead when the check fails.
  EXPECT_EQ(url.rfind(prefix, 0), 0u);
  return base64_decode(url.substr(prefix.size()));
}

// Reads four bytes at `at` as a big-endian number. Each char passes through uint8_t first so a
// byte of 0x80 or more is not sign-extended into the high bits.
uint32_t be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint8_t(s[at + 3]);
}

// Width and height from the PNG header; the colour type must be 8-bit RGBA.
std::pair<uint32_t, uint32_t> png_size(const std::string& png) {
  // PNG layout: an 8-byte signature, the 4-byte chunk length, "IHDR" at offset 12, width at 16,
  // height at 20, then bit depth and colour type at 24 and 25.
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 6);  // RGBA
  return {be32(png, 16), be32(png, 20)};
}

// Ends in '}' so tests can cut that last character and append a "scale" key. Theme "7" comes back
// as emerald with themeIndex 6, so the answer's index counts from zero. The odd width of 801 shows
// how scaling rounds.
const std::string kRequest =
    R"({"texts":["春风十里","Art 2024"],"width":801,"height":400,"theme":"7","effect":"glitch"})";

}  // namespace

TEST(RenderCommands, ThemeAndEffectListsAreExact) {
  Driver d;
  // Ids 1 and 2 are what raw_answer uses below to pick each answer out of the run.
  auto run = d.run({request(1, "png_list_themes"), request(2, "png_list_effects")});
  std::string themes = "[";
  for (const char* row : kThemeList) themes += row;
  themes += "]";
  // The whole answer line is compared as text, not as parsed JSON, so key order and spacing in the
  // driver's output matter.
  EXPECT_EQ(run.raw_answer(1), R"({"id":1,"ok":true,"value":)" + themes + "}");
  EXPECT_EQ(run.raw_answer(2), std::string(R"({"id":2,"ok":true,"value":)") + kEffectList + "}");
}

TEST(RenderCommands, RenderAnswersAScaledPngAndTheFullSizeInfo) {
  Driver d;
  // The same request at scale 0.5: 801 × 0.5 = 400.5 comes back as 401 wide, and 400 × 0.5 = 200
  // high.
  const std::string half = kRequest.substr(0, kRequest.size() - 1) + R"(,"scale":0.5})";
  auto run = d.run(
      {request(1, "png_render", R"({"req":)" + half + "}"), request(2, "png_render", R"({"req":)" + kRequest + "}")});
  const Json& a = run.answer(1);
  ASSERT_EQ(a["ok"], true) << a.dump().substr(0, 300);
  EXPECT_EQ(png_size(png_of(a)), std::make_pair(401u, 200u));
  const Json& info = a["value"]["info"];
  // Everything but fontSize is fixed: fontSize is spliced in from the answer itself, so only its
  // presence and position are checked here. Width and height in info stay the full 801×400 even
  // though the picture is scaled.
  EXPECT_EQ(json::dump(info), R"({"theme":"emerald","themeIndex":6,"themeDesc":"翡翠绿（翠绿霓虹）","effect":"glitch",)"
                              R"("fontName":"NotoSansCJK-Bold.ttc","fontLocal":true,"fontSize":)" +
                                  json::dump(info["fontSize"]) +
                                  R"(,"width":801,"height":400,"sizeClamped":false,"bgWidth":0,"bgHeight":0})");
  // The preview's font size is the full-size one, rounded.
  EXPECT_NEAR(info["fontSize"].get<double>(), run.answer(2)["value"]["info"]["fontSize"].get<double>(), 2);
  // Without a scale the PNG has the requested size.
  EXPECT_EQ(png_size(png_of(run.answer(2))), std::make_pair(801u, 400u));
}

// png_save is given scale 0.3, yet both its info and its bytes must equal the unscaled render, and
// it must overwrite a file that already exists.
TEST(RenderCommands, SaveWritesTheFullSizeRenderWhateverTheScale) {
  Driver d;
  const std::string scaled = kRequest.substr(0, kRequest.size() - 1) + R"(,"scale":0.3})";
  const fs::path out = d.home() / "out.png";
  // old.png is created first so request 3 checks that a save replaces existing contents.
  d.home().write("old.png", "old contents");
  auto run =
      d.run({request(1, "png_save", R"({"req":)" + scaled + R"(,"path":)" + json::quote(out.string()) + "}"),
             request(2, "png_render", R"({"req":)" + kRequest + "}"),
             request(3, "png_save",
                     R"({"req":)" + kRequest + R"(,"path":)" + json::quote((d.home() / "old.png").string()) + "}")});
  const Json& saved = run.answer(1);
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  // png_save answers the same info object png_render puts under value.info.
  EXPECT_EQ(saved["value"], run.answer(2)["value"]["info"]);
  EXPECT_EQ(read_file(out), png_of(run.answer(2)));
  EXPECT_EQ(read_file(d.home() / "old.png"), png_of(run.answer(2)));
  // Nothing but the two files: the temporary file was renamed into place.
  size_t entries = 0;
  // Only .png entries are counted, since home may hold other files. A leftover file ending in .png
  // would make the count 3.
  for (const auto& e : fs::directory_iterator(d.home().path())) entries += e.path().extension() == ".png";
  EXPECT_EQ(entries, 2u);
}

TEST(RenderCommands, ErrorsAnswerTheirTexts) {
  Driver d;
  const std::string missing_dir = json::quote((d.home() / "no/such/dir/x.png").string());
  // One text is a space and the other is empty. Both render and save reject this, so texts count
  // only if they hold more than blanks.
  const std::string blank = R"({"texts":[" ",""],"width":100,"height":100})";
  auto run = d.run({
      request(1, "png_render", "{}"),
      request(2, "png_render", R"({"req":{"width":10,"height":10}})"),
      request(3, "png_render", R"({"req":"x"})"),
      request(4, "png_render", R"({"req":)" + blank + "}"),
      request(5, "png_save", R"({"req":{"texts":["a"],"width":10,"height":10}})"),
      request(6, "png_save", R"({"req":)" + kRequest + R"(,"path":)" + missing_dir + "}"),
      request(7, "png_render", R"({"req":{"texts":["a"],"width":30000,"height":30000}})"),
      request(8, "png_save", R"({"req":)" + blank + R"(,"path":)" + missing_dir + "}"),
      request(9, "png_render", R"({"req":{"texts":["a"],"width":10,"height":10,"theme":"89"}})"),
  });
  // Requests 1 to 3 fail while the args are parsed: no req, req without texts, and req that is not
  // an object.
  EXPECT_EQ(run.error_of(1),
            "invalid args `req` for command `png_render`: command png_render missing required key req");
  EXPECT_EQ(run.error_of(2), "invalid args `req` for command `png_render`: missing field `texts`");
  EXPECT_EQ(run.error_of(3),
            "invalid args `req` for command `png_render`: invalid type: string \"x\", expected struct RenderRequest");
  EXPECT_EQ(run.error_of(4), "请至少输入一行文字");
  EXPECT_EQ(run.error_of(5), "invalid args `path` for command `png_save`: command png_save missing required key path");
  // The parent directory does not exist and, as checked at the end, is not created.
  EXPECT_EQ(run.error_of(6), "写入文件失败: No such file or directory (os error 2)");
  // 30000 × 30000 = 900,000,000 pixels, past the 400,000,000 limit in the message.
  EXPECT_EQ(run.error_of(7), "画布过大: 30000×30000 超过 400000000 像素");
  // Blank texts with a bad path report the text error, so the texts are checked before anything is
  // written.
  EXPECT_EQ(run.error_of(8), "请至少输入一行文字");
  EXPECT_EQ(run.error_of(9), "主题编号 89 超出范围 1~88");
  // A failed save leaves no directories behind.
  EXPECT_FALSE(fs::exists(d.home() / "no"));
}

// png_save_bytes keeps what follows the last comma, drops blanks and '=' as the cases below show,
// decodes it, and writes the bytes.
TEST(RenderCommands, SaveBytesDecodesWhatFollowsTheLastComma) {
  Driver d;
  // The bytes of a small picture as the page holds it: a data URL, bare, and in lines of 76.
  std::string bytes;
  // 200 bytes, i*37+11 cut to a char, so many byte values occur. 200 = 66*3 + 2, so the last group
  // holds two bytes and takes one '='.
  for (int i = 0; i < 200; ++i) bytes += static_cast<char>(i * 37 + 11);
  const std::string b64 = [&] {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
      // Packs up to three bytes into 24 bits, with zeros for bytes past the end. Four 6-bit
      // indices are then read from the top down.
      uint32_t n = uint8_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) << 8 : 0) |
                   (i + 2 < bytes.size() ? uint8_t(bytes[i + 2]) : 0);
      out += abc[n >> 18 & 63];
      out += abc[n >> 12 & 63];
      // The third and fourth characters become '=' when their source byte is missing. 200 bytes
      // give 67 groups, or 268 characters.
      out += i + 1 < bytes.size() ? abc[n >> 6 & 63] : '=';
      out += i + 2 < bytes.size() ? abc[n & 63] : '=';
    }
    return out;
  }();
  std::string wrapped;
  // Lines of 76 with CRLF: 268 characters make three full lines and one of 40. Each line break
  // must be skipped when decoding.
  for (size_t i = 0; i < b64.size(); i += 76) wrapped += b64.substr(i, 76) + "\r\n";
  struct Case {
    std::string data;
    std::string written;  // empty: the error below
    std::string error;
  };
  // As these cases show, text before the last comma is ignored and spaces at either end are
  // trimmed. '=' and CR/LF are dropped wherever they are, so "QU=JD" decodes as "QUJD" and missing
  // padding is accepted. A leftover single character ("QUJDR"), an inner space, or '-' and '_'
  // fail. Nothing left after dropping gives the empty-data error.
  const Case cases[] = {
      {"data:image/png;base64," + b64, bytes, ""},
      {b64, bytes, ""},
      {wrapped, bytes, ""},
      {"abc,def,QUJD", "ABC", ""},
      {" QUJD= ", "ABC", ""},
      {"QU=JD", "ABC", ""},
      {"data:text/plain;base64,QQ", "A", ""},
      {"QUJDRA", "ABCD", ""},
      {"QUJDR", "", "图片数据解码失败"},
      {"QUJD R", "", "图片数据解码失败"},
      {"QUJD-_", "", "图片数据解码失败"},
      {"data:image/png;base64,", "", "图片数据为空"},
      {"abc,   ", "", "图片数据为空"},
      {"====", "", "图片数据为空"},
      {"=\r\n=", "", "图片数据为空"},
  };
  // One request per case, with id i+1 and its own output file out<i>.bin, so results can be
  // matched after the single run.
  std::vector<std::string> requests;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const fs::path out = d.home() / ("out" + std::to_string(i) + ".bin");
    requests.push_back(
        request(static_cast<int>(i + 1), "png_save_bytes",
                R"({"data":)" + json::quote(cases[i].data) + R"(,"path":)" + json::quote(out.string()) + "}"));
  }
  // Request 100 has no data and 101 points into a directory that does not exist; both use ids past
  // the cases.
  requests.push_back(request(100, "png_save_bytes", R"({"path":"x"})"));
  requests.push_back(request(101, "png_save_bytes",
                             R"({"data":"QUJD","path":)" + json::quote((d.home() / "none/x.png").string()) + "}"));
  auto run = d.run(requests);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const int id = static_cast<int>(i + 1);
    const fs::path out = d.home() / ("out" + std::to_string(i) + ".bin");
    // A good case answers a null value and the file holds exactly the decoded bytes. A failed case
    // must leave no file at all.
    if (cases[i].error.empty()) {
      EXPECT_EQ(run.raw_answer(id), "{\"id\":" + std::to_string(id) + R"(,"ok":true,"value":null})") << cases[i].data;
      EXPECT_EQ(read_file(out), cases[i].written) << cases[i].data;
    } else {
      EXPECT_EQ(run.error_of(id), cases[i].error) << cases[i].data;
      EXPECT_FALSE(fs::exists(out));
    }
  }
  EXPECT_EQ(run.error_of(100),
            "invalid args `data` for command `png_save_bytes`: command png_save_bytes missing required key data");
  EXPECT_EQ(run.error_of(101), "写入文件失败: No such file or directory (os error 2)");
}

// Saving to a FIFO, a link to a FIFO, or a directory must fail and leave them as they were. Links
// to regular files are written through to their targets.
TEST(RenderCommands, SavesReplaceOnlyRegularFilesAndWriteThroughLinks) {
  Driver d;
  // Opening a FIFO for writing with no reader waits, so the run is bounded in time in case a save
  // tries it.
  d.limit_time(60);
  TempDir t;
  ASSERT_EQ(::mkfifo((t / "pipe.png").c_str(), 0644), 0);
  fs::create_symlink(t / "pipe.png", t / "to-pipe.png");
  // t.write returns the path of the file it wrote, which becomes the link's target.
  fs::create_symlink(t.write("real.png", "old"), t / "link.png");
  fs::create_symlink(t.write("real2.png", "old"), t / "link2.png");
  fs::create_directories(t / "folder.png");
  auto save = [&](int id, const fs::path& path) {
    return request(
        id, "png_save",
        R"({"req":{"texts":["a"],"width":20,"height":10,"theme":"1"},"path":)" + json::quote(path.string()) + "}");
  };
  auto save_bytes = [&](int id, const fs::path& path) {
    return request(id, "png_save_bytes", R"({"data":"QUJD","path":)" + json::quote(path.string()) + "}");
  };
  // Ids 1 to 3 aim at the pipe (png_save, png_save_bytes, and png_save_bytes through a link), 4 at
  // a directory, and 5 and 6 at links to regular files.
  auto run = d.run({save(1, t / "pipe.png"), save_bytes(2, t / "pipe.png"), save_bytes(3, t / "to-pipe.png"),
                    save_bytes(4, t / "folder.png"), save_bytes(5, t / "link.png"), save(6, t / "link2.png")});
  EXPECT_EQ(run.exit_code, 0);
  // The same message comes back for both commands and for the link to the pipe, so the check looks
  // through links to what they point at.
  for (int id : {1, 2, 3}) EXPECT_EQ(run.error_of(id), "写入文件失败: 不是普通文件") << id;
  EXPECT_EQ(run.error_of(4), "写入文件失败: Is a directory (os error 21)");
  // symlink_status does not follow links, so this sees the pipe itself still in place.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(t / "pipe.png")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(t / "to-pipe.png")));
  // A linked file is written where it really is; the link stays a link.
  EXPECT_EQ(run.raw_answer(5), R"({"id":5,"ok":true,"value":null})");
  EXPECT_EQ(read_file(t / "real.png"), "ABC");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(t / "link.png")));
  EXPECT_EQ(run.answer(6)["ok"], true);
  // Bytes 1 to 3 of a PNG signature spell PNG, after the leading 0x89.
  EXPECT_EQ(read_file(t / "real2.png").substr(1, 3), "PNG");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(t / "link2.png")));
  // Seven entries: pipe, to-pipe, real, link, real2, link2 and folder. An eighth would be a
  // temporary file that was not renamed or removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 7) << "a temporary file stayed";
}

// Theme and effect are trimmed. An empty theme becomes "random" and an empty or absent effect
// becomes "auto". Other text is kept as is, even a '/', between the fixed prefix and ".png".
TEST(RenderCommands, SuggestNameUsesTheTrimmedThemeAndEffect) {
  struct Case {
    std::string theme_and_effect;
    std::string name;
  };
  const Case cases[] = {
      {R"("theme":" 7 ","effect":"")", "quilloxa_7_auto.png"},
      {R"("theme":"","effect":"")", "quilloxa_random_auto.png"},
      {R"("theme":"","effect":"neon")", "quilloxa_random_neon.png"},
      {R"("theme":"fire","effect":" 3d ")", "quilloxa_fire_3d.png"},
      {R"("theme":"a/b")", "quilloxa_a/b_auto.png"},
  };
  Driver d;
  std::vector<std::string> requests;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // texts is empty and the size is 1×1, which png_suggest_name accepts, since the name depends
    // only on theme and effect.
    requests.push_back(request(static_cast<int>(i + 1), "png_suggest_name",
                               R"({"req":{"texts":[],"width":1,"height":1,)" + cases[i].theme_and_effect + "}}"));
  }
  // Even though the name ignores texts, a req without them still fails while being parsed.
  requests.push_back(request(9, "png_suggest_name", R"({"req":{"width":1,"height":1}})"));
  auto run = d.run(requests);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const int id = static_cast<int>(i + 1);
    EXPECT_EQ(run.raw_answer(id), "{\"id\":" + std::to_string(id) + R"(,"ok":true,"value":")" + cases[i].name + "\"}");
  }
  EXPECT_EQ(run.error_of(9), "invalid args `req` for command `png_suggest_name`: missing field `texts`");
}
