// Writes small valid PNG files (8-bit RGB, stored zlib blocks) for fixtures made by tests, and
// animations (APNG) of 1x1 frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/color.h"

// The bytes of a width x height PNG filled with one colour.
std::string tiny_png(uint32_t width, uint32_t height, uint8_t r = 200, uint8_t g = 100, uint8_t b = 50);
// One PNG chunk: its length, type, body and CRC.
std::string png_chunk(const std::string& type, const std::string& body);
// Writes it (creating folders) and returns the path.
std::filesystem::path write_tiny_png(const std::filesystem::path& path, uint32_t width, uint32_t height);
// A 1x1 APNG whose animation shows these colours, a frame each. Its default image (IDAT, what a
// decoder without animation shows) is the first frame, or with `still` a picture of that colour
// apart from the animation: the first fcTL then comes after IDAT.
std::string tiny_apng(const std::vector<Rgb>& frames, std::optional<Rgb> still = std::nullopt);
