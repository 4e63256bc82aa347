// The EXIF Orientation tag (0x0112) of the primary image, from a TIFF file or from the first
// JPEG APP1 segment that holds "Exif\0\0". The container is told by the first bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

// The tag's first value, or none when there is no block, no tag, or the block is broken.
std::optional<uint32_t> exif_orientation(std::span<const uint8_t> file);
