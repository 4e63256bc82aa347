// The stored 7-Zip extractor: written out beside the archive, run hidden, its failures worded.
#include "net/archive.h"

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "embedded/stored_extractor.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "util/text.h"

namespace {

constexpr std::chrono::seconds kUnpackTimeLimit{900};
constexpr size_t kDetailLimit = 300;

Error unpack_error(std::string_view message) { return error(text::fmt("组件安装失败：{}", message)); }

// The longest beginning of at most `limit` bytes that ends between two UTF-8 characters.
std::string cut_at_char(const std::string& s, size_t limit) {
  // When the text already fits, it is returned whole; otherwise the cut starts at `limit`, where
  // the byte is known to exist because the size is larger.
  if (s.size() <= limit) return s;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

Status write_extractor(const std::filesystem::path& path) {
  // The extractor's bytes are built into the program; they are written out unchanged with
  // executable mode.
  std::span<const unsigned char> bytes = stored_extractor();
  std::error_code ec;
  std::filesystem::remove(path, ec);  // an earlier copy (or a link) goes; the new file is created afresh
  return platform::write_file_new(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()},
                                  platform::FileMode::Executable);
}

}  // namespace

bool has_sha256(const std::filesystem::path& file, std::string_view hex_digest) {
  // Opening refuses a final link, so a link placed at `file` counts as a mismatch.
  auto in = platform::ReadableFile::open(file, platform::FinalLink::Refuse);
  if (!in) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
  // The file is hashed in 1 MiB reads. Read 0 marks the end, and any read or OpenSSL failure
  // answers false rather than an error.
  std::vector<char> buf(1 << 20);
  while (true) {
    auto got = in->read(buf.data(), buf.size());
    if (!got) return false;
    if (*got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), *got) != 1) return false;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each digest byte becomes two lower-case hex digits, so the expected digest is lowered before
  // the comparison. A digest of the wrong length simply compares unequal.
  for (unsigned i = 0; i < size; ++i) hex += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  return text::to_lower(hex_digest) == hex;
}

std::optional<std::string> unpack_detail_line(std::string_view error_output) {
  static constexpr std::array<std::string_view, 8> kWords = {"Error",  "error",   "Invalid",   "failed",
                                                             "Failed", "No such", "not found", "Unable"};
  // Invalid bytes are made lossy first, so the search and the 300-byte cut work on UTF-8.
  std::string all = text::lossy_utf8(error_output);
  std::optional<std::string> first;
  size_t start = 0;
  // Using `<=` lets a final line without a newline be scanned. After the last line, `start`
  // becomes size + 1 and the loop ends.
  while (start <= all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = text::trim(std::string_view(all).substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    for (std::string_view w : kWords) {
      // A line that holds one of the words is returned whole, without the 300-byte cut. For
      // "Scanning\nError: cannot open" the answer is the second line. The match is case-sensitive,
      // so "ERROR" alone does not count.
      if (line.find(w) != std::string::npos) return line;
    }
    if (!first) first = std::move(line);
  }
  if (!first) return std::nullopt;
  return cut_at_char(*first, kDetailLimit);
}

Status unpack_with_7zr(const std::filesystem::path& work_dir, const std::filesystem::path& archive,
                       const std::filesystem::path& out_dir) {
  std::filesystem::path extractor = work_dir / kExtractorProgram;
  // The extractor must be written out before the run, and a failed write is reported with its
  // system text.
  if (auto w = write_extractor(extractor); !w) return unpack_error(text::fmt("释放解压组件失败（{}）", w.error()));
  // x: full paths; -y: yes to every question; -bso0 -bsp0: no messages or progress; -bse1: errors to stdout.
  std::vector<std::string> args = {
      "x", "-y", "-bso0", "-bsp0", "-bse1", "-o" + out_dir.string(), platform::path_argument(archive)};
  platform::RunOptions options;
  options.timeout = kUnpackTimeLimit;
  options.capture_stdout = true;
  options.capture_stderr = true;
  auto run = platform::run_program(extractor.string(), args, options);
  if (!run) return unpack_error(text::fmt("解压失败（{}）", run.error()));
  if (run->timed_out) return unpack_error("解压超时");
  // Checks run in order: the program could not start, it ran out of time, it exited 0 (success),
  // or it exited nonzero with an optional detail taken from the captured `err` text.
  if (run->exit_code == 0) return {};
  auto detail = unpack_detail_line(run->err);
  return unpack_error(
      text::fmt("解压失败（退出码 {}{}）", std::to_string(run->exit_code), detail ? "：" + *detail : ""));
}
