// Cover match: every MP4 video gets a cover from the cover folder, beside it under its name.
#include <filesystem>
#include <vector>

#include "files/files.h"
#include "tasks/kit/picture_kit.h"
#include "tasks/covers/covers.h"
#include "tasks/kit/file_moves.h"
#include "tasks/kit/task_kit.h"
#include "util/text.h"

const record::Spec<CoverMatchArgs>& CoverMatchArgs::record_spec() {
  using record::required;
  static const record::Spec<CoverMatchArgs> spec{
      "CoverMatchArgs",
      {required("coverDir", &CoverMatchArgs::coverDir), required("videoDir", &CoverMatchArgs::videoDir),
       required("recursive", &CoverMatchArgs::recursive), required("deleteUsed", &CoverMatchArgs::deleteUsed)}};
  return spec;
}

namespace {

const std::vector<std::string> kCoverExtensions = {"jpg", "png"};

// The cover's own extension as its name spells it; "jpg" when it has none or it is no text.
std::string cover_extension(const fs::path& cover) {
  const std::string name = cover.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "jpg";
  std::string ext = name.substr(dot + 1);
  return text::is_valid_utf8(ext) ? ext : "jpg";
}

}  // namespace

void cover_match_run(TaskContext& ctx, CoverMatchArgs args) {
  RunKit kit(ctx);
  auto covers = kit.list(args.coverDir, kCoverExtensions, true, std::nullopt);
  if (!covers) return;
  auto videos = kit.list(args.videoDir, {"mp4"}, args.recursive, std::nullopt);
  if (!videos) return;
  if (covers->empty()) return kit.refuse("封面目录读取不到 jpg/png：" + args.coverDir);
  if (videos->empty()) return kit.refuse("视频目录读取不到 mp4：" + args.videoDir);
  ctx.log(level::info,
          text::fmt("封面 {} 张，视频 {} 个", std::to_string(covers->size()), std::to_string(videos->size())));

  std::vector<fs::path> pool = std::move(*covers);
  kit.for_each(*videos, [&](const fs::path& video, const ItemStep& step) {
    if (pool.empty()) {
      if (auto again = collect_files(args.coverDir, kCoverExtensions, true)) pool = std::move(*again);
      if (pool.empty()) {
        ctx.log(level::info, "封面已用完");
        return Outcome::EndRun;
      }
    }
    const fs::path cover = take_random(pool);
    // Neither way replaces an entry, so a cover never lands on a file of the run.
    auto placed = place_file(cover, video.parent_path(), file_stem_or_unnamed(video) + "." + cover_extension(cover),
                             args.deleteUsed ? Placement::Move : Placement::Copy);
    if (!placed) {
      ctx.log(level::error, text::fmt("匹配失败 {}：{}", text::path_text(video), placed.error()));
      return Outcome::Failed;
    }
    // Every video reaching here is an attempt, so the attempt number is the video's.
    ctx.log(level::info, text::fmt("{} 已匹配封面：{}", step.progress(), text::path_text(video)));
    return Outcome::Made;
  });
  kit.finish("匹配完成，共 " + std::to_string(kit.made()) + " 个");
}
