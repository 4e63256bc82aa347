// Frames from every video of a folder: one ffmpeg run per video, one picture every N seconds,
// one at a given second, or the first one.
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
// folder in the save folder, named after the video ("{stem}.jpg", or "{stem}_1.jpg", ... for a
// series). Only complete pictures leave that folder, each under a name that nothing had.
struct FrameGrab {
  std::vector<std::string> args;
  fs::path picture;  // the one picture, or the series' pattern with "%d"
  bool series = false;
};

FrameGrab frame_grab(const VideoShotArgs& a, const fs::path& video, const fs::path& temp) {
  const fs::path base = temp / file_stem_or_unnamed(video);
  FrameGrab grab;
  grab.args = {"-y"};
  if (a.mode == "at") grab.args.insert(grab.args.end(), {"-ss", whole_seconds(a.atSec)});
  grab.args.insert(grab.args.end(), {"-i", platform::path_argument(video)});
  if (a.mode == "interval") {
    grab.args.insert(grab.args.end(), {"-vf", "fps=1/" + interval_text(a.intervalSec)});
    grab.args.push_back(series_literal(platform::path_argument(base)) + "_%d.jpg");
    grab.series = true;
  } else {
    // "-update 1" writes the one picture under its name exactly, "%" and all.
    grab.picture = base;
    grab.picture += ".jpg";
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

// The pictures of the run, in order: the one picture, or the series "{stem}_1.jpg", "{stem}_2.jpg", ...
std::vector<fs::path> written_pictures(const FrameGrab& grab, const fs::path& temp, const fs::path& video) {
  std::vector<fs::path> out;
  if (!grab.series) {
    if (is_picture(grab.picture)) out.push_back(grab.picture);
    return out;
  }
  const std::string stem = file_stem_or_unnamed(video);
  for (size_t n = 1;; ++n) {
    fs::path p = temp / text::fmt("{}_{}.jpg", stem, std::to_string(n));
    if (!is_picture(p)) break;
    out.push_back(p);
  }
  return out;
}

// Moves a picture into the save folder under its own name, or "{stem}（n）.jpg" when that is taken,
// never replacing anything (another program may take a name between the choice and the move).
Status save_picture(const fs::path& picture, const fs::path& save_dir) {
  for (int attempt = 0;; ++attempt) {
    const fs::path target = unique_output_path(save_dir, picture.filename().string());
    Status moved = platform::rename_no_replace(picture, target);
    if (moved || attempt == 16 || !platform::entry_exists(target)) return moved;
  }
}

// The temporary folder of one run, removed with whatever is left in it however the run ends.
class TempFolder {
 public:
  explicit TempFolder(fs::path path) : m_path(std::move(path)) {}
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(m_path, ec);  // links inside are removed, never followed
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

Outcome grab_frames(RunKit& kit, const fs::path& ffmpeg, const VideoShotArgs& args, const fs::path& video,
                    const ItemStep& step) {
  const TaskContext& ctx = kit.ctx();
  auto made = platform::make_temporary_dir(args.saveDir);
  if (!made) {
    ctx.log(level::error, text::fmt("保存图片失败 {}：{}", text::path_text(video), made.error()));
    return Outcome::Failed;
  }
  const TempFolder temp(*made);
  const FrameGrab grab = frame_grab(args, video, temp.path());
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
  const std::vector<fs::path> pictures = written_pictures(grab, temp.path(), video);
  if (pictures.empty()) {
    ctx.log(level::error, text::fmt("ffmpeg 未生成图片 {}：{}", text::path_text(video), last_output_line(run->err)));
    return Outcome::Failed;
  }
  for (const fs::path& picture : pictures) {
    if (Status saved = save_picture(picture, args.saveDir); !saved) {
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

}  // namespace

void video_shot_run(TaskContext& ctx, VideoShotArgs args) {
  RunKit kit(ctx);
  auto ffmpeg = ensure_ffmpeg(ctx);
  if (!ffmpeg) return kit.refuse("视频处理组件未就绪，请检查网络后重试（仅视频功能需要它，其它功能不受影响）");
  auto listed = kit.list(args.videoDir, extension_list(video_extensions), true, std::nullopt);
  if (!listed) return;
  const std::vector<fs::path> videos = regular_files(std::move(*listed));
  if (videos.empty()) return kit.refuse("视频目录读取不到视频文件：" + args.videoDir);
  std::error_code ec;
  fs::create_directories(args.saveDir, ec);  // a folder that cannot be made fails each run below
  ctx.log(level::info,
          text::fmt("找到 {} 个视频，使用 ffmpeg：{}", std::to_string(videos.size()), text::path_text(*ffmpeg)));
  kit.for_each(videos, [&](const fs::path& video, const ItemStep& step) {
    return grab_frames(kit, *ffmpeg, args, video, step);
  });
  kit.finish(text::fmt("截取图片完毕，成功 {} 个视频", std::to_string(kit.made())));
}
