// Reading the page archive and decompressing one file on request.
#include "shell/page_archive.h"

#include <brotli/decode.h>

#include <algorithm>

namespace {

// Reads front to back. Each read checks the bytes left first, and m_pos only grows by checked
// amounts, so it never passes the end and the subtraction cannot wrap.
class Reader {
 public:
  explicit Reader(std::span<const unsigned char> bytes) : m_bytes(bytes) {}
  bool u32(uint32_t& out) {
    if (m_bytes.size() - m_pos < 4) return false;
    out = 0;
    // Little-endian: the bytes 2C 01 00 00 give 0x012C, which is 300.
    for (int i = 3; i >= 0; --i) out = (out << 8) | m_bytes[m_pos + static_cast<size_t>(i)];
    m_pos += 4;
    return true;
  }
  bool take(size_t n, std::span<const unsigned char>& out) {
    if (m_bytes.size() - m_pos < n) return false;
    out = m_bytes.subspan(m_pos, n);
    m_pos += n;
    return true;
  }
  size_t pos() const { return m_pos; }

 private:
  std::span<const unsigned char> m_bytes;
  size_t m_pos = 0;
};

}  // namespace

// Checks the magic and count, reads every index record, then checks each body against the bytes
// after the index. Entry bodies are views into bytes, so that buffer must outlive the archive.
Result<PageArchive> PageArchive::open(std::span<const unsigned char> bytes) {
  Reader r(bytes);
  std::span<const unsigned char> magic;
  uint32_t count = 0;
  if (!r.take(4, magic) || !std::equal(magic.begin(), magic.end(), "QPK1") || !r.u32(count)) {
    return error("page archive: bad header");
  }
  struct Raw {
    std::string path;
    uint32_t size, compressed, offset;
  };
  std::vector<Raw> raw;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = 0;
    std::span<const unsigned char> path;
    Raw e{};
    if (!r.u32(len) || !r.take(len, path) || !r.u32(e.size) || !r.u32(e.compressed) || !r.u32(e.offset)) {
      return error("page archive: truncated index");
    }
    e.path.assign(path.begin(), path.end());
    raw.push_back(std::move(e));
  }
  std::span<const unsigned char> data = bytes.subspan(r.pos());
  PageArchive archive;
  for (Raw& e : raw) {
    // Two comparisons so nothing overflows: with 100 body bytes, offset 90 and compressed size 20
    // fail because 100 − 90 < 20.
    if (e.offset > data.size() || data.size() - e.offset < e.compressed)
      return error("page archive: body out of range");
    archive.m_entries.push_back(Entry{std::move(e.path), e.size, data.subspan(e.offset, e.compressed)});
  }
  return archive;
}

// Takes the first entry with exactly this path and decodes into a buffer of the recorded size; a
// failing decoder or a shorter result gives none.
std::optional<std::string> PageArchive::read(std::string_view path) const {
  auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.path == path; });
  if (it == m_entries.end()) return std::nullopt;
  std::string out(it->size, '\0');
  size_t out_size = out.size();
  auto status =
      BrotliDecoderDecompress(it->body.size(), it->body.data(), &out_size, reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != it->size) return std::nullopt;
  return out;
}

// Case-sensitive suffix match in table order; "page.HTML", or a name with no listed extension,
// gets application/octet-stream.
std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}
