// Frames from every video of a folder: one ffmpeg run per video, one picture every N seconds,
// one at a given second, or the first one.
#include <charconv>

#include "files/files.h"
#include "net/media_tool.h"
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

// One ffmpeg run for one video: its arguments, and the picture whose writing shows that it
// grabbed something (the first of a numbered series).
struct FrameGrab {
  std::vector<std::string> args;
  fs::path first_picture;
};

FrameGrab frame_grab(const VideoShotArgs& a, const fs::path& video) {
  const fs::path base = fs::path(a.saveDir) / file_stem_or_unnamed(video);
  FrameGrab grab;
  grab.args = {"-y"};
  if (a.mode == "at") grab.args.insert(grab.args.end(), {"-ss", whole_seconds(a.atSec)});
  grab.args.insert(grab.args.end(), {"-i", platform::path_argument(video)});
  if (a.mode == "interval") {
    grab.args.insert(grab.args.end(), {"-vf", "fps=1/" + interval_text(a.intervalSec)});
    grab.args.push_back(series_literal(platform::path_argument(base)) + "_%d.jpg");
    grab.first_picture = base;
    grab.first_picture += "_1.jpg";
  } else {
    // "-update 1" writes the one picture under its name exactly, "%" and all.
    grab.first_picture = base;
    grab.first_picture += ".jpg";
    grab.args.insert(grab.args.end(), {"-frames:v", "1", "-update", "1", platform::path_argument(grab.first_picture)});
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

// What a file looked like, to tell whether a program wrote it since.
struct FileStamp {
  bool exists = false;
  fs::file_time_type time;
  uintmax_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const fs::path& p) {
  std::error_code time_ec, size_ec;
  FileStamp s;
  if (!fs::is_regular_file(p, time_ec)) return s;
  s.time = fs::last_write_time(p, time_ec);
  s.size = fs::file_size(p, size_ec);
  s.exists = !time_ec && !size_ec;
  return s;
}

// The picture is there, not empty, and not the one that was there before the run.
bool written_since(const FileStamp& before, const fs::path& p) {
  const FileStamp now = stamp_of(p);
  return now.exists && now.size > 0 && now != before;
}

Outcome grab_frames(const TaskContext& ctx, const fs::path& ffmpeg, const VideoShotArgs& args, const fs::path& video,
                    const ItemStep& step) {
  const FrameGrab grab = frame_grab(args, video);
  const FileStamp before = stamp_of(grab.first_picture);
  platform::RunOptions options;
  options.capture_stdout = true;
  options.capture_stderr = true;
  auto run = platform::run_program(ffmpeg.string(), grab.args, options);
  if (!run) {
    ctx.log(level::error, text::fmt("ffmpeg 启动失败：{}", run.error()));
    return Outcome::Failed;
  }
  if (run->exit_code != 0) {
    ctx.log(level::error, text::fmt("ffmpeg 失败 {}：{}", text::path_text(video), last_output_line(run->err)));
    return Outcome::Failed;
  }
  // ffmpeg also ends with 0 when it wrote nothing, e.g. for a second past the end of the video.
  if (!written_since(before, grab.first_picture)) {
    ctx.log(level::error, text::fmt("ffmpeg 未生成图片 {}：{}", text::path_text(video), last_output_line(run->err)));
    return Outcome::Failed;
  }
  ctx.log(level::info, text::fmt("{} 截取视频封面：{}", step.progress(), text::path_text(video)));
  return Outcome::Made;
}

void video_shot_run(TaskContext& ctx, VideoShotArgs args) {
  RunKit kit(ctx);
  auto ffmpeg = ensure_ffmpeg(ctx);
  if (!ffmpeg) return kit.refuse("视频处理组件未就绪，请检查网络后重试（仅视频功能需要它，其它功能不受影响）");
  auto videos =
      kit.list(args.videoDir, extension_list(video_extensions), true, "视频目录读取不到视频文件：" + args.videoDir);
  if (!videos) return;
  std::error_code ec;
  fs::create_directories(args.saveDir, ec);  // a folder that cannot be made fails each run below
  ctx.log(level::info,
          text::fmt("找到 {} 个视频，使用 ffmpeg：{}", std::to_string(videos->size()), text::path_text(*ffmpeg)));
  kit.for_each(*videos, [&](const fs::path& video, const ItemStep& step) {
    return grab_frames(ctx, *ffmpeg, args, video, step);
  });
  kit.finish(text::fmt("截取图片完毕，成功 {} 个视频", std::to_string(kit.made())));
}

}  // namespace

void register_video_commands(CommandTable& t) {
  t.add_task<VideoShotArgs>("task_video_shot", "视频截图", video_shot_run);
}
