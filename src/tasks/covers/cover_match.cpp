// Cover match: every MP4 video gets a cover from the cover folder, beside it under its name.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files/files.h"
#include "platform/file_io.h"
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

// The stem without a number that output naming adds: "clip（2）" is "clip".
std::string unnumbered(const std::string& stem) {
  static const std::string open = "（", close = "）";
  if (!stem.ends_with(close)) return stem;
  const size_t at = stem.rfind(open);
  if (at == std::string::npos) return stem;
  const size_t first = at + open.size(), count = stem.size() - close.size() - first;
  if (count == 0) return stem;
  const std::string digits = stem.substr(first, count);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ? stem.substr(0, at)
                                                                                                : stem;
}

// The pictures that are never taken as covers: those the run has placed, and those beside a
// video under its stem ("clip.jpg" or "clip（1）.png" beside "clip.mp4" or "clip.mkv"), which are
// that video's covers, whether the run lists the video or not. Both lie in the cover folder when
// the video folder is or lies inside it, or the cover folder holds videos of its own.
class OwnCovers {
 public:
  OwnCovers(const std::vector<fs::path>& videos, std::string cover_dir) : m_cover_dir(std::move(cover_dir)) {
    note_videos(videos);
  }

  void placed(const fs::path& cover) { m_placed.add(cover); }

  // The pictures without the own covers; the cover folder's videos are looked for anew.
  std::vector<fs::path> others(std::vector<fs::path> pictures) {
    note_videos(files_or_none(m_cover_dir, extension_list(video_extensions), true));
    std::erase_if(pictures, [&](const fs::path& picture) { return holds(picture); });
    return pictures;
  }

 private:
  static fs::path folder_of(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
  }

  void note_videos(const std::vector<fs::path>& videos) {
    for (const fs::path& video : videos) {
      if (auto folder = platform::file_id(folder_of(video))) m_stems.emplace(*folder, video.stem().native());
    }
  }

  bool holds(const fs::path& picture) const {
    if (m_placed.holds(picture)) return true;
    auto folder = platform::file_id(folder_of(picture));
    return folder && m_stems.count({*folder, unnumbered(picture.stem().native())}) > 0;
  }

  std::string m_cover_dir;
  std::set<std::pair<platform::FileId, std::string>> m_stems;
  InputFiles m_placed;
};

}  // namespace

void cover_match_run(TaskContext& ctx, CoverMatchArgs args) {
  RunKit kit(ctx);
  auto covers = kit.list(args.coverDir, kCoverExtensions, true, std::nullopt);
  if (!covers) return;
  auto videos = kit.list(args.videoDir, {"mp4"}, args.recursive, std::nullopt);
  if (!videos) return;
  OwnCovers own(*videos, args.coverDir);
  // A rescan leaves out the covers this run placed, as the first listing does.
  auto again = [&own, refill = relist(args.coverDir, kCoverExtensions, true)] { return own.others(refill()); };
  DrawPool<fs::path> pool(own.others(std::move(*covers)), Draw::Random, again);
  if (pool.empty()) return kit.refuse("封面目录读取不到 jpg/png：" + args.coverDir);
  if (videos->empty()) return kit.refuse("视频目录读取不到 mp4：" + args.videoDir);
  ctx.log(level::info,
          text::fmt("封面 {} 张，视频 {} 个", std::to_string(pool.size()), std::to_string(videos->size())));

  kit.for_each(*videos, [&](const fs::path& video, const ItemStep& step) {
    const std::optional<fs::path> cover = pool.draw();
    if (!cover) {
      ctx.log(level::info, "封面已用完");
      return Outcome::EndRun;
    }
    // Neither way replaces an entry, so a cover never lands on a file of the run.
    auto placed = place_file(*cover, video.parent_path(), file_stem_or_unnamed(video) + "." + cover_extension(*cover),
                             args.deleteUsed ? Placement::Move : Placement::Copy);
    if (!placed) {
      ctx.log(level::error, text::fmt("匹配失败 {}：{}", text::path_text(video), placed.error()));
      return Outcome::Failed;
    }
    own.placed(*placed);
    // Every video reaching here is an attempt, so the attempt number is the video's.
    ctx.log(level::info, text::fmt("{} 已匹配封面：{}", step.progress(), text::path_text(video)));
    return Outcome::Made;
  });
  kit.finish("匹配完成，共 " + std::to_string(kit.made()) + " 个");
}
