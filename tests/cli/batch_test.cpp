// The batch image tasks (strip, repair, resize, all-in-one) through the real driver, on small
// pictures the tests make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <unordered_set>

#include <tiffio.h>

#include "image/codecs.h"
#include "image/convert.h"
#include "image/image.h"
#include "image/ops.h"
#include "image/resize.h"
#include "support/camera_files.h"
#include "support/driver_client.h"
#include "support/folders.h"
#include "support/photo_like.h"
#include "support/tiny_png.h"
#include "task_records.h"

namespace {

using Pixel = std::array<uint8_t, 4>;
// Every pair of these colours differs by at least 160 in some channel, so the tolerances of 40 to
// 60 used after JPEG coding still tell them apart.
const Pixel kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255}, kGreen{0, 160, 0, 255};
// Drops alpha for the APNG helper, which takes RGB colours.
Rgb rgb(const Pixel& c) { return {c[0], c[1], c[2]}; }

// ---------- pictures ----------

Picture picture(uint32_t w, uint32_t h, PixelType type, const std::function<Pixel(uint32_t, uint32_t)>& at) {
  // Calls at(x, y) once per pixel and writes only the first channels_of(type) components of the
  // Pixel it returns.
  Picture p = make_picture(w, h, type);
  const int n = channels_of(type);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      Pixel c = at(x, y);
      for (int k = 0; k < n; ++k) p.row(y)[x * n + k] = c[k];
    }
  }
  return p;
}

// Defaults to RGB8, so the alpha of c is not stored unless another type is asked for.
Picture solid(uint32_t w, uint32_t h, Pixel c, PixelType type = PixelType::RGB8) {
  return picture(w, h, type, [c](uint32_t, uint32_t) { return c; });
}

// The saved path is returned so a caller can save and keep the path in one expression. A failure
// is recorded with EXPECT, not ASSERT, so the test goes on.
fs::path save(const fs::path& path, const Picture& p, uint32_t quality = 95) {
  Status s = save_image(p, path, quality);
  EXPECT_TRUE(s.ok()) << s.error();
  return path;
}

// On a failed load this records the error and returns a default Picture, leaving the caller's own
// checks to report the mismatch.
Picture load(const fs::path& path) {
  auto p = load_image(path);
  EXPECT_TRUE(p.ok()) << p.error();
  return p ? *p : Picture{};
}

// Alpha stays 255 when the picture has no alpha channel, and a one-channel value is copied into
// green and blue; this lets the Pixel constants compare against pictures of any type.
Pixel pixel_at(const Picture& p, uint32_t x, uint32_t y) {
  Pixel c{0, 0, 0, 255};
  const int n = channels_of(p.type);
  for (int k = 0; k < n; ++k) c[k] = p.row(y)[x * n + k];
  if (n == 1) c[1] = c[2] = c[0];
  return c;
}

// Alpha is compared too, so an expected opaque colour fails against a translucent pixel.
void expect_near(Pixel got, Pixel want, int tolerance, const std::string& where) {
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], tolerance) << where << " channel " << k;
}

std::string bytes_of(const fs::path& p) { return read_file(p); }
void write_bytes(const fs::path& p, std::string_view b) {
  // Creates the parent folders first because some tests write into subfolders that do not exist
  // yet.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << b;
}

// ---------- JPEG segments ----------

std::string be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

// The APP1 "Exif" segment of a little-endian TIFF block whose IFD0 holds only Orientation.
std::string exif_segment(uint16_t orientation) {
  // A little-endian TIFF header whose first IFD begins at offset 8, directly after the header.
  std::string tiff = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4);
  tiff += std::string("\x01\0", 2);                              // one entry
  tiff += std::string("\x12\x01\x03\0\x01\0\0\0", 8);            // 0x0112 SHORT x1
  // A SHORT value is left-justified in the 4-byte value field, and the file is little-endian, so
  // the orientation goes in the first byte.
  tiff += std::string{static_cast<char>(orientation), 0, 0, 0};  // value, padded
  tiff += std::string("\0\0\0\0", 4);                            // no next IFD
  // The Exif identifier and two zero bytes come before the TIFF block in an APP1 body.
  std::string body = std::string("Exif\0\0", 6) + tiff;
  // A JPEG segment length counts its own two bytes but not the marker, hence body size + 2.
  return "\xFF\xE1" + be16(static_cast<uint32_t>(body.size() + 2)) + body;
}

// A JPEG of the picture carrying an EXIF orientation and a comment right after its start marker.
fs::path save_jpeg_with_exif(const fs::path& path, const Picture& p, uint16_t orientation) {
  // Encodes normally first, then splices both segments in after the two-byte start-of-image
  // marker.
  save(path, p);
  std::string b = bytes_of(path);
  std::string comment = "shot on a phone";
  std::string com = "\xFF\xFE" + be16(static_cast<uint32_t>(comment.size() + 2)) + comment;
  // The first two bytes kept here are the start-of-image marker, so both new segments come before
  // every segment the encoder wrote.
  write_bytes(path, b.substr(0, 2) + exif_segment(orientation) + com + b.substr(2));
  return path;
}

// The marker codes of a JPEG's segments up to the start of scan.
std::vector<int> jpeg_markers(const std::string& b) {
  std::vector<int> out;
  // Walking starts after the start-of-image marker. Each step skips the two marker bytes plus the
  // big-endian length. The walk ends at start of scan (0xDA), whose entropy-coded data carries no
  // length, or at a byte that is not 0xFF.
  size_t i = 2;
  while (i + 4 <= b.size() && static_cast<uint8_t>(b[i]) == 0xFF) {
    int m = static_cast<uint8_t>(b[i + 1]);
    out.push_back(m);
    if (m == 0xDA) break;
    i += 2 + (static_cast<uint8_t>(b[i + 2]) << 8 | static_cast<uint8_t>(b[i + 3]));
  }
  return out;
}

// The first entry of the first quantisation table (the luminance DC step).
int first_quant_entry(const std::string& b) {
  // After the DQT marker come two length bytes and one precision/table-id byte, so the first entry
  // sits at offset 5 when the table is 8-bit; -1 means no table was found.
  size_t at = b.find("\xFF\xDB");
  return at == std::string::npos ? -1 : static_cast<uint8_t>(b[at + 5]);
}

// ---------- files of several frames or pages ----------

// A 1x1 GIF with `frames` images (two-colour table, LZW of one pixel).
std::string gif(int frames) {
  // The header and colour table are written once and the same image block is appended once per
  // frame, so files from this helper differ only in their number of frames.
  std::string g = "GIF89a" + std::string("\x01\0\x01\0\x80\0\0", 7) + std::string("\0\0\0\xFF\xFF\xFF", 6);
  for (int i = 0; i < frames; ++i)
    g += std::string("\x2C\0\0\0\0\x01\0\x01\0\0", 10) + std::string("\x02\x02\x44\x01\0", 5);
  return g + "\x3B";
}

// One directory of a w x h 8-bit RGB picture of one colour, marked (NewSubfileType) as `kind`.
void write_tiff_directory(TIFF* tiff, uint32_t w, uint32_t h, const Pixel& c, uint32_t kind) {
  // Every directory stores one row per strip, so each scanline below can be written by its index.
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
  TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, kind);
  // A single row filled with the colour is reused for every scanline.
  std::vector<uint8_t> row(size_t{w} * 3);
  for (uint32_t x = 0; x < w; ++x) std::copy_n(c.begin(), 3, row.begin() + x * 3);
  for (uint32_t y = 0; y < h; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
  // Finishing this directory starts a new one, so calls in sequence make directories in sequence.
  TIFFWriteDirectory(tiff);
}

// A TIFF of 1x1 RGB pages, one per colour, each its own directory, written by libtiff.
void write_tiff_pages(const fs::path& path, const std::vector<Pixel>& colours) {
  // ASSERT inside a void helper returns only from the helper; the calling test continues.
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  for (size_t i = 0; i < colours.size(); ++i) {
    // The page number, from 0 with the total count, is set before the directory is written so that
    // it belongs to that page.
    TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(i), static_cast<uint16_t>(colours.size()));
    write_tiff_directory(tiff, 1, 1, colours[i], FILETYPE_PAGE);
  }
  TIFFClose(tiff);
}

// A one-page TIFF with a 16x10 thumbnail in its second directory, marked as a reduced-resolution
// copy. The page is 1x1 (red) as the other files of several frames are, so every task treats it
// alike; what makes the second directory no page is its mark, never its size.
void write_tiff_with_thumbnail(const fs::path& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  // Kind 0 marks an ordinary full-resolution image, so this first directory is the page.
  write_tiff_directory(tiff, 1, 1, kRed, 0);
  write_tiff_directory(tiff, 16, 10, kBlue, FILETYPE_REDUCEDIMAGE);
  TIFFClose(tiff);
}

size_t count_of(const std::string& bytes, const std::string& what) {
  size_t n = 0;
  // The search restarts one byte after each hit, so overlapping occurrences are counted as well.
  for (size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1)) ++n;
  return n;
}

// ---------- driver runs ----------

std::string settings_request(int threads, bool auto_fix_exif) {
  // Sent as request 1, before the task, so the task runs with this worker count and orientation
  // setting.
  return request(1, "save_settings",
                 R"({"settings":{"threadCount":)" + std::to_string(threads) + R"(,"autoFixExif":)" +
                     (auto_fix_exif ? "true" : "false") + "}}");
}

// Runs one task command after setting the worker count and the orientation switch.
DriverRun run_task(const std::string& cmd, const Json& args, int threads = 4, bool auto_fix_exif = true) {
  // A fresh Driver per call keeps settings and state from carrying over between runs.
  Driver d;
  Json call = Json::object();
  call["taskId"] = "t";
  call["args"] = args;
  // The task is request 2 and follows the settings request.
  return d.run({settings_request(threads, auto_fix_exif), request(2, cmd, json::dump(call))});
}

// Every strip field is always filled, since the driver reads argument records strictly.
Json strip_args(const fs::path& src, const fs::path& save, bool overwrite, uint32_t quality, bool recursive = false) {
  return Json{{"srcDir", src.string()},
              {"saveDir", save.string()},
              {"recursive", recursive},
              {"overwrite", overwrite},
              {"quality", quality}};
}

Json resize_args(const fs::path& src, const fs::path& save, uint32_t w, uint32_t h) {
  return Json{{"srcDir", src.string()}, {"saveDir", save.string()}, {"width", w}, {"height", h}, {"quality", 90}};
}

// Left half red, right half blue.
Picture halves(uint32_t w, uint32_t h) {
  // Columns x < w / 2 are red, so halves(2, 1) gives one red pixel and one blue pixel.
  return picture(w, h, PixelType::RGB8, [w](uint32_t x, uint32_t) { return x < w / 2 ? kRed : kBlue; });
}

// The photo-like picture of the runs that wait for memory.
Picture grainy_fields(uint32_t w, uint32_t h) { return photo_like(w, h); }

size_t colour_count(const Picture& p) {
  // Counts distinct RGB values and ignores alpha.
  std::unordered_set<uint32_t> seen;
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      const Pixel c = pixel_at(p, x, y);
      seen.insert(uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]);
    }
  }
  return seen.size();
}

}  // namespace

// ---------- scan, strip ----------

TEST(BatchScan, TakesOnlyImagesInPathOrderAndSubfoldersOnlyWhenAsked) {
  // B.PNG and b.png differ only in case, so both are kept; the upper-case extension still counts
  // as an image, and the text file is skipped and left as it was.
  TempDir src;
  write_tiny_png(src / "b.png", 2, 2);
  write_tiny_png(src / "B.PNG", 2, 2);
  write_tiny_png(src / "sub/a.png", 2, 2);
  src.write("notes.txt", "not an image");
  for (bool recursive : {false, true}) {
    // With one worker, lines come in path order, and "B.PNG" sorts before "b.png" because capitals
    // come first in byte order.
    DriverRun run = run_task("task_repair", Json{{"srcDir", p(src.path())}, {"recursive", recursive}}, 1);
    std::vector<std::string> want = {"info 找到图片 " + std::string(recursive ? "3" : "2") + " 张，1 线程并行修复",
                                     "ok 修复成功：" + p(src / "B.PNG"), "ok 修复成功：" + p(src / "b.png")};
    if (recursive) want.push_back("ok 修复成功：" + p(src / "sub/a.png"));
    want.push_back(recursive ? "info 修复结束：成功 3 张，失败 0 张" : "info 修复结束：成功 2 张，失败 0 张");
    EXPECT_EQ(run.log_lines(), want);
    EXPECT_TRUE(run.task_ok());
    // Every log event of the repair carries the same source name.
    for (const Json& e : run.events("log")) EXPECT_EQ(e["source"], "图片修复");
  }
  EXPECT_EQ(read_file(src / "notes.txt"), "not an image");
}

TEST(Strip, WritesJpegsWithoutMetadataOrientedAndNumberedOnClashes) {
  TempDir src, out;
  // The JPEG and the PNG share the stem a, so both aim at new/a.jpg, and the second one takes the
  // numbered name.
  save_jpeg_with_exif(src / "a.jpg", halves(40, 20), 6);
  save(src / "a.png", halves(40, 20));
  DriverRun run = run_task("task_strip", strip_args(src.path(), out / "new", false, 90));
  EXPECT_TRUE(run.task_ok());
  EXPECT_TRUE(run.has_line("info 找到图片 2 张，4 线程并行处理")) << run.log_text();
  EXPECT_TRUE(run.has_line("ok 已抹除信息：" + p(out / "new/a.jpg"))) << run.log_text();
  // The new/ folder did not exist beforehand; the run creates it.
  EXPECT_TRUE(run.has_line("ok 已抹除信息：" + p(out / "new/a（1）.jpg"))) << run.log_text();
  EXPECT_TRUE(run.has_line("info 处理结束：成功 2 张，失败 0 张"));
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  for (const char* name : {"new/a.jpg", "new/a（1）.jpg"}) {
    std::string b = bytes_of(out / name);
    for (int m : jpeg_markers(b)) {
      EXPECT_NE(m, 0xE1) << name << " keeps an APP1 segment";
      EXPECT_NE(m, 0xFE) << name << " keeps a comment";
    }
    Picture pic = load(out / name);
    sizes.emplace_back(pic.width, pic.height);
  }
  // Which source takes the plain name is not pinned down, so only the set of sizes is compared.
  std::sort(sizes.begin(), sizes.end());
  // The PNG stays 40 x 20; the JPEG is turned upright by its orientation 6.
  EXPECT_EQ(sizes, (std::vector<std::pair<uint32_t, uint32_t>>{{20, 40}, {40, 20}}));
}

TEST(Strip, WritesTheBytesOfDecodingThenEncoding) {
  // Plain colour and grey JPEGs, and one whose orientation is not applied, are re-encoded band
  // by band; one turned by its orientation goes through a whole picture. Either way the file
  // holds what encoding the opened picture gives.
  TempDir src;
  save(src / "colour.jpg", halves(50, 37));
  EncodedBytes grey;
  // A true one-channel grey JPEG source. The expected output below is still encoded with AsRgb,
  // whatever the source kind.
  ASSERT_TRUE(encode_jpeg(convert_picture(halves(33, 20), PixelType::L8), 90, grey, JpegGrey::Keep).ok());
  write_bytes(src / "grey.jpg", grey);
  save_jpeg_with_exif(src / "turned.jpg", halves(40, 24), 6);
  // With the setting off, turned.jpg is expected as stored, without the turn.
  for (bool auto_fix : {true, false}) {
    TempDir out;
    DriverRun run = run_task("task_strip", strip_args(src.path(), out.path(), false, 80), 2, auto_fix);
    EXPECT_TRUE(run.has_line("info 处理结束：成功 3 张，失败 0 张")) << run.log_text();
    for (const char* name : {"colour.jpg", "grey.jpg", "turned.jpg"}) {
      // The expected bytes come from opening each source the way the setting says and encoding at
      // the run's quality of 80.
      auto opened = open_image_oriented(src / name, orient_mode(auto_fix));
      ASSERT_TRUE(opened.ok());
      EncodedBytes want;
      ASSERT_TRUE(encode_jpeg(*opened, 80, want, JpegGrey::AsRgb).ok());
      EXPECT_TRUE(bytes_of(out / name) == std::string_view(want))
          << name << (auto_fix ? " turned upright" : " as stored");
    }
  }
}

TEST(Strip, ClampsTheQualityToOneThroughHundred) {
  struct Case {
    uint32_t quality;
    int dc_step;  // the luminance DC step of the written table
  } cases[] = {{0, 255}, {1, 255}, {100, 1}, {250, 1}};
  for (const Case& c : cases) {
    TempDir src, out;
    save(src / "a.png", halves(16, 16));
    DriverRun run = run_task("task_strip", strip_args(src.path(), out.path(), false, c.quality));
    EXPECT_TRUE(run.task_ok()) << run.log_text();
    EXPECT_EQ(first_quant_entry(bytes_of(out / "a.jpg")), c.dc_step) << "quality " << c.quality;
  }
}

TEST(Strip, OverwriteKeepsEachSourceInItsOwnFormat) {
  TempDir src;
  save_jpeg_with_exif(src / "a.jpg", halves(8, 8), 1);
  save(src / "b.png", halves(8, 8));
  // An empty save folder with overwrite on writes each result back over its source.
  DriverRun run = run_task("task_strip", strip_args(src.path(), "", true, 80));
  EXPECT_TRUE(run.task_ok());
  EXPECT_TRUE(run.has_line("ok 已抹除信息：" + p(src / "a.jpg")));
  EXPECT_TRUE(run.has_line("ok 已抹除信息：" + p(src / "b.png")));
  // The PNG signature shows that b.png was rewritten as PNG, not converted to JPEG.
  EXPECT_EQ(bytes_of(src / "b.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(load(src / "b.png").type, PixelType::RGB8);
  for (int m : jpeg_markers(bytes_of(src / "a.jpg"))) EXPECT_TRUE(m != 0xE1 && m != 0xFE) << m;
  // Exactly two entries remain, so no extra file or temporary file is left beside the sources.
  EXPECT_EQ(std::distance(fs::directory_iterator(src.path()), fs::directory_iterator()), 2);
}

TEST(Strip, OverwriteLeavesAnimationsWhole) {
  TempDir src;
  // Both animations are expected to be refused; the one-frame GIF beside them is rewritten
  // normally.
  const std::string moving = animated_webp({solid(1, 1, kRed), solid(1, 1, kBlue)});
  write_bytes(src / "two.gif", gif(2));
  write_bytes(src / "moving.webp", moving);
  write_bytes(src / "one.gif", gif(1));
  DriverRun run = run_task("task_strip", strip_args(src.path(), "", true, 80));
  for (const char* name : {"two.gif", "moving.webp"}) {
    EXPECT_TRUE(run.has_line("error 多帧动图覆盖保存会丢失其余帧，已保留原文件：" + p(src / name))) << run.log_text();
  }
  EXPECT_EQ(bytes_of(src / "two.gif"), gif(2));
  EXPECT_EQ(bytes_of(src / "moving.webp"), moving);
  EXPECT_TRUE(run.has_line("ok 已抹除信息：" + p(src / "one.gif")));
}

// ---------- refusals and failures of the runs ----------

TEST(BatchRuns, RefuseAnEmptySaveFolderWithoutWritingAnything) {
  TempDir src;
  write_tiny_png(src / "a.png", 4, 4);
  // Each row is a command and its arguments. The second row has only spaces, which counts as
  // empty.
  const Json runs[][2] = {
      {Json("task_strip"), strip_args(src.path(), "", false, 90)},
      {Json("task_strip"), strip_args(src.path(), "  ", false, 90)},
      {Json("task_resize"), resize_args(src.path(), "", 2, 2)},
      {Json("task_process_all"), process_all_args(src.path(), "", Json{{"invert", true}})},
  };
  for (const auto& r : runs) {
    DriverRun run = run_task(r[0].get<std::string>(), r[1]);
    // The refusal is the only line: it comes before any scan or "found" line.
    EXPECT_EQ(run.log_lines(), std::vector<std::string>{"error 保存目录不能为空：未处理任何文件"}) << r[0];
    EXPECT_FALSE(run.task_ok());
  }
  // The source folder still holds only a.png.
  EXPECT_EQ(std::distance(fs::directory_iterator(src.path()), fs::directory_iterator()), 1);
}

TEST(BatchRuns, MissingAndEmptyFoldersEndAsEachTaskSays) {
  TempDir empty, out;
  const std::string missing = p(empty / "nope");
  // A missing folder is an error for strip, repair and resize. An empty folder makes strip and
  // repair report zero images and finish, while resize and all-in-one stop with an error. The run
  // fails in every case.
  struct Case {
    std::string cmd;
    Json args;
    std::vector<std::string> lines;
  } cases[] = {
      {"task_strip", strip_args(missing, out.path(), false, 90), {"error 目录不存在：" + missing}},
      {"task_repair", Json{{"srcDir", missing}, {"recursive", true}}, {"error 目录不存在：" + missing}},
      {"task_resize", resize_args(missing, out.path(), 2, 2), {"error 目录不存在：" + missing}},
      {"task_strip",
       strip_args(empty.path(), out.path(), false, 90),
       {"info 找到图片 0 张，4 线程并行处理", "info 处理结束：成功 0 张，失败 0 张"}},
      {"task_repair",
       Json{{"srcDir", p(empty.path())}, {"recursive", false}},
       {"info 找到图片 0 张，4 线程并行修复", "info 修复结束：成功 0 张，失败 0 张"}},
      {"task_resize", resize_args(empty.path(), out.path(), 2, 2), {"error 素材目录没有图片：" + p(empty.path())}},
      {"task_process_all",
       process_all_args(empty.path(), out.path(), Json{{"invert", true}}),
       {"error 素材目录没有图片：" + p(empty.path())}},
  };
  for (const Case& c : cases) {
    DriverRun run = run_task(c.cmd, c.args);
    EXPECT_EQ(run.log_lines(), c.lines) << c.cmd;
    EXPECT_FALSE(run.task_ok()) << c.cmd;
  }
}

TEST(BatchRuns, ADecodeErrorIsThatImagesLineAndTheRunGoesOn) {
  TempDir src, out;
  src.write("bad.jpg", "not a jpeg");
  write_tiny_png(src / "good.png", 6, 4);
  DriverRun run = run_task("task_strip", strip_args(src.path(), out.path(), false, 90), 1);
  auto lines = run.log_lines();
  // Four lines: found, the decode error, the success, the summary.
  ASSERT_EQ(lines.size(), 4u) << run.log_text();
  // rfind(prefix, 0) == 0 checks only the prefix, because the text after the colon comes from the
  // decoder.
  EXPECT_EQ(lines[1].rfind("error 载入图片失败 " + p(src / "bad.jpg") + "：", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "ok 已抹除信息：" + p(out / "good.jpg"));
  EXPECT_EQ(lines[3], "info 处理结束：成功 1 张，失败 1 张");
  // One failed image does not fail a run that processed images.
  EXPECT_TRUE(run.task_ok());
}

TEST(BatchRuns, TheMemoryBudgetVariableSizesTheBudgetOrIsOneWarningLine) {
  TempDir src;
  for (int i = 0; i < 6; ++i) write_tiny_png(src / ("p" + std::to_string(i) + ".png"), 40, 30);
  // One byte: every picture runs alone, and each still runs.
  const std::pair<const char*, bool> cases[] = {{"lots", true}, {"1", false}, {"64M", false}};
  for (const auto& [value, warns] : cases) {
    TempDir out;
    Driver d;
    d.set_env("QUARMEL_MEMORY_BUDGET", value);
    Json call = Json::object();
    call["taskId"] = "t";
    call["args"] = strip_args(src.path(), out.path(), false, 90);
    DriverRun run = d.run({settings_request(4, true), request(2, "task_strip", json::dump(call))});
    std::vector<std::string> warnings;
    for (const std::string& line : run.log_lines()) {
      // Collects every line that names the variable, whatever it says.
      if (line.find("QUARMEL_MEMORY_BUDGET") != std::string::npos) warnings.push_back(line);
    }
    ASSERT_EQ(warnings.size(), warns ? 1u : 0u) << value << "\n" << run.log_text();
    // The warning quotes the value it could not read, inside curly quotes.
    if (warns) EXPECT_NE(warnings[0].find("“lots”"), std::string::npos) << warnings[0];
    EXPECT_TRUE(run.has_line("info 处理结束：成功 6 张，失败 0 张")) << value << "\n" << run.log_text();
  }
}

TEST(BatchRuns, ArgumentRecordsAreReadStrictly) {
  Driver d;
  // Three records, each wrong in one way: resize lacks quality, strip gives an array of four items
  // where five are expected, and all-in-one lacks saveDir.
  DriverRun run = d.run({
      request(1, "task_resize", R"({"taskId":"r","args":{"srcDir":"a","saveDir":"b","width":1,"height":1}})"),
      request(2, "task_strip", R"({"taskId":"s","args":["a","b",true,false]})"),
      request(3, "task_process_all", R"({"taskId":"p","args":{"srcDir":"a"}})"),
  });
  EXPECT_EQ(run.answer(1)["error"], "invalid args `args` for command `task_resize`: missing field `quality`");
  EXPECT_EQ(
      run.answer(2)["error"],
      "invalid args `args` for command `task_strip`: invalid length 4, expected struct StripArgs with 5 elements");
  EXPECT_EQ(run.answer(3)["error"], "invalid args `args` for command `task_process_all`: missing field `saveDir`");
  // No task starts, so no task_done event is sent.
  EXPECT_TRUE(run.events("task_done").empty());
}

// ---------- resize ----------

TEST(Resize, CopiesCropsOrScalesByWhichSidesMatch) {
  TempDir src, out;
  // Against a 40 x 30 target: same.png matches exactly, taller (40 x 50) and shorter (40 x 20)
  // share the width, and big (80 x 60) has neither side equal.
  save(src / "same.png", solid(40, 30, kGreen));
  save(src / "taller.png", halves(40, 50));
  save(src / "shorter.bmp", halves(40, 20));
  save(src / "big.png", halves(80, 60));
  const fs::path save_dir = out / "made/by/the/copy";
  DriverRun run = run_task("task_resize", resize_args(src.path(), save_dir, 40, 30));
  EXPECT_TRUE(run.task_ok());
  // An exact match is copied unchanged, under the stem plus "_" plus the full file name, in its
  // own format.
  EXPECT_TRUE(run.has_line("info 尺寸一致，直接复制：" + p(save_dir / "same_same.png"))) << run.log_text();
  EXPECT_TRUE(run.has_line("ok 已裁剪：" + p(save_dir / "taller.jpg")));
  EXPECT_TRUE(run.has_line("ok 已裁剪：" + p(save_dir / "shorter.jpg")));
  EXPECT_TRUE(run.has_line("ok 已缩放：" + p(save_dir / "big.jpg")));
  EXPECT_TRUE(run.has_line("info 处理完成：成功 4 张，失败 0 张"));
  // The copy is byte for byte the source.
  EXPECT_EQ(bytes_of(save_dir / "same_same.png"), bytes_of(src / "same.png"));
  struct Out {
    const char* name;
    uint32_t w, h;
  } outs[] = {{"taller.jpg", 40, 30}, {"shorter.jpg", 40, 20}, {"big.jpg", 40, 30}};
  for (const Out& o : outs) {
    Picture pic = load(save_dir / o.name);
    EXPECT_EQ(std::make_pair(pic.width, pic.height), std::make_pair(o.w, o.h)) << o.name;
    // After cropping or scaling, the left side must still be red and the right side blue; a
    // tolerance of 40 allows for JPEG.
    expect_near(pixel_at(pic, 2, 2), kRed, 40, o.name);
    expect_near(pixel_at(pic, o.w - 3, o.h - 3), kBlue, 40, o.name);
  }
}

TEST(Resize, ACopyAloneStillMakesTheSaveFolder) {
  TempDir src, out;
  save(src / "only.png", solid(8, 6, kGreen));
  // A copy-only run with 16 workers still creates the nested save folder.
  DriverRun run = run_task("task_resize", resize_args(src.path(), out / "x/y", 8, 6), 16);
  EXPECT_TRUE(run.has_line("info 尺寸一致，直接复制：" + p(out / "x/y/only_only.png"))) << run.log_text();
  EXPECT_TRUE(run.task_ok());
}

TEST(Resize, TurnsPhotosByTheirOrientationOnlyWhenTheSettingSaysSo) {
  TempDir src;
  save_jpeg_with_exif(src / "photo.jpg", halves(64, 32), 6);
  struct Case {
    bool auto_fix;
    Pixel top_right, bottom_left;
  } cases[] = {{true, kRed, kBlue}, {false, kBlue, kRed}};
  for (const Case& c : cases) {
    TempDir out;
    DriverRun run = run_task("task_resize", resize_args(src.path(), out.path(), 16, 16), 4, c.auto_fix);
    EXPECT_TRUE(run.task_ok()) << run.log_text();
    Picture pic = load(out / "photo.jpg");
    ASSERT_EQ(pic.width, 16u);
    // Turned clockwise, the left (red) half of the stored picture comes on top.
    expect_near(pixel_at(pic, 2, 1), kRed, 60, "top left");
    expect_near(pixel_at(pic, 13, 1), c.top_right, 60, "top right");
    expect_near(pixel_at(pic, 2, 14), c.bottom_left, 60, "bottom left");
    expect_near(pixel_at(pic, 13, 14), kBlue, 60, "bottom right");
  }
}

TEST(Resize, ZeroSidesCountAsOneAndHugeTargetsFailPerImage) {
  TempDir src;
  save(src / "a.png", halves(20, 10));
  {
    TempDir out;
    // A width of 0 counts as 1, so 20 x 10 scaled to 0 x 5 gives 1 x 5.
    DriverRun run = run_task("task_resize", resize_args(src.path(), out.path(), 0, 5));
    EXPECT_TRUE(run.task_ok()) << run.log_text();
    Picture pic = load(out / "a.jpg");
    EXPECT_EQ(std::make_pair(pic.width, pic.height), std::make_pair(1u, 5u));
  }
  {
    TempDir out;
    save(src / "b.png", solid(20000, 1, kGreen));  // the copy road: same size as the target
    // Scaling a.png up to 20000 x 20000 goes over the memory limit and fails for that image only;
    // b.png is still written, and the run succeeds with one failure.
    DriverRun run = run_task("task_resize", resize_args(src.path(), out.path(), 20000, 20000));
    EXPECT_TRUE(run.has_line("error 缩放失败 " + p(src / "a.png") + "：图片尺寸 20000x20000 超出内存上限（512 MiB）"))
        << run.log_text();
    EXPECT_TRUE(run.has_line("ok 已裁剪：" + p(out / "b.jpg"))) << run.log_text();
    EXPECT_TRUE(run.has_line("info 处理完成：成功 1 张，失败 1 张"));
    EXPECT_TRUE(run.task_ok());
  }
}

// ---------- repair ----------

TEST(Repair, RewritesInPlaceButLeavesBrokenAndAnimatedFilesAlone) {
  TempDir src;
  // The sources: a photo with orientation 6, a one-frame GIF, and three animations (GIF, APNG,
  // WebP), plus a PNG that cannot be decoded.
  save_jpeg_with_exif(src / "photo.jpg", halves(40, 20), 6);
  write_bytes(src / "one.gif", gif(1));
  write_bytes(src / "two.gif", gif(2));
  write_bytes(src / "moving.png", tiny_apng({rgb(kRed), rgb(kBlue)}));
  write_bytes(src / "moving.webp", animated_webp({solid(1, 1, kRed), solid(1, 1, kBlue)}));
  src.write("broken.png", "\x89PNG but not really");
  // The files that must come through the repair byte for byte.
  const std::map<std::string, std::string> before = {{"two.gif", gif(2)},
                                                     {"moving.png", bytes_of(src / "moving.png")},
                                                     {"moving.webp", bytes_of(src / "moving.webp")},
                                                     {"broken.png", bytes_of(src / "broken.png")}};
  DriverRun run = run_task("task_repair", Json{{"srcDir", p(src.path())}, {"recursive", false}}, 4, true);
  EXPECT_TRUE(run.task_ok());
  EXPECT_TRUE(run.has_line("ok 修复成功：" + p(src / "photo.jpg"))) << run.log_text();
  EXPECT_TRUE(run.has_line("ok 修复成功：" + p(src / "one.gif")));
  EXPECT_TRUE(run.has_line("error 无法解码（文件可能已损坏）：" + p(src / "broken.png")));
  for (const char* name : {"two.gif", "moving.png", "moving.webp"}) {
    EXPECT_TRUE(run.has_line("error 多帧动图无法修复（只能保留第一帧），已保留原文件：" + p(src / name))) << name;
  }
  // Two successes (photo.jpg, one.gif); four failures (three animations and the broken PNG).
  EXPECT_TRUE(run.has_line("info 修复结束：成功 2 张，失败 4 张"));
  for (const auto& [name, bytes] : before) EXPECT_EQ(bytes_of(src / name), bytes) << name;
  // The rewritten photo has lost its orientation 6, so it is stored turned.
  Picture photo = load(src / "photo.jpg");
  // The 40 x 20 stored picture is written turned, as 20 x 40, because its orientation tag is gone.
  EXPECT_EQ(std::make_pair(photo.width, photo.height), std::make_pair(20u, 40u));
}

TEST(Repair, TheRepairedPhotoShowsAsTheOriginalDidWhateverTheSetting) {
  // Four flat quadrants on the encoder's 16-pixel blocks: a turn the wrong way moves whole colours.
  const Picture stored = picture(64, 32, PixelType::RGB8, [](uint32_t x, uint32_t y) {
    // Quadrants of 32 x 16 whose edges fall on 16-pixel block borders, so JPEG coding barely mixes
    // them.
    return y < 16 ? (x < 32 ? kRed : kBlue) : (x < 32 ? kGreen : kWhite);
  });
  // EXIF orientations 1, 3, 6 and 8: no turn, a half turn, and both quarter turns.
  for (uint16_t orientation : {1, 3, 6, 8}) {
    for (bool auto_fix : {true, false}) {
      SCOPED_TRACE("orientation " + std::to_string(orientation) + (auto_fix ? ", setting on" : ", setting off"));
      TempDir src;
      save_jpeg_with_exif(src / "photo.jpg", stored, orientation);
      // What a viewer that honours the tag shows: the stored pixels with the orientation applied.
      Picture shown = load(src / "photo.jpg");
      apply_exif_orientation(shown, orientation);
      DriverRun run = run_task("task_repair", Json{{"srcDir", p(src.path())}, {"recursive", false}}, 1, auto_fix);
      EXPECT_TRUE(run.has_line("ok 修复成功：" + p(src / "photo.jpg"))) << run.log_text();
      // The repaired file keeps no APP1 segment.
      for (int m : jpeg_markers(bytes_of(src / "photo.jpg"))) EXPECT_NE(m, 0xE1) << "the EXIF block is kept";
      const Picture repaired = load(src / "photo.jpg");
      ASSERT_EQ(std::make_pair(repaired.width, repaired.height), std::make_pair(shown.width, shown.height));
      // Re-encoding blurs colour edges a little; a picture turned the wrong way differs by whole quadrants.
      double total = 0;
      for (uint32_t y = 0; y < shown.height; ++y) {
        for (uint32_t x = 0; x < shown.width; ++x) {
          const Pixel a = pixel_at(repaired, x, y), b = pixel_at(shown, x, y);
          for (int k = 0; k < 3; ++k) total += std::abs(a[k] - b[k]);
        }
      }
      // The mean absolute difference per channel. Re-encoding stays below 6, while a wrong turn
      // swaps whole quadrants and gives a far larger mean.
      const double mean = total / (3.0 * shown.width * shown.height);
      EXPECT_LT(mean, 6.0) << "mean difference from the original as shown";
    }
  }
}

// ---------- in-place saves ----------

TEST(InPlaceSaves, NamesNearTheLengthLimitAreWrittenThroughAShortTemporaryName) {
  std::string stem;
  // 81 copies of a three-byte UTF-8 character make 243 bytes, or 247 with the extension; that
  // leaves almost no room under the common 255-byte limit for one name.
  for (int i = 0; i < 81; ++i) stem += "图";  // 243 bytes: the name's own room is nearly all taken
  TempDir strip_src, repair_src, resize_src, resize_out;
  save_jpeg_with_exif(strip_src / (stem + ".jpg"), halves(8, 8), 1);
  save(repair_src / (stem + ".png"), halves(8, 8));
  save(resize_src / (stem + ".png"), halves(8, 8));
  struct Case {
    DriverRun run;
    std::string line;
  } cases[] = {
      {run_task("task_strip", strip_args(strip_src.path(), "", true, 80)),
       "ok 已抹除信息：" + p(strip_src / (stem + ".jpg"))},
      {run_task("task_repair", Json{{"srcDir", p(repair_src.path())}, {"recursive", false}}),
       "ok 修复成功：" + p(repair_src / (stem + ".png"))},
      {run_task("task_resize", resize_args(resize_src.path(), resize_out.path(), 4, 4)),
       "ok 已缩放：" + p(resize_out / (stem + ".jpg"))},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.run.task_ok()) << c.run.log_text();
    EXPECT_TRUE(c.run.has_line(c.line)) << c.run.log_text();
  }
  // resize_src is skipped because resize writes into resize_out. Each folder checked must hold
  // only its one file.
  for (const TempDir* dir : {&strip_src, &repair_src, &resize_out}) {
    EXPECT_EQ(std::distance(fs::directory_iterator(dir->path()), fs::directory_iterator()), 1)
        << "a temporary file stayed";
  }
}

TEST(InPlaceSaves, ALinkedPictureIsRewrittenWhereItReallyIsAndTheLinkStays) {
  TempDir strip_src, repair_src, elsewhere;
  save_jpeg_with_exif(elsewhere / "a.jpg", halves(8, 8), 1);
  save(elsewhere / "b.png", halves(8, 8));
  // The source folders hold only links to files kept in another folder.
  fs::create_symlink(elsewhere / "a.jpg", strip_src / "a.jpg");
  fs::create_symlink(elsewhere / "b.png", repair_src / "b.png");
  DriverRun strip = run_task("task_strip", strip_args(strip_src.path(), "", true, 80));
  DriverRun repair = run_task("task_repair", Json{{"srcDir", p(repair_src.path())}, {"recursive", false}});
  EXPECT_TRUE(strip.has_line("ok 已抹除信息：" + p(strip_src / "a.jpg"))) << strip.log_text();
  EXPECT_TRUE(repair.has_line("ok 修复成功：" + p(repair_src / "b.png"))) << repair.log_text();
  // The entry in the source folder must still be a link, not a regular file put in its place.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(strip_src / "a.jpg")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(repair_src / "b.png")));
  for (int m : jpeg_markers(bytes_of(elsewhere / "a.jpg")))
    EXPECT_TRUE(m != 0xE1 && m != 0xFE) << "the real file keeps " << m;
  // Besides the rewritten a.jpg and b.png, nothing else appears where the real files are.
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator()), 2);
}

// ---------- all-in-one ----------

TEST(ProcessAll, QuarterTurnsAreExactAndKeepTheFormat) {
  struct Case {
    double degrees;
    Pixel top, bottom;  // of the 1 x 2 result of a red-then-blue 2 x 1 picture
  } cases[] = {{90, kRed, kBlue}, {89.5, kRed, kBlue}, {-90, kBlue, kRed}, {270.4, kBlue, kRed}};
  for (const Case& c : cases) {
    TempDir src, out;
    save(src / "a.png", halves(2, 1));
    DriverRun run =
        run_task("task_process_all",
                 process_all_args(src.path(), out.path(), Json{{"rotateEnabled", true}, {"rotateDegrees", c.degrees}}));
    EXPECT_TRUE(run.has_line("ok 已处理：" + p(out / "a.png"))) << run.log_text();
    Picture pic = load(out / "a.png");
    // A quarter turn keeps RGB8 and adds no alpha.
    EXPECT_EQ(pic.type, PixelType::RGB8);
    ASSERT_EQ(std::make_pair(pic.width, pic.height), std::make_pair(1u, 2u)) << c.degrees;
    EXPECT_EQ(pixel_at(pic, 0, 0), c.top) << c.degrees;
    EXPECT_EQ(pixel_at(pic, 0, 1), c.bottom) << c.degrees;
  }
}

TEST(ProcessAll, FreeRotationFillsWithWhite) {
  struct Case {
    double degrees;
    bool enlarge;
    uint32_t w, h, out_w, out_h;
    std::vector<std::pair<uint32_t, uint32_t>> white;
  } cases[] = {
      {45, true, 100, 100, 142, 142, {{0, 0}, {141, 0}, {0, 141}, {141, 141}}},
      {45, false, 100, 100, 100, 100, {{0, 0}, {99, 99}}},
      {90, false, 200, 100, 200, 100, {{0, 50}, {199, 50}}},
  };
  for (const Case& c : cases) {
    TempDir src, out;
    save(src / "a.png", solid(c.w, c.h, kGreen));
    DriverRun run = run_task(
        "task_process_all",
        process_all_args(src.path(), out.path(),
                         Json{{"rotateEnabled", true}, {"rotateDegrees", c.degrees}, {"rotateAutoResize", c.enlarge}}));
    EXPECT_TRUE(run.task_ok()) << run.log_text();
    Picture pic = load(out / "a.png");
    // A free rotation writes RGBA8, and its fill is opaque white.
    EXPECT_EQ(pic.type, PixelType::RGBA8);
    ASSERT_EQ(std::make_pair(pic.width, pic.height), std::make_pair(c.out_w, c.out_h)) << c.degrees;
    for (auto [x, y] : c.white) EXPECT_EQ(pixel_at(pic, x, y), kWhite) << x << "," << y;
    // The centre stays green in every case.
    EXPECT_EQ(pixel_at(pic, c.out_w / 2, c.out_h / 2), kGreen);
  }
}

TEST(ProcessAll, JpegOutputsHoldTheBytesOfEncodingTheWholeResult) {
  // A free rotation or emboss that ends the chain goes to the encoder a band of rows at a time;
  // the file holds what encoding the whole result gives. Sizes around the band of rows. A step
  // after the rotation keeps it whole, and runs.
  TempDir src;
  // A tall picture, a single pixel, and a grey one: sizes around the band height, plus a
  // one-channel source.
  save(src / "tall.jpg", halves(53, 150));
  save(src / "dot.jpg", halves(1, 1));
  save(src / "grey.jpg", convert_picture(halves(40, 64), PixelType::L8));
  struct Case {
    Json options;
    std::function<Picture(const Picture&)> make;
  } cases[] = {
      {Json{{"rotateEnabled", true}, {"rotateDegrees", 30}},
       [](const Picture& p) { return rotate_free(p, 30, CanvasFit::Enlarge); }},
      {Json{{"rotateEnabled", true}, {"rotateDegrees", -100.5}, {"rotateAutoResize", false}},
       [](const Picture& p) { return rotate_free(p, -100.5, CanvasFit::Keep); }},
      {Json{{"rotateEnabled", true}, {"rotateDegrees", 30}, {"mirrorY", true}},
       [](const Picture& p) {
         Picture turned = rotate_free(p, 30, CanvasFit::Enlarge);
         mirror_y(turned);
         return turned;
       }},
      {Json{{"emboss", true}}, [](const Picture& p) { return apply_emboss(p); }},
      {Json{{"emboss", true}, {"rotateEnabled", true}, {"rotateDegrees", 15}, {"invert", true}},
       [](const Picture& p) {
         Picture turned = rotate_free(p, 15, CanvasFit::Enlarge);
         invert(turned);
         return apply_emboss(turned);
       }},
  };
  for (const Case& c : cases) {
    TempDir out;
    Json args = process_all_args(src.path(), out.path(), c.options);
    // Quality 85 matches the reference encode below.
    args["quality"] = 85;
    DriverRun run = run_task("task_process_all", args);
    EXPECT_TRUE(run.has_line("info 处理结束：成功 3 张，失败 0 张")) << run.log_text();
    for (const char* name : {"tall.jpg", "dot.jpg", "grey.jpg"}) {
      auto opened = load_image(src / name);
      ASSERT_TRUE(opened.ok());
      EncodedBytes want;
      // AsRgb is used even for the grey source, as with the strip outputs.
      ASSERT_TRUE(encode_jpeg(c.make(*opened), 85, want, JpegGrey::AsRgb).ok());
      EXPECT_TRUE(bytes_of(out / name) == std::string_view(want)) << name << " " << c.options.dump();
    }
  }
}

TEST(ProcessAll, PixelStepsGiveTheirPinnedResults) {
  TempDir src, out;
  save(src / "flat.png", solid(5, 5, {90, 120, 200, 255}));
  // A half-transparent RGBA picture, used to check that alpha survives inversion.
  save(src / "glass.png", solid(3, 3, {10, 20, 30, 128}, PixelType::RGBA8));
  DriverRun run =
      run_task("task_process_all", process_all_args(src.path(), out.path(), Json{{"invert", true}, {"mirrorX", true}}));
  EXPECT_TRUE(run.task_ok()) << run.log_text();
  // Invert keeps alpha.
  EXPECT_EQ(pixel_at(load(out / "glass.png"), 1, 1), (Pixel{245, 235, 225, 128}));
  TempDir out2;
  run = run_task("task_process_all", process_all_args(src.path(), out2.path(), Json{{"emboss", true}}));
  // Emboss of one colour keeps the colour (the kernel sums to 1) and drops alpha.
  Picture flat = load(out2 / "flat.png");
  EXPECT_EQ(flat.type, PixelType::RGB8);
  // Corners and centre are all unchanged, so the edges are handled without darkening.
  for (auto [x, y] : {std::pair{0u, 0u}, {2u, 2u}, {4u, 4u}})
    EXPECT_EQ(pixel_at(flat, x, y), (Pixel{90, 120, 200, 255}));
  TempDir out3;
  run = run_task("task_process_all", process_all_args(src.path(), out3.path(), Json{{"grayscale", true}}));
  // Grayscale writes a one-channel L8 PNG.
  EXPECT_EQ(load(out3 / "flat.png").type, PixelType::L8);
}

TEST(ProcessAll, SpotPictureSitsTopLeftWithItsTransparency) {
  TempDir src, spot_dir;
  save(src / "a.png", solid(4, 4, kWhite, PixelType::RGB8));
  const fs::path spot = save(spot_dir / "spot.png", solid(2, 2, {0, 0, 0, 255}, PixelType::RGBA8));
  struct Case {
    uint32_t transparency;
    uint8_t grey;  // what the opaque black spot leaves of the white picture
  } cases[] = {{0, 0}, {50, 50}, {100, 100}, {1000, 100}};
  for (const Case& c : cases) {
    TempDir out;
    DriverRun run = run_task("task_process_all", process_all_args(src.path(), out.path(),
                                                                  Json{{"grayscale", true},
                                                                       {"spotEnabled", true},
                                                                       {"spotPath", p(spot)},
                                                                       {"spotTransparency", c.transparency}}));
    EXPECT_TRUE(run.task_ok()) << run.log_text();
    Picture pic = load(out / "a.png");
    // Grayscale alone gives L8; the overlay that follows turns the picture back into RGBA8.
    EXPECT_EQ(pic.type, PixelType::RGBA8) << "the overlay makes RGBA again";
    expect_near(pixel_at(pic, 0, 0), {c.grey, c.grey, c.grey, 255}, 1, "covered");
    expect_near(pixel_at(pic, 1, 1), {c.grey, c.grey, c.grey, 255}, 1, "covered");
    // The 2 x 2 spot is placed at the top left and not scaled, so pixels outside it stay white.
    EXPECT_EQ(pixel_at(pic, 2, 2), kWhite);
    EXPECT_EQ(pixel_at(pic, 3, 0), kWhite);
  }
  TempDir out;
  DriverRun run = run_task("task_process_all",
                           process_all_args(src.path(), out.path(), Json{{"spotEnabled", true}, {"spotPath", ""}}));
  EXPECT_TRUE(run.has_line("info 斑点/水印图未找到或读取失败，将跳过叠加")) << run.log_text();
  EXPECT_EQ(pixel_at(load(out / "a.png"), 0, 0), kWhite);
}

TEST(ProcessAll, SavesBesideExistingNamesOrOverTheSourceInItsFormat) {
  TempDir src, out;
  save(src / "a.png", solid(3, 2, kGreen));
  save(src / "b.jpg", solid(3, 2, kGreen));
  // out already holds a.png, so the result for a.png takes the numbered name; b.jpg keeps its
  // plain name.
  save(out / "a.png", solid(1, 1, kRed));
  DriverRun run = run_task(
      "task_process_all",
      process_all_args(src.path(), out.path(), Json{{"mirrorY", true}, {"resizeEnabled", true}, {"resizeW", 0}}));
  EXPECT_TRUE(run.has_line("ok 已处理：" + p(out / "a（1）.png"))) << run.log_text();
  EXPECT_TRUE(run.has_line("ok 已处理：" + p(out / "b.jpg")));
  EXPECT_EQ(load(out / "a（1）.png").width, 3u) << "a zero width skips the resize";
  // Overwrite with an empty save folder writes back into src, keeping each source's format.
  run = run_task("task_process_all", process_all_args(src.path(), "", Json{{"overwrite", true}, {"invert", true}}));
  EXPECT_TRUE(run.has_line("ok 已处理：" + p(src / "a.png"))) << run.log_text();
  EXPECT_EQ(bytes_of(src / "a.png").substr(0, 4), "\x89PNG");
  // Green (0, 160, 0) inverted is (255, 95, 255), exactly.
  expect_near(pixel_at(load(src / "a.png"), 0, 0), {255, 95, 255, 255}, 0, "inverted");
}

TEST(ProcessAll, CopiesOfOneGifGiveTheSameFileOnAnyNumberOfWorkers) {
  // Each result has too many colours for GIF, so saving reduces them; sixteen workers reducing at
  // once must each make what one worker alone makes.
  TempDir src;
  // A photo-like picture saved under a .gif name, then copied, so all 24 sources are identical.
  const fs::path first = save(src / "copy_00.gif", photo_like(640, 480));
  const int copies = 24;
  for (int i = 1; i < copies; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "copy_%02d.gif", i);
    fs::copy_file(first, src / name);
  }
  struct Case {
    Json options;
    std::function<Picture(const Picture&)> make;
  } cases[] = {
      {Json{{"emboss", true}}, [](const Picture& p) { return apply_emboss(p); }},
      {Json{{"resizeEnabled", true}, {"resizeW", 560}, {"resizeH", 420}},
       [](const Picture& p) { return resize_exact(p, 560, 420, ResizeFilter::Lanczos3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.dump());
    // The result must have more than 256 colours, so that saving really reduces it to a palette.
    ASSERT_GT(colour_count(c.make(load(first))), 256u) << "the result would keep an exact palette";
    TempDir alone, many;
    DriverRun run = run_task("task_process_all", process_all_args(src.path(), alone.path(), c.options), 1);
    ASSERT_TRUE(run.has_line("info 处理结束：成功 24 张，失败 0 张")) << run.log_text();
    run = run_task("task_process_all", process_all_args(src.path(), many.path(), c.options), 16);
    ASSERT_TRUE(run.has_line("info 处理结束：成功 24 张，失败 0 张")) << run.log_text();
    const std::string want = bytes_of(alone / "copy_00.gif");
    int differing = 0;
    for (const auto& entry : fs::directory_iterator(many.path())) {
      // Every file from the one-worker run must also equal copy_00, so one worker is consistent
      // with itself.
      if (bytes_of(alone.path() / entry.path().filename()) != want) ADD_FAILURE() << "one worker: " << entry.path();
      if (bytes_of(entry.path()) != want) ++differing;
    }
    // Counts how many files from the sixteen-worker run differ from the one-worker result.
    EXPECT_EQ(differing, 0) << "of " << copies << " files made by sixteen workers";
  }
}

// ---------- stopping, and runs that wait for memory ----------

namespace {

// The task's summary line ("{prefix}：成功 {} 张，失败 {} 张") for `ok` of `total`.
std::string summary(const char* prefix, size_t ok, size_t total) {
  // Failures are total minus ok, so images never started during a stop count as failures too.
  return std::string(prefix) + "：成功 " + std::to_string(ok) + " 张，失败 " + std::to_string(total - ok) + " 张";
}

std::string encoded_png(const Picture& picture) {
  EncodedBytes png;
  // Encodes once in memory, so the callers can write many identical PNGs without encoding each
  // one.
  EXPECT_TRUE(encode_image(ImageFormat::Png, picture, 90, png).ok());
  return std::string(png);
}

}  // namespace
// ---------- files of several frames or pages ----------

namespace {

// A 1x1 file of three frames or pages (the first red where the test chooses the colours) and a
// 1x1 file of one picture for each format that can hold several, written into `dir`; beside them
// an APNG whose red default image is no frame of its animation (green, blue), and a one-page TIFF
// with a thumbnail.
struct FramedFile {
  const char* name;
  // The category decides whether a file is expected to succeed, and which message or note it gets.
  Frames frames;
};
const FramedFile kFramedFiles[] = {
    {"anim_gif.gif", Frames::Animation},   {"still_gif.gif", Frames::One},
    {"anim_webp.webp", Frames::Animation}, {"still_webp.webp", Frames::One},
    {"anim_png.png", Frames::Animation},   {"anim_png_beside_still.png", Frames::AnimationBesideDefault},
    {"still_png.png", Frames::One},        {"pages.tif", Frames::Pages},
    {"still_tif.tif", Frames::One},        {"thumbnail.tif", Frames::One},
};
constexpr size_t kFramedCount = std::size(kFramedFiles);
// Five of the ten files hold one picture: the still GIF, WebP, PNG and TIFF, and the TIFF with a
// thumbnail.
const size_t kOnePictureCount = std::count_if(std::begin(kFramedFiles), std::end(kFramedFiles),
                                              [](const FramedFile& f) { return f.frames == Frames::One; });

void write_framed_files(const fs::path& dir) {
  write_bytes(dir / "anim_gif.gif", gif(3));
  write_bytes(dir / "still_gif.gif", gif(1));
  const std::string webp = animated_webp({solid(1, 1, kRed), solid(1, 1, kGreen), solid(1, 1, kBlue)});
  // Checks that the encoder really wrote three animation frames before the file is used.
  ASSERT_EQ(count_of(webp, "ANMF"), 3u);
  write_bytes(dir / "anim_webp.webp", webp);
  save(dir / "still_webp.webp", solid(1, 1, kRed));
  write_bytes(dir / "anim_png.png", tiny_apng({rgb(kRed), rgb(kGreen), rgb(kBlue)}));
  // Green and blue animation frames with a red default image, which is not one of the frames.
  write_bytes(dir / "anim_png_beside_still.png", tiny_apng({rgb(kGreen), rgb(kBlue)}, rgb(kRed)));
  write_bytes(dir / "still_png.png", tiny_png(1, 1));
  write_tiff_pages(dir / "pages.tif", {kRed, kGreen, kBlue});
  // A one-page TIFF from the same page writer, so it differs from pages.tif only in page count.
  write_tiff_pages(dir / "still_tif.tif", {kRed});
  write_tiff_with_thumbnail(dir / "thumbnail.tif");
}

}  // namespace

TEST(SeveralFrames, TasksSavingOverTheSourceKeepSuchFilesWholeAndCountThemAsFailures) {
  struct Case {
    const char* cmd;
    std::function<Json(const fs::path&)> args;
    const char* animation_text;
    const char* pages_text;
    const char* done_prefix;
    const char* summary;
  } cases[] = {
      {"task_process_all",
       [](const fs::path& src) {
         return process_all_args(src, "", Json{{"overwrite", true}, {"invert", true}});
       },
       "多帧动图覆盖保存会丢失其余帧，已保留原文件：", "多页 TIFF 覆盖保存会丢失其余页，已保留原文件：", "已处理：",
       "处理结束"},
      {"task_strip", [](const fs::path& src) { return strip_args(src, "", true, 80); },
       "多帧动图覆盖保存会丢失其余帧，已保留原文件：", "多页 TIFF 覆盖保存会丢失其余页，已保留原文件：", "已抹除信息：",
       "处理结束"},
      {"task_repair",
       [](const fs::path& src) {
         return Json{{"srcDir", p(src)}, {"recursive", false}};
       },
       "多帧动图无法修复（只能保留第一帧），已保留原文件：", "多页 TIFF 无法修复（只能保留第一页），已保留原文件：",
       "修复成功：", "修复结束"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    TempDir src;
    write_framed_files(src.path());
    std::map<std::string, std::string> before;
    // Records every file's bytes first, so the refused files can be compared afterwards.
    for (const FramedFile& f : kFramedFiles) before[f.name] = bytes_of(src / f.name);
    DriverRun run = run_task(c.cmd, c.args(src.path()));
    for (const FramedFile& f : kFramedFiles) {
      const std::string shown = p(src / f.name);
      if (f.frames == Frames::One) {
        EXPECT_TRUE(run.has_line(std::string("ok ") + c.done_prefix + shown)) << run.log_text();
        continue;
      }
      const char* text = f.frames == Frames::Pages ? c.pages_text : c.animation_text;
      EXPECT_TRUE(run.has_line(std::string("error ") + text + shown)) << run.log_text();
      // Refused files must come through byte for byte.
      EXPECT_EQ(bytes_of(src / f.name), before[f.name]) << f.name;
    }
    // Five successes and five refusals out of ten.
    EXPECT_TRUE(run.has_line("info " + summary(c.summary, kOnePictureCount, kFramedCount))) << run.log_text();
    EXPECT_TRUE(run.task_ok());
    // No temporary file or extra output is left in the source folder.
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(src.path()), fs::directory_iterator())),
              kFramedCount);
  }
}

TEST(SeveralFrames, ANewFileMadeFromTheFirstFrameOrPageSaysSo) {
  // The note added to each success line; a file with one picture gets none.
  const std::map<Frames, std::string> kNotes = {
      {Frames::One, ""},
      {Frames::Animation, "（原图有多帧，只保留了第一帧）"},
      {Frames::AnimationBesideDefault, "（原图是动图，只保留了不支持动画时显示的静态图，不含任何动画帧）"},
      {Frames::Pages, "（原图有多页，只保留了第一页）"},
  };
  struct Case {
    const char* what;
    const char* cmd;
    std::function<Json(const fs::path&, const fs::path&)> args;
    const char* done_prefix;
    // The name the new file takes, from the source's name.
    std::function<std::string(const fs::path&)> made_name;
    Pixel first;  // the first (red) frame after the task's change
  } cases[] = {
      {"all-in-one",
       "task_process_all",
       [](const fs::path& src, const fs::path& out) {
         return process_all_args(src, out, Json{{"invert", true}});
       },
       "已处理：",
       [](const fs::path& n) { return n.filename().string(); },
       {0, 255, 255, 255}},
      {"strip", "task_strip", [](const fs::path& src, const fs::path& out) { return strip_args(src, out, false, 95); },
       "已抹除信息：", [](const fs::path& n) { return n.stem().string() + ".jpg"; }, kRed},
      {"resize scaling", "task_resize",
       [](const fs::path& src, const fs::path& out) { return resize_args(src, out, 2, 2); }, "已缩放：",
       [](const fs::path& n) { return n.stem().string() + ".jpg"; }, kRed},
      {"resize cropping", "task_resize",
       [](const fs::path& src, const fs::path& out) { return resize_args(src, out, 2, 1); }, "已裁剪：",
       [](const fs::path& n) { return n.stem().string() + ".jpg"; }, kRed},
  };
  TempDir src;
  write_framed_files(src.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir out;
    DriverRun run = run_task(c.cmd, c.args(src.path(), out.path()));
    for (const FramedFile& f : kFramedFiles) {
      // All-in-one keeps the file name, while strip and resize switch it to .jpg.
      const std::string made = c.made_name(f.name);
      EXPECT_TRUE(run.has_line(std::string("ok ") + c.done_prefix + p(out / made) + kNotes.at(f.frames)))
          << run.log_text();
    }
    // The picture kept is the one the note names: the first frame or page, or the still apart
    // from the animation.
    for (const char* name : {"anim_webp.webp", "anim_png.png", "anim_png_beside_still.png", "pages.tif"}) {
      // For the APNG with a still beside its animation, the red default image is expected, not the
      // green first frame; a tolerance of 8 allows for JPEG.
      expect_near(pixel_at(load(out / c.made_name(name)), 0, 0), c.first, 8, name);
    }
    // Resize ends with a different summary wording from the other tasks.
    const char* summary_prefix = c.cmd == std::string("task_resize") ? "处理完成" : "处理结束";
    EXPECT_TRUE(run.has_line("info " + summary(summary_prefix, kFramedCount, kFramedCount))) << run.log_text();
  }
  // A copy of the same size keeps every frame, so it says nothing more.
  TempDir out;
  // A 1 x 1 target matches every page and frame size, so each file takes the copy road.
  DriverRun run = run_task("task_resize", resize_args(src.path(), out.path(), 1, 1));
  for (const FramedFile& f : kFramedFiles) {
    // The copy is named by stem plus "_" plus the full file name, as in the resize tests above.
    const fs::path copy = out / (fs::path(f.name).stem().string() + "_" + f.name);
    EXPECT_TRUE(run.has_line("info 尺寸一致，直接复制：" + p(copy))) << run.log_text();
    EXPECT_EQ(bytes_of(copy), bytes_of(src / f.name)) << f.name;
  }
}

// ---------- stopping ----------

TEST(BatchRuns, StopLetsTheImageInHandFinishAndCountsTheRestAsFailures) {
  TempDir src, out;
  // 200 images, so the stop arrives well before the run could finish.
  const size_t total = 200;
  for (size_t i = 0; i < total; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "img%03zu.png", i);
    write_tiny_png(src / name, 64, 64);
  }
  LiveDriver driver;
  driver.send(settings_request(1, true));
  // Scaling 64 x 64 up to 2000 x 2000 makes each image slow enough for the stop to arrive in time.
  driver.start("resize", "task_resize", resize_args(src.path(), out.path(), 2000, 2000));
  // Wait for the first three finished images, then ask for the stop.
  driver.wait_for_lines("分辨率调整", "ok 已缩放", 3);
  driver.stop("resize");
  ASSERT_EQ(driver.close().exit_code, 0);
  // Picks out the resize task's lines by its source name and task id.
  const auto run = driver.task("分辨率调整", "resize");
  const size_t ok = LiveDriver::count_lines(run.lines, "ok 已缩放");
  EXPECT_GE(ok, 3u);
  EXPECT_LT(ok, total);
  // The summary still comes last, counting every image not finished as a failure.
  EXPECT_EQ(run.lines.back(), "info " + summary("处理完成", ok, total));
}

// Pictures that each need more memory than the budget run one at a time; a stop ends their waits at
// once: only the picture in progress is still written, and the pictures given back count as
// failures without a line of their own.
TEST(BatchRuns, AStopEndsThePicturesWaitingForMemory) {
  TempDir src, out;
  const size_t total = 8;
  const std::string png = encoded_png(grainy_fields(300, 200));
  for (size_t i = 0; i < total; ++i) write_bytes(src / ("big" + std::to_string(i) + ".png"), png);
  LiveDriver driver("8M");
  driver.send(settings_request(8, true));
  // Each is made 400 times larger, which takes far longer than the stop takes to come: the stop
  // sent once the first is done comes while the second is in progress.
  driver.start("resize", "task_resize", resize_args(src.path(), out.path(), 6000, 4000));
  driver.wait_for_lines("分辨率调整", "ok 已缩放", 1);
  driver.stop("resize");
  ASSERT_EQ(driver.close().exit_code, 0);
  const auto run = driver.task("分辨率调整", "resize");
  const size_t ok = LiveDriver::count_lines(run.lines, "ok 已缩放");
  // The one that was done and the one in progress at most.
  EXPECT_LE(ok, 2u) << "pictures that waited for memory went on after the stop";
  // The number of files written equals the number of successes, so no output appears without its
  // line.
  EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator())), ok);
  // Ending the waits adds no error lines.
  EXPECT_EQ(LiveDriver::count_lines(run.lines, "error"), 0u);
  EXPECT_EQ(run.lines.back(), "info " + summary("处理完成", ok, total));
}

// A large picture of a second run waits only for the pictures in progress when it asked, not for
// the end of the first run, whose workers would otherwise keep their memory from picture to
// picture.
TEST(BatchRuns, ALargePictureOfAnotherRunDoesNotWaitForThatRunToEnd) {
  TempDir small_src, large_src, out;
  const size_t small = 400;
  // 400 small pictures keep the first run busy long after the second one starts.
  const std::string png = encoded_png(grainy_fields(200, 200));
  for (size_t i = 0; i < small; ++i) write_bytes(small_src / ("s" + std::to_string(i) + ".png"), png);
  save(large_src / "large.png", grainy_fields(2000, 1500));
  LiveDriver driver("24M");
  driver.send(settings_request(4, true));
  driver.start("small", "task_resize", resize_args(small_src.path(), out / "small", 100, 90));
  driver.wait_for_lines("分辨率调整", "ok 已缩放", 10);
  // The large run starts only after ten of the small ones are done.
  driver.start("large", "task_process_all", process_all_args(large_src.path(), out / "large", {{"invert", true}}));
  ASSERT_EQ(driver.close().exit_code, 0);
  const auto small_run = driver.task("分辨率调整", "small"), large_run = driver.task("综合处理", "large");
  ASSERT_TRUE(small_run.done && large_run.done);
  EXPECT_EQ(large_run.lines.back(), "info " + summary("处理结束", 1, 1));
  // The large run must finish before the small run does.
  EXPECT_LT(large_run.done_at, small_run.done_at) << "the large picture waited for the whole other run";
  EXPECT_EQ(small_run.lines.back(), "info " + summary("处理完成", small, small));
}

// What the program holds stays within its memory budget. The budget counted right, but the
// memory a picture's buffers took stayed resident once freed: the allocator kept it in its
// per-thread arenas, so 16 workers resizing phone photos under 128 MiB held about 610 MiB; and
// with outputs small enough for the allocator to keep whatever the program trimmed (1920x1080),
// still about 185 MiB.
TEST(BatchRuns, WhatTheProgramHoldsStaysWithinItsBudget) {
  // 128 MiB, passed to the program as a plain byte count.
  constexpr uint64_t kBudget = uint64_t{128} << 20;
  TempDir photos, tiny, out;
  // One 4032 x 3024 photo-like JPEG plus 15 copies, giving 16 pictures for 16 workers.
  const fs::path first = save(photos / "p00.jpg", photo_like(4032, 3024), 90);
  for (int i = 1; i < 16; ++i) fs::copy_file(first, photos / ("p" + std::to_string(100 + i) + ".jpg"));
  // An 8 x 8 picture for the baseline run.
  save(tiny / "t.jpg", photo_like(8, 8), 90);
  // The peak resident size of a driver resizing the pictures of `src` on 16 workers.
  auto peak = [&](const fs::path& src) -> uint64_t {
    Driver d;
    d.set_env("QUARMEL_MEMORY_BUDGET", std::to_string(kBudget));
    const fs::path report = d.home() / "peak";
    // /usr/bin/time with -f %M writes the peak resident size, in KiB, to the report file.
    d.launch_through({"/usr/bin/time", "-f", "%M", "-o", report.string()});
    Json call = Json::object();
    call["taskId"] = "t";
    call["args"] = resize_args(src, out.path() / src.filename(), 1920, 1080);
    const DriverRun run = d.run({settings_request(16, true), request(2, "task_resize", json::dump(call))});
    EXPECT_TRUE(run.task_ok()) << run.log_text();
    std::ifstream in(report);
    uint64_t kib = 0;
    EXPECT_TRUE(in >> kib) << "no peak from /usr/bin/time";
    // Converts KiB to bytes.
    return kib << 10;
  };
  const uint64_t idle = peak(tiny.path()), busy = peak(photos.path());
  // The busy peak above the baseline, clamped at zero by min, must fit in the budget.
  EXPECT_LE(busy - std::min(busy, idle), kBudget) << "peak " << (busy >> 20) << " MiB, idle " << (idle >> 20) << " MiB";
}
