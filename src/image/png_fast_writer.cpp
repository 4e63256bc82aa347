// The quick PNG writer of 8-bit pictures: each row filtered Sub or Up, whichever leaves the
// smaller differences, then one deflate block of Huffman codes where runs of zero bytes become
// repeats of the byte before. Previews of mostly transparent pictures come out several times
// quicker than through zlib at its fastest level, at a similar size.
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <vector>

#include "image/codec_parts.h"

namespace codec {
namespace {

// ---- Filtering (PNG, ISO/IEC 15948 section 9) ----

enum Filter : uint8_t { kSub = 1, kUp = 2 };

// How far a filtered row is from all zero: the sum of its bytes taken as signed differences.
size_t difference_sum(const uint8_t* row, size_t n) {
  size_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<size_t>(std::abs(static_cast<int>(static_cast<int8_t>(row[i]))));
  return sum;
}

// Every row as its filter byte and filtered bytes, one after the other into `out`.
void filter_rows(const Picture& pic, std::vector<uint8_t>& out) {
  const size_t stride = pic.stride();
  const size_t bpp = static_cast<size_t>(bytes_per_pixel(pic.type));
  out.resize((stride + 1) * pic.height);
  std::vector<uint8_t> up(stride);
  for (uint32_t y = 0; y < pic.height; ++y) {
    const uint8_t* row = pic.row(y);
    uint8_t* sub = out.data() + y * (stride + 1);
    sub[0] = kSub;
    std::memcpy(sub + 1, row, std::min(bpp, stride));
    for (size_t i = bpp; i < stride; ++i) sub[1 + i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
    if (y == 0) continue;
    const uint8_t* above = pic.row(y - 1);
    for (size_t i = 0; i < stride; ++i) up[i] = static_cast<uint8_t>(row[i] - above[i]);
    if (difference_sum(up.data(), stride) < difference_sum(sub + 1, stride)) {
      sub[0] = kUp;
      std::memcpy(sub + 1, up.data(), stride);
    }
  }
}

// ---- Runs ----

// Zero runs at least this long are coded as one zero and a repeat of it; shorter ones stay literal.
constexpr size_t kMinZeroRun = 5;

// Calls literals(p, n) for the stretches between zero runs and zeros(n) for each run.
template <class Literals, class Zeros>
void split_zero_runs(const uint8_t* d, size_t n, Literals literals, Zeros zeros) {
  size_t start = 0, i = 0;
  while (i < n) {
    const void* found = std::memchr(d + i, 0, n - i);
    if (!found) break;
    const size_t first = static_cast<size_t>(static_cast<const uint8_t*>(found) - d);
    size_t end = first + 1;
    for (uint64_t eight; end + 8 <= n; end += 8) {
      std::memcpy(&eight, d + end, 8);
      if (eight != 0) break;
    }
    while (end < n && d[end] == 0) ++end;
    if (end - first >= kMinZeroRun) {
      if (first > start) literals(d + start, first - start);
      zeros(end - first);
      start = end;
    }
    i = end;
  }
  if (n > start) literals(d + start, n - start);
}

// Repeat lengths 3..258 as a run of `count` repeats is cut: the longest first, never leaving one
// or two behind (which are coded as literals only when the whole rest is that short).
template <class Repeat, class Literal>
void cut_repeats(size_t count, Repeat repeat, Literal literal) {
  while (count >= 3) {
    size_t length = std::min<size_t>(count, 258);
    if (count - length == 1 || count - length == 2) length = count - 3;
    repeat(length);
    count -= length;
  }
  for (; count > 0; --count) literal();
}

// ---- Deflate (RFC 1951) ----

constexpr size_t kLiteralLengthSymbols = 286;
constexpr uint16_t kEndOfBlock = 256;

// Section 3.2.5: the length symbol of each repeat length with its extra bits.
struct LengthSymbol {
  uint16_t symbol = 0;
  uint8_t extra_bits = 0;
  uint16_t extra = 0;
};

const std::array<LengthSymbol, 259>& length_symbols() {
  static const std::array<LengthSymbol, 259> table = [] {
    static constexpr uint16_t kBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr uint8_t kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::array<LengthSymbol, 259> t{};
    for (uint16_t length = 3; length <= 258; ++length) {
      int s = length == 258 ? 28 : 27;
      while (kBase[s] > length) --s;
      t[length] = {static_cast<uint16_t>(257 + s), kExtra[s], static_cast<uint16_t>(length - kBase[s])};
    }
    return t;
  }();
  return table;
}

// Huffman code lengths of at most `limit` bits for the symbol counts (0 for unused symbols);
// a lone used symbol gets one bit. Over-long codes are avoided by halving the counts until the
// tree is shallow enough.
void code_lengths(const uint32_t* counts, size_t n, int limit, uint8_t* lengths) {
  std::vector<uint64_t> weight(counts, counts + n);
  struct Node {
    int left, right;  // children; a leaf holds -1 - symbol in `left`
  };
  for (;;) {
    std::fill(lengths, lengths + n, 0);
    std::vector<Node> nodes;
    using Entry = std::pair<uint64_t, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    for (size_t i = 0; i < n; ++i) {
      if (weight[i] == 0) continue;
      nodes.push_back({-1 - static_cast<int>(i), 0});
      queue.push({weight[i], static_cast<int>(nodes.size()) - 1});
    }
    if (nodes.empty()) return;
    if (nodes.size() == 1) {
      lengths[-1 - nodes[0].left] = 1;
      return;
    }
    while (queue.size() > 1) {
      const Entry a = queue.top();
      queue.pop();
      const Entry b = queue.top();
      queue.pop();
      nodes.push_back({a.second, b.second});
      queue.push({a.first + b.first, static_cast<int>(nodes.size()) - 1});
    }
    int deepest = 0;
    std::vector<std::pair<int, int>> stack{{queue.top().second, 0}};
    while (!stack.empty()) {
      const auto [i, depth] = stack.back();
      stack.pop_back();
      if (nodes[i].left < 0) {
        lengths[-1 - nodes[i].left] = static_cast<uint8_t>(depth);
        deepest = std::max(deepest, depth);
      } else {
        stack.push_back({nodes[i].left, depth + 1});
        stack.push_back({nodes[i].right, depth + 1});
      }
    }
    if (deepest <= limit) return;
    for (uint64_t& w : weight) w = w == 0 ? 0 : (w + 1) / 2;
  }
}

// Section 3.2.2: the canonical codes of the lengths, bit-reversed since deflate sends a code's
// first bit first and bits are gathered from the low end.
void canonical_codes(const uint8_t* lengths, size_t n, uint16_t* codes) {
  uint32_t per_length[16] = {};
  for (size_t i = 0; i < n; ++i) per_length[lengths[i]]++;
  per_length[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + per_length[bits - 1]) << 1;
    next[bits] = code;
  }
  for (size_t i = 0; i < n; ++i) {
    if (lengths[i] == 0) continue;
    uint32_t value = next[lengths[i]]++, reversed = 0;
    for (int k = 0; k < lengths[i]; ++k, value >>= 1) reversed = reversed << 1 | (value & 1);
    codes[i] = static_cast<uint16_t>(reversed);
  }
}

// Bits gathered from the low end and written out four bytes at a time; `out` must have room.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : m_out(out), m_start(out) {}
  void put(uint32_t bits, unsigned count) {
    m_bits |= uint64_t{bits} << m_count;
    m_count += count;
    if (m_count >= 32) {
      const auto word = static_cast<uint32_t>(m_bits);
      std::memcpy(m_out, &word, 4);
      m_out += 4;
      m_bits >>= 32;
      m_count -= 32;
    }
  }
  // Pads to a whole byte; the number of bytes written.
  size_t finish() {
    while (m_count > 0) {
      *m_out++ = static_cast<uint8_t>(m_bits);
      m_bits >>= 8;
      m_count = m_count > 8 ? m_count - 8 : 0;
    }
    return static_cast<size_t>(m_out - m_start);
  }

 private:
  uint8_t* m_out;
  uint8_t* m_start;
  uint64_t m_bits = 0;
  unsigned m_count = 0;
};

// A code and its length in bits, ready for `BitWriter::put`.
struct Code {
  uint32_t bits = 0;
  uint32_t count = 0;
};

// Section 3.2.7: the code lengths of both alphabets, themselves run-length coded (16: repeat the
// previous length 3-6 times, 17: 3-10 zeros, 18: 11-138 zeros) and Huffman coded.
void write_block_header(BitWriter& out, const uint8_t* literal_lengths, size_t literal_count,
                        const uint8_t* distance_lengths, size_t distance_count) {
  std::vector<uint8_t> all(literal_lengths, literal_lengths + literal_count);
  all.insert(all.end(), distance_lengths, distance_lengths + distance_count);
  struct Item {
    uint8_t symbol, extra_bits, extra;
  };
  std::vector<Item> items;
  for (size_t i = 0; i < all.size();) {
    const uint8_t v = all[i];
    size_t j = i;
    while (j < all.size() && all[j] == v) ++j;
    size_t run = j - i;
    if (v == 0) {
      for (; run >= 11; run -= std::min<size_t>(run, 138)) {
        items.push_back({18, 7, static_cast<uint8_t>(std::min<size_t>(run, 138) - 11)});
      }
      if (run >= 3) {
        items.push_back({17, 3, static_cast<uint8_t>(run - 3)});
        run = 0;
      }
    } else {
      items.push_back({v, 0, 0});
      --run;
      for (; run >= 3; run -= std::min<size_t>(run, 6))
        items.push_back({16, 2, static_cast<uint8_t>(std::min<size_t>(run, 6) - 3)});
    }
    for (; run > 0; --run) items.push_back({v, 0, 0});
    i = j;
  }
  uint32_t counts[19] = {};
  for (const Item& item : items) counts[item.symbol]++;
  // Decoders refuse an incomplete code-length code: with a single symbol in use, a second one
  // gets a code it never sends.
  if (std::count(counts, counts + 19, 0u) == 18) counts[counts[0] == 0 ? 0 : 18] = 1;
  uint8_t lengths[19];
  uint16_t codes[19] = {};
  code_lengths(counts, 19, 7, lengths);
  canonical_codes(lengths, 19, codes);
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  size_t sent = 19;
  while (sent > 4 && lengths[kOrder[sent - 1]] == 0) --sent;
  out.put(1, 1);  // the last block
  out.put(2, 2);  // dynamic Huffman codes
  out.put(static_cast<uint32_t>(literal_count - 257), 5);
  out.put(static_cast<uint32_t>(distance_count - 1), 5);
  out.put(static_cast<uint32_t>(sent - 4), 4);
  for (size_t i = 0; i < sent; ++i) out.put(lengths[kOrder[i]], 3);
  for (const Item& item : items) {
    out.put(codes[item.symbol], lengths[item.symbol]);
    if (item.extra_bits) out.put(item.extra, item.extra_bits);
  }
}

// The zlib stream (RFC 1950) of the filtered rows, written from the start of `out`, which only
// ever grows; the number of bytes written.
size_t deflate_rows(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
  const auto& lengths_of = length_symbols();
  // Symbol counts: literal stretches counted four ways to keep the increments independent.
  uint32_t counts[kLiteralLengthSymbols] = {};
  uint32_t spread[4][256] = {};
  counts[kEndOfBlock] = 1;
  auto count_zero_run = [&](size_t n) {
    counts[0]++;
    cut_repeats(
        n - 1, [&](size_t length) { counts[lengths_of[length].symbol]++; }, [&] { counts[0]++; });
  };
  split_zero_runs(
      data.data(), data.size(),
      [&](const uint8_t* p, size_t n) {
        size_t i = 0;
        for (; i + 4 <= n; i += 4) {
          spread[0][p[i]]++;
          spread[1][p[i + 1]]++;
          spread[2][p[i + 2]]++;
          spread[3][p[i + 3]]++;
        }
        for (; i < n; ++i) spread[0][p[i]]++;
      },
      count_zero_run);
  for (int b = 0; b < 256; ++b) counts[b] += spread[0][b] + spread[1][b] + spread[2][b] + spread[3][b];

  // Every repeat is of the byte before: distance 1, the only distance code, sent as one bit.
  uint8_t literal_lengths[kLiteralLengthSymbols];
  uint16_t literal_codes[kLiteralLengthSymbols] = {};
  code_lengths(counts, kLiteralLengthSymbols, 15, literal_lengths);
  canonical_codes(literal_lengths, kLiteralLengthSymbols, literal_codes);
  const uint8_t distance_lengths[1] = {1};
  size_t literal_count = kLiteralLengthSymbols;
  while (literal_count > 257 && literal_lengths[literal_count - 1] == 0) --literal_count;

  std::array<Code, 256> literal{};
  for (int b = 0; b < 256; ++b) literal[b] = {literal_codes[b], literal_lengths[b]};
  std::array<Code, 259> repeat{};
  for (size_t length = 3; length <= 258; ++length) {
    const LengthSymbol& s = lengths_of[length];
    const uint32_t code_bits = literal_lengths[s.symbol];
    repeat[length] = {literal_codes[s.symbol] | uint32_t{s.extra} << code_bits,  // then distance code 0: a zero bit
                      code_bits + s.extra_bits + 1};
  }

  // Room for the worst case: 15 bits for every byte, the header and the trailer.
  out.resize(std::max(out.size(), data.size() * 2 + 1024));
  uint8_t* dst = out.data();
  dst[0] = 0x78;  // deflate with a 32K window
  dst[1] = 0x01;  // no dictionary, fastest compression; 0x7801 is a multiple of 31
  BitWriter bits(dst + 2);
  write_block_header(bits, literal_lengths, literal_count, distance_lengths, 1);
  split_zero_runs(
      data.data(), data.size(),
      [&](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) bits.put(literal[p[i]].bits, literal[p[i]].count);
      },
      [&](size_t n) {
        bits.put(literal[0].bits, literal[0].count);
        cut_repeats(
            n - 1, [&](size_t length) { bits.put(repeat[length].bits, repeat[length].count); },
            [&] { bits.put(literal[0].bits, literal[0].count); });
      });
  bits.put(literal_codes[kEndOfBlock], literal_lengths[kEndOfBlock]);
  size_t used = 2 + bits.finish();
  const uint32_t adler = libdeflate_adler32(1, data.data(), data.size());
  for (int shift = 24; shift >= 0; shift -= 8) dst[used++] = static_cast<uint8_t>(adler >> shift);
  return used;
}

// ---- Chunks ----

void put_u32(EncodedBytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

void put_chunk(EncodedBytes& out, const char (&type)[5], const uint8_t* data, size_t size) {
  put_u32(out, static_cast<uint32_t>(size));
  const size_t from = out.size();
  out.append(type, 4);
  out.append(reinterpret_cast<const char*>(data), size);
  put_u32(out, libdeflate_crc32(0, out.data() + from, out.size() - from));
}

}  // namespace

Status encode_png_fast(const Picture& pic, EncodedBytes& out) {
  if (bytes_per_sample(pic.type) != 1) return error(encode_error(ImageFormat::Png, "only 8-bit samples"));
  // Scratch rows of this thread, kept so that their memory is touched once.
  thread_local std::vector<uint8_t> filtered, compressed;
  filter_rows(pic, filtered);
  const size_t compressed_size = deflate_rows(filtered, compressed);

  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr uint8_t kColourType[5] = {0, 0, 4, 2, 6};  // by channel count
  out.clear();
  out.reserve(compressed_size + 64);
  out.append(reinterpret_cast<const char*>(kSignature), 8);
  uint8_t header[13] = {};
  for (int k = 0; k < 4; ++k) {
    header[k] = static_cast<uint8_t>(pic.width >> (24 - 8 * k));
    header[4 + k] = static_cast<uint8_t>(pic.height >> (24 - 8 * k));
  }
  header[8] = 8;  // bit depth; compression, filter and interlace methods stay 0
  header[9] = kColourType[channels_of(pic.type)];
  put_chunk(out, "IHDR", header, sizeof header);
  put_chunk(out, "IDAT", compressed.data(), compressed_size);
  put_chunk(out, "IEND", nullptr, 0);
  return {};
}

}  // namespace codec
