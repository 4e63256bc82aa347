// What each codec holds beside the picture it makes or is given: the figures the batch tasks'
// memory budget counts. They were measured with what the libraries allocate (the peak resident
// size of a process doing one picture's work, bench/codec_memory.cpp) on photo-like pictures,
// and carry a margin.
#pragma once

#include <cstdint>
#include <filesystem>

#include "image/codecs.h"

namespace fs = std::filesystem;

// What every codec's figure counts whatever the picture's size: the libraries' state, tables and a
// few rows (zlib's window and hash, the GIF colour reduction's histogram, libjpeg's pools).
inline constexpr uint64_t kCodecLibraryFixed = uint64_t{2} << 20;
// What converting a picture by its embedded profile holds whatever the profile's size: lcms2's
// transform for the picture's type with its tables, and what making it holds for a while (the
// black points found through transforms of their own). Measured 0.8-1.1 MB beside the decoder,
// 2.6 MB once.
inline constexpr uint64_t kColourConversionFixed = uint64_t{2} << 20;

// What the decoder of the file holds beside the file's bytes and the picture it makes, read from
// the file's header (the format by its extension); 0 when the header cannot be read.
uint64_t decoder_hold(const fs::path& path);

// What an encoder holds while it writes a width x height picture of the type: the room it takes
// for its output before it writes (at least what it may write), and the rest beside the picture
// it is given (its copies and the library's own buffers).
struct EncoderHold {
  uint64_t output, beside;
};
EncoderHold encoder_hold(ImageFormat format, uint64_t width, uint64_t height, PixelType type);
