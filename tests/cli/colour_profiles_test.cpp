// Photos stored in Display P3 or Adobe RGB with their profile, as phones and cameras write them,
// through every batch path and container: each lands where its sRGB twin lands, as a
// colour-managed viewer shows it; pictures with an sRGB profile or none come out as before; and
// the other tasks and the previews show the colours too.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numeric>

#include "image/codecs.h"
#include "image/convert.h"
#include "image/image.h"
#include "support/driver_client.h"

#include "support/folders.h"
#include "support/icc_files.h"
#include "support/pictures.h"
#include "task_records.h"
#include "util/base64.h"

namespace {

constexpr uint32_t kWidth = 320, kHeight = 240;

// A saturated scene as stored in a wide space: hues across, from pale to full colour down, light
// and shade in soft waves (smooth, as a photo's colours are; a photo's grain is the codecs' work,
// not the colours').
Picture scene(PixelType type) {
  Picture p = make_picture(kWidth, kHeight, type);
  const int channels = channels_of(type);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const double hue = 6.0 * x / kWidth, saturation = 0.35 + 0.65 * y / kHeight;
      const double value = 0.55 + 0.35 * std::sin(x / 26.0) * std::cos(y / 34.0);
      double rgb[3];
      for (int ch = 0; ch < 3; ++ch) {
        // The usual hue hexagon: each channel full, falling, empty or rising across the hues.
        const double k = std::fmod(hue + 4 - 2 * ch, 6.0);
        const double level = std::clamp(std::min(k, 4 - k), 0.0, 1.0);
        rgb[ch] = value * (1 - saturation * (1 - level));
      }
      for (int ch = 0; ch < channels; ++ch) {
        const double v = ch < 3 ? rgb[ch] : 1.0;
        if (bytes_per_sample(type) == 1) p.row(y)[x * channels + ch] = static_cast<uint8_t>(std::lround(v * 255));
        else reinterpret_cast<uint16_t*>(p.row(y))[x * channels + ch] = static_cast<uint16_t>(std::lround(v * 65535));
      }
    }
  }
  return p;
}

struct Container {
  const char* name;  // the stem and extension of its file
  ImageFormat format;
  PixelType type;
};
// Each container, 8 and 16 bits, with and without alpha.
const Container kContainers[] = {
    {"a.jpg", ImageFormat::Jpeg, PixelType::RGB8},   {"b.png", ImageFormat::Png, PixelType::RGBA16},
    {"c.tif", ImageFormat::Tiff, PixelType::RGB8},   {"d.tif", ImageFormat::Tiff, PixelType::RGBA16},
    {"e.webp", ImageFormat::Webp, PixelType::RGBA8},
};

const char* space_name(Space s) { return s == Space::DisplayP3 ? "p3" : s == Space::AdobeRgb ? "adobe" : "srgb"; }

// Into `dir`, for each space and container: "{space}_{name}", the scene stored in that space with
// its profile, and "{space}_twin_{name}", the same scene stored as sRGB without one.
void write_photos(const TempDir& dir) {
  for (const Container& c : kContainers) {
    for (Space space : {Space::DisplayP3, Space::AdobeRgb}) {
      const Picture wide = scene(c.type);
      const std::string prefix = std::string(space_name(space)) + "_";
      dir.write(prefix + c.name, file_with_profile(c.format, wide, profile_of(space)));
      dir.write(prefix + "twin_" + c.name, file_with_profile(c.format, to_srgb(wide, space), {}));
    }
  }
}

// A saved picture as 8-bit RGB.
Picture rgb_of(const fs::path& file) {
  Picture pic = load_picture(file);
  return pic.type == PixelType::RGB8 || pic.empty() ? pic : convert_picture(pic, PixelType::RGB8);
}

// One batch path: the task, its record for the source folder and save folder, and where the
// output of a source file lands.
struct BatchPath {
  const char* name;
  const char* cmd;
  std::function<Json(const fs::path& src, const fs::path& save)> args;
  std::function<fs::path(const fs::path& src, const fs::path& save, const std::string& file)> output;
};

std::string stem_of(const std::string& file) { return fs::path(file).stem().string(); }

std::vector<BatchPath> batch_paths() {
  const auto same_name = [](const fs::path&, const fs::path& save, const std::string& f) { return save / f; };
  const auto in_place = [](const fs::path& src, const fs::path&, const std::string& f) { return src / f; };
  const auto as_jpeg = [](const fs::path&, const fs::path& save, const std::string& f) {
    return save / (stem_of(f) + ".jpg");
  };
  const auto strip = [](bool overwrite) {
    return [overwrite](const fs::path& src, const fs::path& save) {
      return Json{{"srcDir", p(src)},
                  {"saveDir", overwrite ? "" : p(save)},
                  {"recursive", false},
                  {"overwrite", overwrite},
                  {"quality", 95}};
    };
  };
  const auto resize = [](uint32_t w, uint32_t h) {
    return [w, h](const fs::path& src, const fs::path& save) {
      return Json{{"srcDir", p(src)}, {"saveDir", p(save)}, {"width", w}, {"height", h}, {"quality", 95}};
    };
  };
  return {
      {"综合处理 into a folder", "task_process_all",
       [](const fs::path& src, const fs::path& save) {
         return process_all_args(src, save, Json{{"mirrorX", true}, {"quality", 95}});
       },
       same_name},
      {"综合处理 over the source", "task_process_all",
       [](const fs::path& src, const fs::path&) {
         return process_all_args(src, "", Json{{"mirrorX", true}, {"overwrite", true}, {"quality", 95}});
       },
       in_place},
      {"信息抹除 into a folder", "task_strip", strip(false), as_jpeg},
      {"信息抹除 over the source", "task_strip", strip(true), in_place},
      {"图片修复", "task_repair",
       [](const fs::path& src, const fs::path&) {
         return Json{{"srcDir", p(src)}, {"recursive", false}};
       },
       in_place},
      // Resized as a 4:2:0 JPEG is decoded, and from a JPEG decoded at half its size.
      {"分辨率调整 to 240x180", "task_resize", resize(240, 180), as_jpeg},
      {"分辨率调整 to 80x60", "task_resize", resize(80, 60), as_jpeg},
  };
}

DriverRun run_batch(const BatchPath& path, const fs::path& src, const fs::path& save) {
  Json call{{"taskId", "t"}, {"args", path.args(src, save)}};
  return Driver().run({request(1, path.cmd, json::dump(call))});
}

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); }
double p95(const std::vector<double>& sorted) { return sorted[sorted.size() * 95 / 100]; }

}  // namespace

TEST(ColourProfiles, AWideGamutPhotoLandsWhereItsSrgbTwinDoesThroughEveryBatchPath) {
  for (const BatchPath& path : batch_paths()) {
    TempDir src, save;
    write_photos(src);
    DriverRun run = run_batch(path, src.path(), save.path());
    ASSERT_TRUE(run.task_ok()) << path.name << "\n" << run.log_text();
    for (const Container& c : kContainers) {
      for (Space space : {Space::DisplayP3, Space::AdobeRgb}) {
        const std::string wide = std::string(space_name(space)) + "_" + c.name;
        const std::string twin = std::string(space_name(space)) + "_twin_" + c.name;
        const Picture got = rgb_of(path.output(src.path(), save.path(), wide));
        const Picture want = rgb_of(path.output(src.path(), save.path(), twin));
        ASSERT_FALSE(got.empty() || want.empty()) << path.name << " " << wide;
        ASSERT_EQ(got.width, want.width);
        const std::vector<double> de = delta_e(got, want);
        EXPECT_LE(mean(de), 0.6) << path.name << " " << wide << ": p95 " << p95(de);
        EXPECT_LE(p95(de), 1.5) << path.name << " " << wide << ": mean " << mean(de);
      }
    }
  }
}

TEST(ColourProfiles, APhotoWithAnSrgbProfileComesOutAsTheSamePhotoWithoutOne) {
  for (const BatchPath& path : batch_paths()) {
    TempDir src, save;
    for (const Container& c : kContainers) {
      const Picture photo = scene(c.type);
      src.write("plain_" + std::string(c.name), file_with_profile(c.format, photo, {}));
      src.write("tagged_" + std::string(c.name), file_with_profile(c.format, photo, sampled_srgb_profile()));
    }
    DriverRun run = run_batch(path, src.path(), save.path());
    ASSERT_TRUE(run.task_ok()) << path.name << "\n" << run.log_text();
    for (const Container& c : kContainers) {
      EXPECT_EQ(read_file(path.output(src.path(), save.path(), "tagged_" + std::string(c.name))),
                read_file(path.output(src.path(), save.path(), "plain_" + std::string(c.name))))
          << path.name << " " << c.name;
    }
  }
}

TEST(ColourProfiles, CollagesCoversAndPreviewsShowTheColoursTheUserSees) {
  // Display P3's red as stored: sRGB's full red.
  Picture red = make_picture(64, 48, PixelType::RGB8);
  for (size_t i = 0; i < red.data.size(); i += 3) red.data[i] = 238, red.data[i + 1] = 28, red.data[i + 2] = 30;
  TempDir bases, titles, save_collage, save_cover;
  bases.write("red.jpg", file_with_profile(ImageFormat::Jpeg, red, profile_of(Space::DisplayP3)));

  DriverRun collage = Driver().run_task("task_collage", "rule-collage",
                                        collage_args(bases.path(), save_collage.path(), Json{{"preview", true}}));
  ASSERT_TRUE(collage.task_ok()) << collage.log_text();
  EXPECT_TRUE(near(colour_at(rgb_of(save_collage / "1.jpg"), 20, 20), kRed, 6))
      << "collage: " << testing::PrintToString(colour_at(rgb_of(save_collage / "1.jpg"), 20, 20));
  const std::vector<Json> previews = collage.events("preview");
  ASSERT_FALSE(previews.empty());
  const std::string url = previews[0]["dataUrl"];
  auto preview = base64_decode(url.substr(url.find(',') + 1));
  ASSERT_TRUE(preview.has_value());
  save_collage.write("preview.jpg", *preview);
  EXPECT_TRUE(near(colour_at(rgb_of(save_collage / "preview.jpg"), 20, 20), kRed, 6)) << "preview";

  // The cover's background is read as the encoder follows the decoder, row by row.
  const Json cover =
      cover_text_record(bases.path(), save_cover.path(), Json{{"txtPath", p(titles.write("t.txt", "封面"))}});
  DriverRun covered = Driver().run_task("task_cover_text", "cover-text", cover);
  ASSERT_TRUE(covered.task_ok()) << covered.log_text();
  const auto made = files_in(save_cover.path());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(near(colour_at(rgb_of(save_cover / *made.begin()), 2, 2), kRed, 6)) << "cover";
}
