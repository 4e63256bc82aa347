// How tasks save and name their outputs, through the real driver: on a file system without the
// no-replace rename and hard links, across runs of one program (names a run gave out are its own;
// runs at the same time never replace each other's outputs), and the sweep of what cut-off saves
// left in a save folder.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>

#include "limited_fs.h"
#include "support/driver_client.h"
#include "support/folders.h"
#include "support/pictures.h"
#include "task_records.h"

namespace {

std::string task_request(int id, const std::string& cmd, const std::string& task_id, const Json& args) {
  return request(id, cmd, json::dump(Json{{"taskId", task_id}, {"args", args}}));
}

// Every file under the folder (temporary files included), by its path relative to the folder.
std::set<std::string> files_under(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_directory()) out.insert(e.path().lexically_relative(dir).string());
  }
  return out;
}

}  // namespace

// Where neither renameat2's no-replace flag nor hard links exist, each output claims its name by
// an exclusive create and the finished file is renamed onto that claim: new files, files saved
// by a pool of workers and moved files all arrive, and the user's file at an output's name keeps
// its bytes.
TEST(SavingWithoutLinks, TasksSaveMoveAndNeverReplace) {
  struct Case {
    const char* name;
    // Prepares `dir` (the user's file "out/{taken}" is already there) and gives the request.
    std::function<std::string(const TempDir& dir)> prepare;
    const char* taken;
    std::set<std::string> want;  // the files under "out" afterwards
  };
  const Case cases[] = {
      {"new files of one run",
       [](const TempDir& dir) {
         write_png(dir / "bg/b.png", 64, 32, kBlue);
         return task_request(1, "task_ai_cover", "cover-ai",
                             ai_cover_record(dir / "bg", dir / "out", "同名\n同名\n其他"));
       },
       "同名.jpg",
       {"同名.jpg", "同名（1）.jpg", "同名（2）.jpg", "其他.jpg"}},
      {"files saved by the batch's workers",
       [](const TempDir& dir) {
         for (const char* n : {"a.png", "b.png", "c.png"}) write_png(dir / "src" / n, 8, 8, kRed);
         return task_request(1, "task_process_all", "process-all", process_all_args(dir / "src", dir / "out"));
       },
       "a.png",
       {"a.png", "a（1）.png", "b.png", "c.png"}},
      {"moved files",
       [](const TempDir& dir) {
         write_png(dir / "src/a.png", 8, 8, kRed);
         write_png(dir / "src/b.png", 8, 8, kRed);
         return request(1, "task_classify_media",
                        json::dump(Json{{"taskId", "classify-media"},
                                        {"args", Json{{"srcDir", (dir / "src").string()},
                                                      {"saveDir", (dir / "out").string()},
                                                      {"mode", "format"},
                                                      {"saveInPlace", false},
                                                      {"recursive", false}}}}));
       },
       "8x8/mine.png",
       {"8x8/a.png", "8x8/b.png", "8x8/mine.png", "quarmel_classify_history.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d;
    if (!through_limited_fs(d)) GTEST_SKIP() << "system calls cannot be filtered here";
    TempDir dir;
    const fs::path user_file = dir.write(std::string("out/") + c.taken, "the user's own file");
    DriverRun run = d.run({c.prepare(dir)});
    EXPECT_TRUE(run.task_ok()) << run.log_text();
    EXPECT_EQ(run.log_text().find("Operation not permitted"), std::string::npos) << run.log_text();
    EXPECT_EQ(read_file(user_file), "the user's own file");
    EXPECT_EQ(files_under(dir / "out"), c.want) << run.log_text();
  }
}

// Where even a plain rename fails, the name a save claimed is given up again: no empty or partial
// file stays under an output's name, no temporary file stays beside it, and each cover says why.
TEST(SavingWithoutLinks, ASaveThatCannotBeRenamedLeavesNothingUnderTheName) {
  Driver d;
  if (!through_limited_fs(d, {"--no-rename"})) GTEST_SKIP() << "system calls cannot be filtered here";
  TempDir dir;
  write_png(dir / "bg/b.png", 64, 32, kBlue);
  const fs::path user_file = dir.write("out/同名.jpg", "the user's own file");
  DriverRun run =
      d.run({task_request(1, "task_ai_cover", "cover-ai", ai_cover_record(dir / "bg", dir / "out", "同名\n其他"))});
  EXPECT_EQ(files_under(dir / "out"), std::set<std::string>{"同名.jpg"}) << run.log_text();
  EXPECT_EQ(read_file(user_file), "the user's own file");
  const std::pair<const char*, const char*> covers[] = {{"[1/2]", "同名.jpg"}, {"[2/2]", "其他.jpg"}};
  for (const auto& [mark, name] : covers) {
    EXPECT_TRUE(run.has_line(std::string("error ") + mark + " 创建文件失败 " + (dir / "out" / name).string() +
                             "：Operation not permitted (os error 1)"))
        << run.log_text();
  }
}

// The names a run gave out are that run's: after the user empties the folder, the next run of the
// same program names its covers as the first one did, not "标题（2）.jpg" and up.
TEST(RunNames, ANewRunNamesAfreshOnceTheUserEmptiedTheFolder) {
  Driver d;
  TempDir dir;
  write_png(dir / "bg/b.png", 64, 32, kBlue);
  const Json args = ai_cover_record(dir / "bg", dir / "out", "标题\n标题");
  const std::set<std::string> want{"标题.jpg", "标题（1）.jpg"};
  DriverRun run = d.run_tasks_in_turn(
      {task_request(1, "task_ai_cover", "cover-ai", args), task_request(2, "task_ai_cover", "cover-ai", args)},
      [&](size_t) {
        EXPECT_EQ(entries_in(dir / "out"), want);
        for (const std::string& name : entries_in(dir / "out")) fs::remove(dir / "out" / name);
      });
  EXPECT_EQ(run.events("task_done").size(), 2u);
  EXPECT_EQ(entries_in(dir / "out"), want) << run.log_text();
}

// A run goes on numbering equal titles where it stopped: a "t（1）.jpg" of the user's that the
// first covers passed by and that the user removes meanwhile is not taken by later covers.
TEST(RunNames, NumberingGoesOnWhereItStopped) {
  Driver d;
  TempDir dir;
  write_png(dir / "bg/b.png", 64, 32, kBlue);
  // A save folder deep enough that each cover's line fills more than half of the driver's pipe:
  // the run saves at most one more cover before the test has read the line of the one before.
  fs::path out = dir / "out";
  for (int i = 0; i < 12; ++i) out /= std::string(200, static_cast<char>('a' + i));
  dir.write((out / "t（1）.jpg").lexically_relative(dir.path()).string(), "the user's");
  std::string titles;
  for (int i = 0; i < 10; ++i) titles += "t\n";
  bool removed = false;
  DriverRun run = d.run_paced({task_request(1, "task_ai_cover", "cover-ai", ai_cover_record(dir / "bg", out, titles))},
                              [&](const std::string& line) {
                                if (!removed && line.find("t（2）.jpg") != std::string::npos) {
                                  removed = fs::remove(out / "t（1）.jpg");
                                }
                              });
  ASSERT_TRUE(removed) << run.log_text();
  EXPECT_TRUE(run.task_ok());
  std::set<std::string> want{"t.jpg"};
  for (int n = 2; n <= 10; ++n) want.insert("t（" + std::to_string(n) + "）.jpg");
  EXPECT_EQ(entries_in(out), want) << run.log_text();
}

// Two runs of one program at once, with the same names for every output: each output still
// claims a name of its own, so none replaces another and every cover of both runs is there.
TEST(RunNames, TwoRunsAtOnceInOneProgramKeepEveryOutput) {
  constexpr size_t kEach = 20;
  Driver d;
  TempDir dir;
  const Colour levels[] = {{30, 30, 30}, {220, 220, 220}};
  std::string titles;
  for (size_t i = 0; i < kEach; ++i) titles += "同名\n";
  std::vector<std::string> requests;
  for (const Colour& level : levels) {
    const std::string id = "cover-" + std::to_string(level[0]);
    write_png(dir / id / "bg.png", 600, 600, level);
    // Large PNG covers take a while to encode, so that the runs meet while a name is being saved.
    const Json args =
        ai_cover_record(dir / id, dir / "out", titles, Json{{"width", 600}, {"height", 600}, {"outFormat", "png"}});
    requests.push_back(task_request(static_cast<int>(requests.size()) + 1, "task_ai_cover", id, args));
  }
  DriverRun run = d.run(requests);
  EXPECT_EQ(run.events("task_done").size(), 2u);
  std::map<int, size_t> by_level;
  for (const std::string& name : entries_in(dir / "out")) {
    const int corner = colour_at(load_picture(dir / "out" / name), 0, 0)[0];
    ++by_level[corner < 128 ? 30 : 220];  // whose background the cover has
  }
  EXPECT_EQ(by_level, (std::map<int, size_t>{{30, kEach}, {220, kEach}})) << run.log_text();
}

// Before its first save into a folder, every run removes the temporary files and folders that
// saves cut off between their write and their rename left there: of the program's own names
// only, and only at least a minute old, a folder reached through a link included.
TEST(SavingSweeps, EachRunSweepsTheFoldersItSavesInto) {
  struct Case {
    const char* name;
    std::function<std::string(const TempDir& dir)> prepare;  // gives the request
    const char* swept;                                       // where the entries below are planted
  };
  const Case cases[] = {
      {"the batch's workers",
       [](const TempDir& dir) {
         for (const char* n : {"a.png", "b.png"}) write_png(dir / "src" / n, 8, 8, kRed);
         return task_request(1, "task_process_all", "process-all", process_all_args(dir / "src", dir / "out"));
       },
       "out"},
      {"a batch replacing its pictures",
       [](const TempDir& dir) {
         write_png(dir / "src/a.png", 8, 8, kRed);
         return task_request(1, "task_process_all", "process-all",
                             process_all_args(dir / "src", dir / "out", Json{{"overwrite", true}}));
       },
       "src"},
      {"AI covers",
       [](const TempDir& dir) {
         write_png(dir / "bg/b.png", 64, 32, kBlue);
         return task_request(1, "task_ai_cover", "cover-ai", ai_cover_record(dir / "bg", dir / "out", "一\n二"));
       },
       "out"},
      {"picture-and-text",
       [](const TempDir& dir) {
         write_png(dir / "bg/b.png", 64, 32, kBlue);
         return task_request(1, "task_batch_tuwen", "batch-tuwen", tuwen_args(dir / "bg", dir / "out"));
       },
       "out"},
      {"a rule collage",
       [](const TempDir& dir) {
         write_png(dir / "bases/b.png", 8, 8, kGreen);
         return task_request(1, "task_collage", "collage", collage_args(dir / "bases", dir / "out"));
       },
       "out"},
      {"a save folder that is a link to another",
       [](const TempDir& dir) {
         write_png(dir / "bg/b.png", 64, 32, kBlue);
         fs::create_directory_symlink(dir / "real", dir / "link");
         return task_request(1, "task_ai_cover", "cover-ai", ai_cover_record(dir / "bg", dir / "link", "一"));
       },
       "real"},
  };
  struct Planted {
    const char* name;
    bool folder;
    bool old;  // last changed an hour ago
    bool stays;
  };
  const Planted planted[] = {
      {".quarmel-0123456789ab.tmp", false, true, false},  // a save cut off before its rename
      {".quarmel-fedcba987654.tmp", true, true, false},   // a grab's folder cut off
      {".quarmel-bbbbbbbbbbbb.tmp", false, false, true},  // a save between its write and its rename
      {"report.tmp", false, true, true},                  // the user's
      {"x.download", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d;
    TempDir dir;
    for (const Planted& e : planted) {
      const fs::path p = e.folder ? dir.write(std::string(c.swept) + "/" + e.name + "/f.jpg", "partial").parent_path()
                                  : dir.write(std::string(c.swept) + "/" + e.name, "partial");
      if (e.old) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    const std::string req = c.prepare(dir);
    DriverRun run = d.run({req});
    EXPECT_TRUE(run.task_ok()) << run.log_text();
    for (const Planted& e : planted) EXPECT_EQ(fs::exists(dir / c.swept / e.name), e.stays) << e.name;
  }
}
