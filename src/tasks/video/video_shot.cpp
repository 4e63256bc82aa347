// Frames from every video of a folder: one ffmpeg run per video, one picture every N seconds,
// one at a given second, or the first one.
#include <cerrno>
#include <charconv>

#include "files/files.h"
#include "tasks/kit/media_task.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "tasks/kit/task_kit.h"
#include "tasks/video/video.h"
#include "util/saturate.h"
#include "util/text.h"

const record::Spec<VideoShotArgs>& VideoShotArgs::record_spec() {
  using record::required;
  static const record::Spec<VideoShotArgs> spec{
      "VideoShotArgs",
      {required("videoDir", &VideoShotArgs::videoDir), required("saveDir", &VideoShotArgs::saveDir),
       required("mode", &VideoShotArgs::mode), required("intervalSec", &VideoShotArgs::intervalSec),
       required("atSec", &VideoShotArgs::atSec)}};
  return spec;
}

namespace {

// The seek of mode "at": whole seconds, truncated toward zero ("5.9" seeks to 5).
std::string whole_seconds(double seconds) { return std::to_string(saturate::trunc<int64_t>(seconds)); }

// The interval of mode "interval", at least a tenth of a second, as the shortest decimal that
// reads back as the same number ("3", "2.5", "0.1").
std::string interval_text(double seconds) {
  const double value = seconds >= 0.1 ? seconds : 0.1;  // not-a-number too
  char buf[400];
  auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed).ptr;
  return std::string(buf, end);
}

// ffmpeg's picture-series output reads "%" sequences in the whole path; "%%" is one "%".
std::string series_literal(std::string_view s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// One ffmpeg run for one video: its arguments, and the pictures it writes into a fresh temporary
// folder in the save folder under short names ("f.jpg", or "f_1.jpg", ... for a series), so that
// a video named near the 255-byte limit still gets its pictures. Only complete pictures leave
// that folder, each under the video's name and a name that nothing had.
struct FrameGrab {
  std::vector<std::string> args;
  fs::path picture;  // the one picture, or the series' pattern with "%d"
  bool series = false;
};

FrameGrab frame_grab(const VideoShotArgs& a, const fs::path& video, const fs::path& temp) {
  FrameGrab grab;
  grab.args = {"-y"};
  if (a.mode == "at") grab.args.insert(grab.args.end(), {"-ss", whole_seconds(a.atSec)});
  grab.args.insert(grab.args.end(), {"-i", platform::path_argument(video)});
  if (a.mode == "interval") {
    grab.args.insert(grab.args.end(), {"-vf", "fps=1/" + interval_text(a.intervalSec)});
    grab.args.push_back(series_literal(platform::path_argument(temp / "f")) + "_%d.jpg");
    grab.series = true;
  } else {
    // "-update 1" writes the one picture under its name exactly, "%" in the folders and all.
    grab.picture = temp / "f.jpg";
    grab.args.insert(grab.args.end(), {"-frames:v", "1", "-update", "1", platform::path_argument(grab.picture)});
  }
  return grab;
}

// The last line of a program's error output ("" when it printed nothing).
std::string last_output_line(std::string_view bytes) {
  std::string text = text::lossy_utf8(bytes);
  if (text.ends_with('\n')) {
    text.pop_back();
    if (text.ends_with('\r')) text.pop_back();
  }
  const size_t start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

// A picture that ffmpeg wrote: a regular file that is not empty.
bool is_picture(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular && fs::file_size(p, ec) > 0 && !ec;
}

// A picture of the run and the name it takes in the save folder.
struct Grabbed {
  fs::path picture;
  std::string name;
};

// The pictures of the run, in order: the one picture as "{stem}.jpg", or the series as
// "{stem}_1.jpg", "{stem}_2.jpg", ..., the stem cut where a name would pass 255 bytes.
std::vector<Grabbed> written_pictures(const FrameGrab& grab, const fs::path& temp, const fs::path& video) {
  const std::string stem = file_stem_or_unnamed(video);
  std::vector<Grabbed> out;
  if (!grab.series) {
    if (is_picture(grab.picture)) out.push_back({grab.picture, stem + ".jpg"});
    return out;
  }
  for (size_t n = 1;; ++n) {
    const std::string number = "_" + std::to_string(n);
    fs::path p = temp / ("f" + number + ".jpg");
    if (!is_picture(p)) break;
    out.push_back({p, fitted_file_name(stem, number + ".jpg")});
  }
  return out;
}

// The temporary folder of one grab, held while it lives so that other runs' sweeps pass it by,
// and removed with whatever is left in it however the grab ends.
class TempFolder {
 public:
  static Result<TempFolder> make_in(const fs::path& folder) {
    for (int attempt = 0;; ++attempt) {
      auto made = platform::make_temporary_dir(folder);
      if (!made) return std::move(made).take_error();
      auto hold = platform::EntryHold::try_hold(*made);
      if (hold && *hold) return TempFolder(*made, std::move(**hold));
      // Swept away before it was held: another name.
      std::error_code ec;
      fs::remove_all(*made, ec);
      if (attempt == 4) return hold ? error(platform::os_error_text(EBUSY)) : std::move(hold).take_error();
    }
  }
  TempFolder(TempFolder&& other) noexcept
      : m_path(std::exchange(other.m_path, fs::path())), m_hold(std::move(other.m_hold)) {}
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder() {
    std::error_code ec;
    if (!m_path.empty()) fs::remove_all(m_path, ec);  // links inside are removed, never followed
  }
  const fs::path& path() const { return m_path; }

 private:
  TempFolder(fs::path path, platform::EntryHold hold) : m_path(std::move(path)), m_hold(std::move(hold)) {}
  fs::path m_path;
  platform::EntryHold m_hold;
};

Outcome grab_frames(RunKit& kit, const fs::path& ffmpeg, const VideoShotArgs& args, const fs::path& video,
                    const ItemStep& step) {
  const TaskContext& ctx = kit.ctx();
  auto temp = TempFolder::make_in(args.saveDir);
  if (!temp) {
    ctx.log(level::error, text::fmt("保存图片失败 {}：{}", text::path_text(video), temp.error()));
    return Outcome::Failed;
  }
  const FrameGrab grab = frame_grab(args, video, temp->path());
  platform::RunOptions options;
  options.capture_stdout = true;
  options.capture_stderr = true;
  options.stop = ctx.stop_flag().get();  // a stop kills ffmpeg with everything it started
  auto run = platform::run_program(ffmpeg.string(), grab.args, options);
  if (!run) {
    ctx.log(level::error, text::fmt("ffmpeg 启动失败：{}", run.error()));
    return Outcome::Failed;
  }
  if (run->stopped) {
    kit.stop_requested();
    return Outcome::EndRun;
  }
  if (run->exit_code != 0) {
    ctx.log(level::error, text::fmt("ffmpeg 失败 {}：{}", text::path_text(video), last_output_line(run->err)));
    return Outcome::Failed;
  }
  // ffmpeg also ends with 0 when it wrote nothing, e.g. for a second past the end of the video.
  const std::vector<Grabbed> pictures = written_pictures(grab, temp->path(), video);
  if (pictures.empty()) {
    ctx.log(level::error, text::fmt("ffmpeg 未生成图片 {}：{}", text::path_text(video), last_output_line(run->err)));
    return Outcome::Failed;
  }
  for (const Grabbed& grabbed : pictures) {
    if (auto saved = claim_free_name(grabbed.picture, args.saveDir, grabbed.name); !saved) {
      ctx.log(level::error, text::fmt("保存图片失败 {}：{}", text::path_text(video), saved.error()));
      return Outcome::Failed;
    }
  }
  ctx.log(level::info, text::fmt("{} 截取视频封面：{}", step.progress(), text::path_text(video)));
  return Outcome::Made;
}

// Only regular files (links to them included) are videos: a FIFO or a device named like one
// would hold ffmpeg forever, so such entries are passed over as the listing passes over other
// names.
std::vector<fs::path> regular_files(std::vector<fs::path> paths) {
  std::erase_if(paths, [](const fs::path& p) {
    std::error_code ec;
    return !fs::is_regular_file(fs::status(p, ec));
  });
  return paths;
}

std::string summary(const RunKit& kit) { return text::fmt("截取图片完毕，成功 {} 个视频", std::to_string(kit.made())); }

}  // namespace

void video_shot_run(TaskContext& ctx, VideoShotArgs args) {
  RunKit kit(ctx);
  auto ffmpeg = ensure_ffmpeg(ctx);
  if (!ffmpeg && kit.stop_requested()) return kit.finish(summary(kit), false);  // stopped during its download
  if (!ffmpeg) return kit.refuse("视频处理组件未就绪，请检查网络后重试（仅视频功能需要它，其它功能不受影响）");
  auto listed = kit.list(args.videoDir, extension_list(video_extensions), true, std::nullopt);
  if (!listed) return;
  const std::vector<fs::path> videos = regular_files(std::move(*listed));
  if (videos.empty()) return kit.refuse("视频目录读取不到视频文件：" + args.videoDir);
  std::error_code ec;
  fs::create_directories(args.saveDir, ec);  // a folder that cannot be made fails each run below
  sweep_before_saving(args.saveDir);         // what runs cut off before their end left
  ctx.log(level::info,
          text::fmt("找到 {} 个视频，使用 ffmpeg：{}", std::to_string(videos.size()), text::path_text(*ffmpeg)));
  kit.for_each(videos, [&](const fs::path& video, const ItemStep& step) {
    return grab_frames(kit, *ffmpeg, args, video, step);
  });
  kit.finish(summary(kit));
}
