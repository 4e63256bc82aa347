// How the cover and composition tasks name, save and move their outputs, through the real
// driver: an entry at a fixed name that is not a regular file, two runs writing into one folder
// at once, a move across file systems killed mid-copy, and titles long in bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <set>
#include <thread>

#include "image/image.h"
#include "support/driver_client.h"
#include "support/folders.h"
#include "support/tiny_png.h"
#include "task_records.h"

namespace {

// A w x h picture of one grey level, saved by its extension.
fs::path picture(const fs::path& path, uint32_t w, uint32_t h, uint8_t level) {
  Picture pic = make_picture(w, h, PixelType::RGB8);
  std::fill(pic.data.begin(), pic.data.end(), level);
  fs::create_directories(path.parent_path());
  Status s = save_image(pic, path, 90);
  EXPECT_TRUE(s.ok()) << s.error();
  return path;
}

DriverRun task(const std::string& cmd, const Json& args) {
  return Driver().run({request(1, cmd, json::dump(Json{{"taskId", cmd}, {"args", args}}))});
}

Json with(Json a, const Json& changes) {
  for (const auto& [k, v] : changes.items()) a[k] = v;
  return a;
}

Json font_spec() {
  return Json{{"name", "微软雅黑"}, {"size", 12},        {"color", "#ff0000"}, {"bold", false},
              {"italic", false},    {"borderColor", ""}, {"borderWidth", 0}};
}

Json ai_cover_args(const fs::path& bg, const fs::path& save, const std::string& titles) {
  return Json{{"bgDir", p(bg)}, {"bgUse", "seq"},      {"titleSource", "fixed"}, {"videoDir", ""},
              {"txtPath", ""},  {"fixedText", titles}, {"theme", "1"},           {"effect", ""},
              {"font", "bold"}, {"textWidth", 0.5},    {"topRatio", 0.5},        {"wrapChars", 0},
              {"width", 48},    {"height", 24},        {"sizeFromBg", false},    {"outFormat", "jpg"},
              {"quality", 90},  {"saveDir", p(save)},  {"livePreview", false}};
}

Json fission_args(const fs::path& bases, const fs::path& stickers, const fs::path& save, const Json& changes) {
  return with(Json{{"baseDir", p(bases)},
                   {"pngDir", p(stickers)},
                   {"saveDir", p(save)},
                   {"titles", ""},
                   {"qtyMode", "titles"},
                   {"fixedQty", 1},
                   {"baseHandling", "none"},
                   {"moveDir", ""},
                   {"quality", 90}},
              changes);
}

std::string repeat(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace

// A link at an output's fixed name ("1.jpg" of the collage, "{n}_{fg}_{bg}.jpg" of watermark
// fission, the cover beside its video) counts as taken: the file it leads to outside the save
// folder keeps its bytes, the link stays, and the output takes the next free name.
TEST(CoverOutputs, ALinkAtAFixedOutputNameIsNeverWrittenThrough) {
  struct Case {
    const char* name;
    // Prepares the inputs in `dir` and runs the task; the fixed name the output wants.
    std::function<std::pair<DriverRun, fs::path>(const TempDir& dir, const fs::path& victim)> run;
    // The log line that reports the output's place, for the wanted and the saved path.
    std::function<std::string(const fs::path& wanted, const fs::path& saved)> line;
  };
  const auto aside = [](const fs::path& wanted, const fs::path& saved) {
    return "info " + p(wanted) + " 不是普通文件，不覆盖，成品改存为 " + p(saved);
  };
  const Case cases[] = {
      {"collage",
       [](const TempDir& dir, const fs::path& victim) {
         picture(dir / "bases/a.png", 8, 8, 40);
         fs::create_directories(dir / "out");
         fs::create_symlink(victim, dir / "out/1.jpg");
         const Json args =
             collage_args(dir / "bases", dir / "out", Json{{"width", 20}, {"height", 20}, {"highQuality", false}});
         return std::make_pair(task("task_collage", args), dir / "out/1.jpg");
       },
       aside},
      {"watermark fission",
       [](const TempDir& dir, const fs::path& victim) {
         picture(dir / "fg/logo.png", 4, 4, 250);
         picture(dir / "bg/photo.png", 16, 16, 40);
         fs::create_directories(dir / "out");
         fs::create_symlink(victim, dir / "out/1_logo_photo.jpg");
         Json args{{"fgDir", p(dir / "fg")}, {"bgDir", p(dir / "bg")}, {"saveDir", p(dir / "out")},
                   {"fgMode", "sequence"},   {"bgCountMode", "fixed"}, {"fixedCount", 1},
                   {"position", "5"},        {"transparency", 0},      {"quality", 90}};
         return std::make_pair(task("task_watermark_fission", args), dir / "out/1_logo_photo.jpg");
       },
       aside},
      {"cover text beside its video",
       [](const TempDir& dir, const fs::path& victim) {
         picture(dir / "bg/b.png", 120, 60, 40);
         dir.write("out/clip.mp4", "video");
         fs::create_symlink(victim, dir / "out/clip.jpg");
         Json args =
             cover_text_record(dir / "bg", dir / "unused",
                               Json{{"source", "video"}, {"videoDir", p(dir / "out")}, {"saveMode", "alongside"}});
         return std::make_pair(task("task_cover_text", args), dir / "out/clip.jpg");
       },
       [](const fs::path&, const fs::path& saved) { return "ok 制作完成：" + p(saved); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, elsewhere;
    const fs::path victim = elsewhere.write("victim.jpg", "the user's own file");
    auto [run, wanted] = c.run(dir, victim);
    EXPECT_TRUE(run.task_ok()) << run.log_text();
    EXPECT_EQ(read_file(victim), "the user's own file");
    EXPECT_TRUE(fs::is_symlink(wanted));
    const fs::path saved = wanted.parent_path() / (wanted.stem().string() + "（1）.jpg");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(saved))) << run.log_text();
    EXPECT_TRUE(load_image(saved).ok());
    EXPECT_TRUE(run.has_line(c.line(wanted, saved))) << run.log_text();
  }
}

// Two programs writing the same names into one folder at once: each output claims a free name
// in one step, so every "已生成" line names a file of its own run and no output is lost.
TEST(CoverOutputs, TwoRunsIntoOneFolderAtOnceKeepEveryOutput) {
  TempDir dir;
  constexpr size_t kEach = 30;
  const fs::path save = dir / "out";
  struct Run {
    uint8_t level;
    DriverRun result;
  };
  // Two programs of one task, as two windows run it: the same title, so the same names, for
  // every output of both; each has a background of its own grey level. Large PNG covers take a
  // while to encode, as photos do, so that the runs meet while a name is being saved.
  Run runs[] = {{30, {}}, {220, {}}};
  std::vector<std::thread> threads;
  for (Run& r : runs) {
    const fs::path bg = picture(dir / std::to_string(r.level) / "bg.png", 1200, 1200, r.level).parent_path();
    const Json args = with(ai_cover_args(bg, save, repeat("同名\n", kEach)),
                           Json{{"width", 1200}, {"height", 1200}, {"outFormat", "png"}});
    threads.emplace_back([&r, args] { r.result = task("task_ai_cover", args); });
  }
  for (std::thread& t : threads) t.join();

  std::set<std::string> claimed;
  size_t lines = 0;
  for (const Run& r : runs) {
    SCOPED_TRACE(r.level);
    EXPECT_TRUE(r.result.task_ok()) << r.result.log_text();
    for (const std::string& line : r.result.log_lines()) {
      const std::string head = "] 已生成：";
      const size_t at = line.find(head);
      if (at == std::string::npos) continue;
      ++lines;
      const fs::path file = line.substr(at + head.size());
      EXPECT_TRUE(claimed.insert(file.filename().string()).second) << "named twice: " << file;
      // The file is this run's own: its corner has the run's background.
      auto pic = load_image(file);
      ASSERT_TRUE(pic.ok()) << pic.error();
      EXPECT_NEAR(pic->row(0)[0], r.level, 12) << file;
    }
  }
  EXPECT_EQ(lines, 2 * kEach);
  EXPECT_EQ(entries_in(save), claimed);
}

// A move to another file system copies under a temporary name and renames after: a program
// killed mid-copy (here by the file size limit, as a kill or a crash would end it) leaves no
// partial file under the moved file's name, and the source whole.
TEST(CoverOutputs, AMoveAcrossFileSystemsKilledMidCopyLeavesNoPartialFile) {
  const fs::path shm = "/dev/shm";
  struct stat a {
  }, b{};
  TempDir here;
  if (::stat(shm.c_str(), &a) != 0 || ::stat(here.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  struct Case {
    const char* name;
    // Puts the source into `away` and runs the task, which moves it into `here`; the path the
    // moved file would have.
    std::function<fs::path(const fs::path& away, const fs::path& source, const TempDir& here)> run;
  };
  const Case cases[] = {
      {"cover match",
       [](const fs::path& away, const fs::path& source, const TempDir& here) {
         here.write("videos/v.mp4", "video");
         task(
             "task_cover_match",
             Json{{"coverDir", p(away)}, {"videoDir", p(here / "videos")}, {"recursive", false}, {"deleteUsed", true}});
         return here / "videos" / ("v" + source.extension().string());
       }},
      {"fission's used base",
       [](const fs::path& away, const fs::path& source, const TempDir& here) {
         picture(here / "stickers/s.png", 4, 4, 250);
         task("task_fission", fission_args(away, here / "stickers", here / "out",
                                           Json{{"baseHandling", "move"}, {"moveDir", p(here / "used")}}));
         return here / "used" / source.filename();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir local;
    const fs::path away = shm / local.path().filename();
    fs::create_directories(away);
    // A picture stored uncompressed, about 3.6 MB, far above the limit below.
    const fs::path source = write_tiny_png(away / "big.png", 1100, 1100);
    const std::string before = read_file(source);
    fs::path moved;
    {
      rlimit old{};
      ::getrlimit(RLIMIT_FSIZE, &old);
      rlimit limit = old;
      limit.rlim_cur = 1 << 20;
      sighandler_t was = ::signal(SIGXFSZ, SIG_DFL);  // a write past the limit kills the driver
      ::setrlimit(RLIMIT_FSIZE, &limit);
      moved = c.run(away, source, local);
      ::setrlimit(RLIMIT_FSIZE, &old);
      ::signal(SIGXFSZ, was);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(moved))) << moved << " holds a partial copy";
    EXPECT_EQ(entries_in(moved.parent_path()).count(moved.filename().string()), 0u);
    EXPECT_EQ(read_file(source), before);
    fs::remove_all(away);
  }
}

// Titles of four-byte characters: a name is cut between characters so that it stays within 255
// bytes with its number and extension; the second equal title gets the numbered name.
TEST(CoverOutputs, TitlesOfFourByteCharactersAreCutToAFileName) {
  const std::string ch = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
  const std::string title = repeat(ch, 100);
  const std::string cut = repeat(ch, 60);  // 240 bytes
  struct Case {
    const char* name;
    // Runs the task on two equal titles with its outputs in `dir / "out"`.
    std::function<DriverRun(const TempDir& dir)> run;
    std::set<std::string> want;
  };
  const Case cases[] = {
      {"AI cover",
       [&](const TempDir& dir) {
         picture(dir / "bg/b.png", 48, 24, 90);
         return task("task_ai_cover", ai_cover_args(dir / "bg", dir / "out", title + "\n" + title));
       },
       {cut + ".jpg", cut + "（1）.jpg"}},
      {"picture and text",
       [&](const TempDir& dir) {
         picture(dir / "bg/a.png", 48, 24, 90);
         picture(dir / "bg/b.png", 48, 24, 90);
         return task("task_batch_tuwen", tuwen_args(dir / "bg", dir / "out",
                                                    Json{{"titles", title},
                                                         {"positions", "5"},
                                                         {"titleFont", font_spec()},
                                                         {"copyFont", font_spec()},
                                                         {"quality", 90}}));
       },
       {cut + ".jpg", cut + "（1）.jpg"}},
      {"cover text",
       [&](const TempDir& dir) {
         picture(dir / "bg/b.png", 120, 60, 90);
         const fs::path titles = dir.write("titles.txt", title + "\n" + title + "\n");
         return task("task_cover_text", cover_text_record(dir / "bg", dir / "out", Json{{"txtPath", p(titles)}}));
       },
       {cut + ".jpg", cut + "（1）.jpg"}},
      {"fission's group folders",
       [&](const TempDir& dir) {
         picture(dir / "bases/b.png", 16, 16, 90);
         picture(dir / "stickers/s.png", 4, 4, 250);
         return task("task_fission", fission_args(dir / "bases", dir / "stickers", dir / "out",
                                                  Json{{"titles", title + "\n" + title}}));
       },
       {cut, cut + "_1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    DriverRun run = c.run(dir);
    EXPECT_TRUE(run.task_ok()) << run.log_text();
    EXPECT_EQ(entries_in(dir / "out"), c.want) << run.log_text();
  }
}
