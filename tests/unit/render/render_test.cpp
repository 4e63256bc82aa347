// The renderer: request checks and their texts, theme, effect and font resolution, the size
// search and layout, the info, and the PNG of a render.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "image/codecs.h"
#include "image/image.h"
#include "png/render.h"
#include "png/themes.h"
#include "render_fixtures.h"
#include "support/temp_dir.h"
#include "support/scoped_env.h"

namespace {

// A valid request: 400×200 canvas and theme "1", with everything else left at its defaults.
RenderRequest request(std::vector<std::string> texts, uint32_t w = 400, uint32_t h = 200) {
  RenderRequest r;
  r.texts = std::move(texts);
  r.width = w;
  r.height = h;
  r.theme = "1";
  return r;
}

std::string render_error(const RenderRequest& r) {
  auto out = render_art_text(r);
  // A request that unexpectedly renders yields "(rendered)", so the mismatch shows in the failure
  // message.
  return out ? "(rendered)" : out.error();
}

RenderInfo render_info(const RenderRequest& r) {
  auto out = render_art_text(r);
  EXPECT_TRUE(out.ok()) << out.error();
  // A failed render is reported, and a default info lets the test run on.
  return out ? out->info : RenderInfo{};
}

}  // namespace

TEST(Render, RequestErrorsAnswerTheirTexts) {
  struct Case {
    const char* what;
    RenderRequest req;
    std::string expected;
  };
  // Each case starts from a valid request and changes one thing, so only that change can cause the
  // error.
  auto with = [](auto change) {
    RenderRequest r = request({"文字"});
    change(r);
    return r;
  };
  // A zero width fails even with both background sides set. "00" parses as number 0 and "089" as
  // 89, both out of range. Signs alone, fractions, numbers past 64 bits and names in another case
  // are unknown themes. Effect and font texts appear trimmed in their messages. The size cap
  // applies to the scaled picture: 80004 × 0.25 = 20001 and 80000 × 0.25 = 20000, and 20001 ×
  // 20000 = 400,020,000 pixels is over the limit.
  const Case cases[] = {
      {"blank lines", request({"", "  \t", "\u3000"}), "请至少输入一行文字"},
      {"no lines", request({}), "请至少输入一行文字"},
      {"zero width", with([](RenderRequest& r) { r.width = 0, r.bgWidth = 100, r.bgHeight = 100; }),
       "画布宽高必须为正整数"},
      {"zero height", with([](RenderRequest& r) { r.height = 0; }), "画布宽高必须为正整数"},
      {"number 00", with([](RenderRequest& r) { r.theme = "00"; }), "主题编号 0 超出范围 1~88"},
      {"number 89", with([](RenderRequest& r) { r.theme = "89"; }), "主题编号 89 超出范围 1~88"},
      {"number 089", with([](RenderRequest& r) { r.theme = "089"; }), "主题编号 89 超出范围 1~88"},
      {"negative", with([](RenderRequest& r) { r.theme = "-1"; }), "未知主题: -1"},
      {"plus alone", with([](RenderRequest& r) { r.theme = "+"; }), "未知主题: +"},
      {"fraction", with([](RenderRequest& r) { r.theme = " 1.5 "; }), "未知主题: 1.5"},
      {"beyond 64 bits", with([](RenderRequest& r) { r.theme = "99999999999999999999"; }),
       "未知主题: 99999999999999999999"},
      {"name case", with([](RenderRequest& r) { r.theme = "Fire"; }), "未知主题: Fire"},
      {"effect case", with([](RenderRequest& r) { r.effect = " NEON "; }), "未知效果: NEON"},
      {"missing path", with([](RenderRequest& r) { r.font = "/no/such/font.ttf"; }),
       "字体文件不存在: /no/such/font.ttf"},
      {"unknown name", with([](RenderRequest& r) { r.font = " nosuchfont.ttf "; }), "未找到字体: nosuchfont.ttf"},
      {"too large", with([](RenderRequest& r) { r.width = 20001, r.height = 20000; }),
       "画布过大: 20001×20000 超过 400000000 像素"},
      {"too large at scale", with([](RenderRequest& r) { r.width = 80004, r.height = 80000, r.scale = 0.25; }),
       "画布过大: 20001×20000 超过 400000000 像素"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_error(c.req), c.expected) << c.what;
}

TEST(Render, ThemesResolveByNumberNameOrAtRandom) {
  struct Case {
    const char* theme;
    uint64_t index;
  };
  // Numbers count from 1, may carry a plus sign and surrounding spaces, so "+5" is index 4 and "
  // 88 " is 87. Names map to their own indices.
  for (const Case& c : {Case{"+5", 4}, Case{" 88 ", 87}, Case{"1", 0}, Case{"fire", 1}, Case{"darkshadow", 87}}) {
    RenderRequest r = request({"A"});
    r.theme = c.theme;
    const RenderInfo info = render_info(r);
    EXPECT_EQ(info.themeIndex, c.index) << c.theme;
    EXPECT_EQ(info.theme, theme_names()[c.index]);
    EXPECT_EQ(info.themeDesc, theme_desc(info.theme));
  }
  // A blank theme, or one that trims to "0", is picked at random, so only the range is checked.
  // "00" was rejected above.
  for (const char* random : {"", " 0 ", "\u3000"}) {
    RenderRequest r = request({"A"});
    r.theme = random;
    EXPECT_LT(render_info(r).themeIndex, kThemeCount);
  }
}

TEST(Render, EffectFollowsTheThemeWhenBlank) {
  RenderRequest r = request({"A"});
  r.theme = "fire";
  r.effect = "  ";
  // A blank effect takes the theme's own effect; a named one is trimmed and wins over the theme.
  EXPECT_EQ(render_info(r).effect, "fire");
  r.effect = " glitch ";
  EXPECT_EQ(render_info(r).effect, "glitch");
}

TEST(Render, BuiltInFontsByStyleWord) {
  for (const char* style : {"", "bold", " impact ", "normal"}) {
    RenderRequest r = request({"文字"});
    r.font = style;
    const RenderInfo info = render_info(r);
    // Blank, "bold" and " impact " all choose the bold built-in face; only "normal" chooses the
    // regular one.
    EXPECT_EQ(info.fontName, std::string(style) == "normal" ? "NotoSansCJK-Regular.ttc" : "NotoSansCJK-Bold.ttc");
    EXPECT_TRUE(info.fontLocal);
  }
}

TEST(Render, FontNamesAreSoughtInTheFontFolders) {
  TempDir home;
  // A scratch data folder with a fonts directory is made the data home, holding a copied face
  // under a file name.
  fs::create_directories(home / "data/fonts");
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", home / "data/fonts/simhei.ttf");
  ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
  // A table name and a file name both resolve to the copied file. fontLocal is false because it
  // was found in a font folder.
  for (const char* font : {"黑体", "simhei.ttf"}) {
    RenderRequest r = request({"A"});
    r.font = font;
    const RenderInfo info = render_info(r);
    EXPECT_EQ(info.fontName, "simhei.ttf") << font;
    EXPECT_FALSE(info.fontLocal);
  }
  RenderRequest r = request({"A"});
  r.font = (home / "data/fonts/simhei.ttf").string();
  EXPECT_EQ(render_info(r).fontName, "simhei.ttf");
  r.font = "宋体";  // a table font without its file: the installed face standing in for it
  const RenderInfo stand_in = render_info(r);
  EXPECT_EQ(stand_in.fontName, "NotoSerifCJK-Regular.ttc");
  EXPECT_FALSE(stand_in.fontLocal);
}

TEST(Render, BackgroundCapsTheCanvasOnlyWithBothSides) {
  RenderRequest r = request({"A"}, 1280, 720);
  // The background caps the width from 1280 to 1080. The height of 720 is already under 1920 and
  // stays; once one side is 0, nothing is capped.
  r.bgWidth = 1080;
  r.bgHeight = 1920;
  RenderInfo info = render_info(r);
  EXPECT_EQ(info.width, 1080u);
  EXPECT_EQ(info.height, 720u);
  EXPECT_TRUE(info.sizeClamped);
  EXPECT_EQ(info.bgWidth, 1080u);
  EXPECT_EQ(info.bgHeight, 1920u);
  r.bgHeight = 0;
  info = render_info(r);
  EXPECT_EQ(info.width, 1280u);
  EXPECT_FALSE(info.sizeClamped);
}

TEST(Render, ScaleSetsThePictureSizeWhileTheInfoKeepsTheCanvas) {
  struct Case {
    double scale;
    uint32_t w, h;
  };
  for (const Case& c :
       {Case{0.5, 401, 100}, Case{0, 801, 200}, Case{-1, 801, 200}, Case{2, 801, 200}, Case{0.001, 1, 1}}) {
    RenderRequest r = request({"A"}, 801, 200);
    r.scale = c.scale;
    auto out = render_art_text(r);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->width, c.w) << c.scale;
    EXPECT_EQ(out->height, c.h) << c.scale;
    EXPECT_EQ(out->pixels.size(), size_t{c.w} * c.h * 4);
    EXPECT_EQ(out->info.width, 801u);
  }
}

TEST(Render, FontSizeStartsAtTheCapAndShrinksToFit) {
  EXPECT_EQ(render_info(request({"A"}, 1000, 1000)).fontSize, 200);
  // A line far too long for a small canvas ends at size 6, centred with a negative x.
  EXPECT_EQ(render_info(request({std::string(60, 'W')}, 100, 100)).fontSize, 6);
  // The size is capped on the scaled canvas, and the info speaks of the full-size font.
  RenderRequest half = request({"A"}, 1000, 1000);
  half.scale = 0.5;
  // The 500-pixel scaled canvas caps at 200, which the info reports at full size as 400.
  EXPECT_EQ(render_info(half).fontSize, 400);
  // The widest line decides: at 84% of 1000 pixels two lines get the same size as the longer one alone.
  const double alone = render_info(request({"一二三四五六七八"}, 1000, 1000)).fontSize;
  EXPECT_EQ(render_info(request({"一二三", "一二三四五六七八"}, 1000, 1000)).fontSize, alone);
  EXPECT_LT(alone, 200);
}

TEST(Render, OutOfRangeRatiosTakeTheirDefaults) {
  const RenderRequest base = request({"文字", "Ab"});
  auto pixels = [](const RenderRequest& r) {
    auto out = render_art_text(r);
    EXPECT_TRUE(out.ok()) << out.error();
    return out ? out->pixels : ByteBuffer{};
  };
  const auto expected = pixels(base);
  // Text widths and top ratios outside their ranges fall back to defaults and give the base
  // picture's bytes; an in-range 0.9 must move the text.
  for (double tw : {0.05, 1.5}) {
    RenderRequest r = base;
    r.textWidth = tw;
    EXPECT_EQ(pixels(r), expected) << tw;
  }
  for (double tr : {-0.1, 1.2}) {
    RenderRequest r = base;
    r.topRatio = tr;
    EXPECT_EQ(pixels(r), expected) << tr;
  }
  RenderRequest lower = base;
  lower.topRatio = 0.9;
  EXPECT_NE(pixels(lower), expected);
}

TEST(Render, TrailingBlanksAreDroppedAndLeadingOnesKept) {
  // Trailing blank lines and trailing spaces are dropped, so the first render equals " ab", while
  // a leading space is kept and differs from "ab".
  auto a = render_art_text(request({" ab  ", "", "  "}));
  auto b = render_art_text(request({" ab"}));
  auto c = render_art_text(request({"ab"}));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->pixels, b->pixels);
  EXPECT_NE(a->pixels, c->pixels);
}

TEST(Render, SavedPngDecodesToTheRenderedPicture) {
  RenderRequest r = request({"水印文字", "Quick 123"}, 640, 360);
  r.theme = "glitchart";
  auto out = render_art_text(r);
  ASSERT_TRUE(out.ok()) << out.error();
  const ByteBuffer pixels = out->pixels;
  auto png = encode_png(out->pixels, out->width, out->height);
  ASSERT_TRUE(png.ok()) << png.error();
  TempDir dir;
  const fs::path file = dir.write("out.png", *png);
  auto decoded = load_image(file);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->width, 640u);
  EXPECT_EQ(decoded->height, 360u);
  EXPECT_EQ(decoded->type, PixelType::RGBA8);
  EXPECT_EQ(decoded->data, pixels);
  // Three bytes cannot fill a 1×1 RGBA picture, which needs four, so encoding fails with this
  // message.
  EXPECT_EQ(encode_png({1, 2, 3}, 1, 1).error(), "PNG 编码失败: canvas buffer size mismatch");
}

TEST(Render, EncodingARenderHandsItsMemoryToTheNextRenderCleared) {
  // The encoded render's bytes serve as layers of the next render of this thread: renders after
  // it must come out as before, whichever effect drew into those bytes.
  std::vector<ByteBuffer> first;
  for (const char* effect : {"glitch", "tube", "fire", "glitch"}) {
    RenderRequest r = request({"水印文字", "Quick 123"}, 640, 360);
    r.effect = effect;
    r.scale = 0.75;
    auto out = render_art_text(r);
    ASSERT_TRUE(out.ok()) << out.error();
    first.push_back(out->pixels);
    const ByteBuffer pixels = out->pixels;
    // The render output moves into the encoder, whose memory serves the next render's layers.
    auto png = encode_png(std::move(*out));
    ASSERT_TRUE(png.ok()) << png.error();
    Picture back;
    ASSERT_TRUE(
        decode_image(ImageFormat::Png, {reinterpret_cast<const uint8_t*>(png->data()), png->size()}, back).ok());
    EXPECT_EQ(back.data, pixels) << effect;
  }
  // The first and last glitch renders match, so bytes left by tube and fire do not reach the later
  // render.
  EXPECT_EQ(first[0], first[3]);
}

TEST(Render, InfoIsWrittenWithItsKeysInOrder) {
  RenderRequest r = request({"A"}, 1000, 1000);
  r.scale = 0.5;
  // Keys appear in a fixed order. fontSize is written with a decimal point, and at scale 0.5 the
  // info still gives size 400 and a 1000×1000 canvas.
  EXPECT_EQ(write_render_info(render_info(r)),
            R"({"theme":"cyberpunk","themeIndex":0,"themeDesc":"赛博朋克（青色霓虹）","effect":"neon",)"
            R"("fontName":"NotoSansCJK-Bold.ttc","fontLocal":true,"fontSize":400.0,"width":1000,"height":1000,)"
            R"("sizeClamped":false,"bgWidth":0,"bgHeight":0})");
}

// Every effect with its first theme, at the page's default canvas, kept for a person to look at.
TEST(Render, SamplesOfEveryEffect) {
  const fs::path dir = test_output_dir();
  for (const char* effect :
       {"neon", "tube", "3d", "shadow", "pop", "rainbow", "wave", "fire", "glitch", "gradient", "stripe"}) {
    RenderRequest r = request({"春风十里", "不如你 Art 2024"}, 1200, 600);
    r.effect = effect;
    // Picks the first theme whose own effect is this one. If none matches, theme "1" from request
    // stays.
    for (size_t i = 0; i < kThemeCount; ++i) {
      if (theme_auto_effect(theme_names()[i]) == effect) {
        r.theme = std::to_string(i + 1);
        break;
      }
    }
    r.scale = 0.75;
    auto out = render_art_text(r);
    ASSERT_TRUE(out.ok()) << out.error();
    // 1200 × 0.75 = 900.
    EXPECT_EQ(out->width, 900u);
    auto png = encode_png(std::move(out->pixels), out->width, out->height);
    ASSERT_TRUE(png.ok());
    TempDir scratch;
    // The PNG is written to a scratch folder, then copied into the output folder over any earlier
    // sample.
    fs::copy_file(scratch.write("x.png", *png), dir / (std::string("effect-") + effect + ".png"),
                  fs::copy_options::overwrite_existing);
  }
}
