// Median-cut colour reduction (Heckbert, "Color Image Quantization for Frame Buffer Display",
// SIGGRAPH 1982) over a histogram of 5 bits per channel, with giflib's choice of box, cut and
// rounding at every step, so that a GIF's palette and pixels stay those the library makes.
#include "image/median_cut.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace {

constexpr int kBits = 5;          // kept of each channel
constexpr int kDrop = 8 - kBits;  // dropped of each channel
constexpr uint32_t kCells = 1u << (3 * kBits);

// The histogram cell of a colour: red in the high bits, blue in the low ones.
uint32_t cell_of(uint8_t r, uint8_t g, uint8_t b) {
  return uint32_t(r >> kDrop) << (2 * kBits) | uint32_t(g >> kDrop) << kBits | uint32_t(b >> kDrop);
}

// One channel of a cell (0 red, 1 green, 2 blue), 0 to 31.
uint32_t channel(uint32_t cell, int axis) { return cell >> ((2 - axis) * kBits) & ((1u << kBits) - 1); }

// A box of colour space: the cells [begin, end) of the cell list, its bounds on the 8-bit scale
// and the pixel count it is labelled with.
struct Box {
  uint32_t begin = 0, end = 0;
  std::array<uint8_t, 3> min{0, 0, 0}, width{255, 255, 255};
  uint64_t count = 0;
};

struct Cut {
  size_t box;
  int axis;
};

// The widest side of any box of more than one cell, the first found among equals; none when
// every box holds one cell.
std::optional<Cut> widest_side(const std::vector<Box>& boxes) {
  int widest = -1;
  Cut cut{0, 0};
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].end - boxes[i].begin < 2) continue;
    for (int axis = 0; axis < 3; ++axis) {
      if (boxes[i].width[axis] > widest) widest = boxes[i].width[axis], cut = {i, axis};
    }
  }
  if (widest < 0) return std::nullopt;
  return cut;
}

// Sorts the box's cells along the axis and cuts it where half its labelled count is passed; the
// upper part is returned as a new box. The sort key holds all three channels, the axis first, as
// the library's does: no two cells tie, so the order is the only one, whatever the sort.
Box cut_box(Box& box, int axis, std::vector<uint16_t>& cells, const std::vector<int64_t>& counts) {
  auto key = [axis](uint32_t c) {
    return channel(c, axis) << 16 | channel(c, (axis + 1) % 3) << 8 | channel(c, (axis + 2) % 3);
  };
  std::sort(cells.begin() + box.begin, cells.begin() + box.end,
            [&](uint16_t a, uint16_t b) { return key(a) < key(b); });
  uint32_t last = box.begin;  // the last cell of the lower part
  int64_t lower = counts[cells[last]];
  // The library's count arithmetic: unsigned labels, a signed running rest.
  int64_t rest = static_cast<int64_t>(box.count / 2 - static_cast<uint64_t>(lower));
  while (last + 1 < box.end && (rest -= counts[cells[last + 1]]) >= 0 && last + 2 < box.end) {
    lower += counts[cells[++last]];
  }
  const uint32_t lower_top = channel(cells[last], axis) << kDrop;
  const uint32_t upper_bottom = channel(cells[last + 1], axis) << kDrop;
  Box upper = box;
  upper.begin = last + 1;
  // The library labels the upper part with the lower part's count and the lower part with the
  // rest; later cuts follow the labels, so they are kept as it has them.
  upper.count = static_cast<uint64_t>(lower);
  upper.width[axis] = static_cast<uint8_t>(upper.min[axis] + upper.width[axis] - upper_bottom);
  upper.min[axis] = static_cast<uint8_t>(upper_bottom);
  box.end = last + 1;
  box.count -= static_cast<uint64_t>(lower);
  box.width[axis] = static_cast<uint8_t>(lower_top - box.min[axis]);
  return upper;
}

}  // namespace

std::vector<Rgb> median_cut(std::span<const uint8_t> red, std::span<const uint8_t> green, std::span<const uint8_t> blue,
                            uint32_t colours, std::span<uint8_t> indices) {
  const size_t n = indices.size();
  if (n == 0) return {};
  std::vector<int64_t> counts(kCells, 0);
  for (size_t i = 0; i < n; ++i) ++counts[cell_of(red[i], green[i], blue[i])];
  std::vector<uint16_t> cells;  // the cells in use, box after box
  for (uint32_t c = 0; c < kCells; ++c) {
    if (counts[c] > 0) cells.push_back(static_cast<uint16_t>(c));
  }
  std::vector<Box> boxes;
  boxes.reserve(colours);
  boxes.push_back(Box{.end = static_cast<uint32_t>(cells.size()), .count = n});
  while (boxes.size() < colours) {
    const std::optional<Cut> cut = widest_side(boxes);
    if (!cut) break;
    Box upper = cut_box(boxes[cut->box], cut->axis, cells, counts);
    boxes.push_back(upper);
  }
  // An entry is the plain mean of its cells, whatever their pixel counts, on the 8-bit scale.
  std::vector<Rgb> palette(boxes.size());
  std::vector<uint8_t> entry_of(kCells);
  for (size_t i = 0; i < boxes.size(); ++i) {
    int64_t sum[3] = {0, 0, 0};
    for (uint32_t k = boxes[i].begin; k < boxes[i].end; ++k) {
      entry_of[cells[k]] = static_cast<uint8_t>(i);
      for (int axis = 0; axis < 3; ++axis) sum[axis] += channel(cells[k], axis);
    }
    const int64_t m = boxes[i].end - boxes[i].begin;
    palette[i] = Rgb{static_cast<uint8_t>((sum[0] << kDrop) / m), static_cast<uint8_t>((sum[1] << kDrop) / m),
                     static_cast<uint8_t>((sum[2] << kDrop) / m)};
  }
  for (size_t i = 0; i < n; ++i) indices[i] = entry_of[cell_of(red[i], green[i], blue[i])];
  return palette;
}
