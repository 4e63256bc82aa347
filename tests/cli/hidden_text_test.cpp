// The hidden-text generator through the real driver: replies, file names, and pixel values
// that the rules fix exactly.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "image/codecs.h"
#include "support/driver_client.h"

namespace {

// The free font that driver_with_font copies under 黑体's Windows file name, so every test here
// draws with one known face.
const fs::path kFreeFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// A full block: its glyph covers the middle of the default 480 x 280 picture at size 200.
const std::string kBlock = "\u2588";

// An 8-bit grey picture as the tests read it: one byte per pixel, rows stored top to bottom with
// no padding between them.
struct Grey {
  uint32_t width = 0, height = 0;
  ByteBuffer px;
  // The pixel at column x of row y sits at y * width + x; y is widened to size_t before the
  // multiply, and callers keep x below width and y below height.
  int at(uint32_t x, uint32_t y) const { return px[static_cast<size_t>(y) * width + x]; }
};

// Decodes standard base64 by feeding 6 bits per alphabet character into an accumulator and taking
// out a byte whenever at least 8 bits are waiting; for example two characters give 12 bits, one
// byte is emitted and 4 bits wait for the next character.
std::string base64_decode(std::string_view s) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    // Anything outside the alphabet, including '=' padding and line breaks, maps to -1 and is
    // skipped below, so padding needs no special case.
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : s) {
    int v = value(c);
    if (v < 0) continue;
    bits = bits << 6 | static_cast<uint32_t>(v);
    count += 6;
    // count is below 8 after each byte is taken, so at most 13 bits are pending and the high bits
    // the shift pushes out of `bits` are never read.
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

const std::string kPrefix = "data:image/png;base64,";

// Reads the reply's dataUrl, checks that it starts with the PNG data-URL prefix, and returns the
// raw PNG bytes that follow it.
std::string png_of(const Json& reply) {
  const std::string url = reply["dataUrl"];
  EXPECT_EQ(url.rfind(kPrefix, 0), 0u);
  return base64_decode(std::string_view(url).substr(kPrefix.size()));
}

// The PNG must be stored as 8-bit grey.
Grey decode(const std::string& png) {
  Grey g;
  Picture p;
  const auto* bytes = reinterpret_cast<const uint8_t*>(png.data());
  // A PNG that fails to decode records a failure and yields an empty Grey, so the callers' size
  // assertions then stop the test.
  if (auto s = decode_image(ImageFormat::Png, ByteSpan(bytes, png.size()), p); !s) {
    ADD_FAILURE() << s.error();
    return g;
  }
  EXPECT_EQ(p.type, PixelType::L8);
  g.width = p.width;
  g.height = p.height;
  // Pixels are copied only for L8, so any other stored type also leaves px empty and fails the
  // size checks.
  if (p.type == PixelType::L8) g.px = p.data;
  return g;
}

// A driver whose fixed font folder holds a free font under the file name of 黑体.
Driver driver_with_font() {
  Driver d;
  fs::create_directories(d.home() / "data" / "fonts");
  // With this file in place, 黑体, which the default-font test shows is the default, draws with this
  // free face instead of whatever the machine has installed.
  fs::copy_file(kFreeFont, d.home() / "data" / "fonts" / "simhei.ttf");
  return d;
}

// Builds one gen_hidden_text request line, with the arguments nested under "args".
std::string gen(int id, const Json& args) { return request(id, "gen_hidden_text", json::dump(Json{{"args", args}})); }

// The base arguments for the pixel tests: a full-block glyph at size 200 and no feather; keys in
// extra replace or add to these.
Json block(Json extra = Json::object()) {
  Json a = {{"text", kBlock}, {"sizeMode", "custom"}, {"fontSize", 200}, {"feather", 0}};
  for (const auto& [k, v] : extra.items()) a[k] = v;
  return a;
}

// Runs the requests and gives each reply's value (failing the test for an error).
std::vector<Json> values(const Driver& d, const std::vector<Json>& args) {
  std::vector<std::string> lines;
  // Request ids start at 1, so the reply to args[i] is answer i + 1 and out keeps the order of
  // args.
  for (size_t i = 0; i < args.size(); ++i) lines.push_back(gen(int(i) + 1, args[i]));
  DriverRun run = d.run(lines);
  std::vector<Json> out;
  for (size_t i = 0; i < args.size(); ++i) {
    const Json& a = run.answer(int(i) + 1);
    EXPECT_EQ(a["ok"], true) << a.dump();
    // An error reply has no value, so null is stored in its place and the failure shows through
    // the EXPECT above.
    out.push_back(a.value("value", Json()));
  }
  return out;
}

std::string error_of(const Driver& d, const std::string& args_json) {
  // call sends a single request with id 1, which is why answer(1) is read.
  const DriverRun run = d.call("gen_hidden_text", args_json);
  const Json& a = run.answer(1);
  EXPECT_EQ(a["ok"], false);
  return a.value("error", "");
}

}  // namespace

TEST(HiddenText, ReplyKeysInOrderSizesClampedAndSchemeAsRequested) {
  Driver d = driver_with_font();
  // Width 10 lies below the allowed range and height 9000 above it; the expected 32 and 4000 show
  // both ends of the clamp. The second request leaves the size unset to show the 480 x 280
  // default.
  auto v = values(d, {{{"text", "ab"}, {"width", 10}, {"height", 9000}}, {{"text", "ab"}, {"scheme", "foo"}}});
  std::vector<std::string> keys;
  for (const auto& [k, _] : v[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"dataUrl", "path", "width", "height", "scheme"}));
  EXPECT_EQ(v[0]["path"], "");
  EXPECT_EQ(v[0]["width"], 32);
  EXPECT_EQ(v[0]["height"], 4000);
  EXPECT_EQ(v[0]["scheme"], "checker_tone");
  Grey g = decode(png_of(v[0]));
  EXPECT_EQ(g.width, 32u);
  EXPECT_EQ(g.height, 4000u);
  // An unknown scheme is echoed back unchanged even though it draws as checker_tone (see
  // SameFallbacksGiveTheSamePicture).
  EXPECT_EQ(v[1]["scheme"], "foo");
  EXPECT_EQ(v[1]["width"], 480);
  EXPECT_EQ(v[1]["height"], 280);
}

TEST(HiddenText, TheDefaultFontDrawsOnDebianFontsAndWithoutAnyChineseFont) {
  // The same six requests run once with the installed Chinese fonts and once with them hidden;
  // only the serif comparison flips between the two.
  for (bool chinese_fonts : {true, false}) {
    SCOPED_TRACE(chinese_fonts ? "Debian fonts" : "no Chinese font");
    Driver d;  // no Windows file in the fixed font folder
    if (!chinese_fonts) d.hide_chinese_fonts();
    auto v = values(d, {{{"text", "秘密"}},
                        {{"text", "秘密"}, {"font", "黑体"}},
                        {{"text", "文字"}},
                        {{"text", "秘密"}, {"font", "微软雅黑"}},
                        {{"text", "秘密"}, {"font", "宋体"}},
                        {{"text", "秘密"}, {"bold", true}}});
    EXPECT_EQ(v[0]["dataUrl"], v[1]["dataUrl"]) << "the default font is 黑体";
    EXPECT_NE(v[0]["dataUrl"], v[2]["dataUrl"]) << "the characters are drawn, not missing-glyph boxes";
    EXPECT_EQ(v[0]["dataUrl"], v[3]["dataUrl"]) << "both sans names take the same face";
    EXPECT_EQ(v[0]["dataUrl"] != v[4]["dataUrl"], chinese_fonts) << "a serif face only where one is installed";
    EXPECT_NE(v[0]["dataUrl"], v[5]["dataUrl"]) << "bold takes the bold face";
  }
}

TEST(HiddenText, Refusals) {
  Driver d = driver_with_font();
  // Text made only of spaces, line breaks, a tab and an ideographic space (U+3000) counts as
  // empty.
  EXPECT_EQ(error_of(d, R"({"args":{"text":" \n\t\n\u3000"}})"), "隐藏内容不能为空");
  EXPECT_EQ(error_of(d, R"({"args":{"scheme":"dots_tone"}})"),
            "invalid args `args` for command `gen_hidden_text`: missing field `text`");
  // An array is rejected against the struct's field count, while the empty object below fails
  // earlier because the args key itself is missing.
  EXPECT_EQ(error_of(d, R"({"args":[]})"),
            "invalid args `args` for command `gen_hidden_text`: invalid length 0, expected struct HiddenTextArgs "
            "with 15 elements");
  EXPECT_EQ(error_of(d, R"({})"),
            "invalid args `args` for command `gen_hidden_text`: command gen_hidden_text "
            "missing required key args");
}

TEST(HiddenText, ToneValuesOnAndOffTheText) {
  Driver d = driver_with_font();
  // (240, 140) lies in the block on an "on" checker cell; (245, 140) on an "off" cell; (0, 0)
  // is an "on" cell outside the text.
  struct Case {
    Json extra;
    int on_text, off_cell, outside;
  };
  const std::vector<Case> cases = {
      {Json::object(), 156, 235, 235},  // 235 - 78.0000011..., truncated
      {{{"depth", "light"}}, 111, 25, 25},
      {{{"depth", "DARK"}}, 156, 235, 235},
      {{{"visible", 1.3}}, 78, 235, 235},                       // twice the contrast
      {{{"visible", 0}}, 156, 235, 235},                        // 0 counts as 0.65
      {{{"scheme", "grid_shift"}, {"twist", 0}}, 40, 40, 40},   // bare grid (row 28 even), no text
      {{{"scheme", "brick_shift"}, {"twist", 1}}, 40, 40, 40},  // cell 6: shifted onto "on" cells
  };
  // All cases go into one driver run; values keeps them in order, so v[i] is the reply to
  // cases[i].
  std::vector<Json> args;
  for (const Case& c : cases) args.push_back(block(c.extra));
  auto v = values(d, args);
  for (size_t i = 0; i < cases.size(); ++i) {
    Grey g = decode(png_of(v[i]));
    ASSERT_EQ(g.px.size(), 480u * 280u);
    // Each case is read at the three points named above: on the text, on an off cell, and outside
    // the text.
    EXPECT_EQ(g.at(240, 140), cases[i].on_text) << cases[i].extra.dump();
    EXPECT_EQ(g.at(245, 140), cases[i].off_cell) << cases[i].extra.dump();
    EXPECT_EQ(g.at(0, 0), cases[i].outside) << cases[i].extra.dump();
  }
}

TEST(HiddenText, BarePatternMatchesItsCellsOverTheWholePicture) {
  Driver d = driver_with_font();
  // With twist 0 the shift mechanism shows the grid alone: on when the column or the row is even.
  auto v = values(d, {block({{"scheme", "grid_shift"}, {"twist", 0}, {"width", 97}, {"height", 61}}),
                      block({{"scheme", "grid_shift"}, {"twist", 0}, {"width", 97}, {"height", 61}, {"cell", 2.5}}),
                      block({{"scheme", "grid_shift"}, {"twist", 0}, {"width", 97}, {"height", 61}, {"cell", 1.5}})});
  // Only the first two replies are checked pixel by pixel; the third (cell 1.5) is compared as a
  // whole at the end.
  for (double cell : {5.0, 2.5}) {
    Grey g = decode(png_of(v[cell == 5.0 ? 0 : 1]));
    ASSERT_EQ(g.px.size(), 97u * 61u);
    int wrong = 0;
    for (uint32_t y = 0; y < g.height; ++y) {
      for (uint32_t x = 0; x < g.width; ++x) {
        // x / cell is a double division, so with cell 2.5 the pixel x = 7 lies in column 2 (7 /
        // 2.5 = 2.8), an even column, and must be 40.
        const int col = int(x / cell), row = int(y / cell);
        wrong += g.at(x, y) != ((col % 2 == 0 || row % 2 == 0) ? 40 : 235);
      }
    }
    EXPECT_EQ(wrong, 0) << "cell " << cell;
  }
  // A cell of 1.5 falls back to the scheme's cell of 5, so its picture matches the first request
  // byte for byte.
  EXPECT_EQ(v[2]["dataUrl"], v[0]["dataUrl"]) << "a cell below 2 takes the preset's";
}

TEST(HiddenText, DensityIsRepeatableAndNeverLightsOffCells) {
  Driver d = driver_with_font();
  // Two identical requests must give identical pictures, so which on-cells light depends on the
  // arguments alone.
  auto v = values(d, {block({{"scheme", "lines_dens"}}), block({{"scheme", "lines_dens"}})});
  EXPECT_EQ(v[0]["dataUrl"], v[1]["dataUrl"]);
  Grey g = decode(png_of(v[0]));
  ASSERT_EQ(g.px.size(), 480u * 280u);
  int off_lit = 0, outside_on = 0, outside_off = 0;
  for (uint32_t y = 0; y < g.height; ++y) {
    for (uint32_t x = 0; x < g.width; ++x) {
      // Columns come in 4-pixel stripes; x = 5 gives 5 / 4 = 1, an odd stripe, which must stay at
      // the background 235 everywhere. On-stripes in the top 40 rows, above the text, are counted
      // as lit (40) or unlit.
      if ((x / 4) % 2 == 1) off_lit += g.at(x, y) != 235;
      else if (y < 40) (g.at(x, y) == 40 ? outside_on : outside_off) += 1;
    }
  }
  EXPECT_EQ(off_lit, 0);
  // Outside the text an "on" cell lights with probability 1 - visible.
  EXPECT_GT(outside_on, 0);
  // Both counts being positive shows the lighting there is partial, and more unlit than lit shows
  // its chance is below one half.
  EXPECT_GT(outside_off, outside_on);
  EXPECT_EQ(g.at(240, 140), 40) << "full text lights every on-cell pixel";
}

TEST(HiddenText, SameFallbacksGiveTheSamePicture) {
  Driver d = driver_with_font();
  auto v = values(d, {
                         block(),                                                     // 0
                         block({{"scheme", "foo"}}),                                  // 1
                         {{"text", "ab"}, {"sizeMode", "auto"}, {"fontSize", 30}},    // 2
                         {{"text", "ab"}, {"sizeMode", "Custom"}, {"fontSize", 30}},  // 3
                         block({{"fontSize", 2}}),                                    // 4
                         block({{"fontSize", 6}}),                                    // 5
                         block({{"feather", 0.9}}),                                   // 6
                         block({{"feather", 2}}),                                     // 7
                         block({{"feather", 2.5}}),                                   // 8
                     });
  EXPECT_EQ(v[1]["dataUrl"], v[0]["dataUrl"]) << "an unknown scheme draws checker_tone";
  EXPECT_EQ(v[3]["dataUrl"], v[2]["dataUrl"]) << "only exactly \"custom\" takes the font size";
  EXPECT_EQ(v[4]["dataUrl"], v[5]["dataUrl"]) << "the size is at least 6";
  EXPECT_EQ(v[6]["dataUrl"], v[0]["dataUrl"]) << "a feather below 1 does not blur";
  EXPECT_EQ(v[8]["dataUrl"], v[7]["dataUrl"]) << "whole pixels of the feather count";
  EXPECT_NE(v[7]["dataUrl"], v[0]["dataUrl"]);
}

TEST(HiddenText, AFeatherWiderThanThePictureAveragesEverythingAndEnds) {
  Driver d = driver_with_font();
  // A huge feather, one as wide as the picture, and one near the int limit all give the same
  // picture, so the blur width is capped and the run still ends.
  auto v = values(d, {block({{"feather", 1e300}}), block({{"feather", 480}}), block({{"feather", 2000000000}})});
  EXPECT_EQ(v[0]["dataUrl"], v[1]["dataUrl"]);
  EXPECT_EQ(v[2]["dataUrl"], v[1]["dataUrl"]);
  // Whole rows, then whole columns: one mask value everywhere, so every "on" cell has one grey.
  Grey g = decode(png_of(v[0]));
  ASSERT_EQ(g.px.size(), 480u * 280u);
  std::set<int> on_values, off_values;
  for (uint32_t y = 0; y < g.height; ++y) {
    // Cells are 5 pixels and alternate like a checkerboard: (x / 5 + y / 5) even is an on cell, so
    // (7, 3), in cell (1, 0), is an off cell.
    for (uint32_t x = 0; x < g.width; ++x) ((x / 5 + y / 5) % 2 == 0 ? on_values : off_values).insert(g.at(x, y));
  }
  EXPECT_EQ(off_values, std::set<int>{235});
  ASSERT_EQ(on_values.size(), 1u);
  // The single on-cell grey is darker than the background, so some of the text survives the
  // averaging.
  EXPECT_LT(*on_values.begin(), 235);
}

TEST(HiddenText, SavesUnderATimeStampedNameDirectlyInTheFolder) {
  Driver d = driver_with_font();
  const fs::path folder = d.home() / "out" / "deep";
  // Four requests: a folder padded with spaces (trimmed), the same folder again, a scheme holding
  // path characters, and a blank folder, which means no save.
  auto v = values(d, {block({{"saveDir", "  " + folder.string() + " "}}), block({{"saveDir", folder.string()}}),
                      block({{"saveDir", folder.string()}, {"scheme", "../x/y:z"}}), block({{"saveDir", " \t "}})});
  // A save in the same second as an earlier one gets the （1） suffix before the extension.
  const std::regex stamped(R"(hidden_checker_tone_\d{8}_\d{6}(（1）)?\.png)");
  std::set<std::string> names;
  // The first two saves must land directly in the trimmed folder, carry a stamped name, and hold
  // exactly the PNG bytes sent back in the reply.
  for (int i = 0; i < 2; ++i) {
    const fs::path path = v[i]["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), folder);
    EXPECT_TRUE(std::regex_match(path.filename().string(), stamped)) << path;
    EXPECT_EQ(read_file(path), png_of(v[i]));
    names.insert(path.filename().string());
  }
  EXPECT_EQ(names.size(), 2u) << "a second save in the same second gets its own name";
  const fs::path odd = v[2]["path"].get<std::string>();
  EXPECT_EQ(odd.parent_path(), folder);
  // In the file name the scheme's slashes and colon become spaces while the dots stay, so the file
  // stays in the folder; the reply still reports the scheme as given.
  EXPECT_TRUE(std::regex_match(odd.filename().string(), std::regex(R"(hidden_\.\. x y z_\d{8}_\d{6}\.png)"))) << odd;
  EXPECT_EQ(v[2]["scheme"], "../x/y:z");
  // A save folder of only whitespace saves nothing and reports an empty path.
  EXPECT_EQ(v[3]["path"], "");
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(folder)) entries += e.path().extension() == ".png";
  EXPECT_EQ(entries, 3u);
  // Counting every entry, not only PNGs, checks that no temporary file was left beside the three
  // saves.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3) << "no temporary left";

  // "taken" is a regular file, so creating taken/sub fails with ENOTDIR (os error 20) and that
  // error is passed back in the reply.
  d.home().write("taken", "x");
  Json inside_file = Json::object();
  inside_file["args"] = {{"text", "a"}, {"saveDir", (d.home() / "taken" / "sub").string()}};
  EXPECT_EQ(error_of(d, json::dump(inside_file)), "创建目录失败：Not a directory (os error 20)");
}
