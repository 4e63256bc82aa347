// A photo-like picture for tests that need a photo's work from the codecs and the steps: smooth
// colour fields under a fine grain.
#pragma once

#include <cstdint>

#include "image/picture.h"

// Red rising across, green rising down, blue in slanted waves, each sample under a grain of its
// own of up to 8 levels either way, so that any change leaves far more than 256 colours and the
// compressors find little to repeat. Grey types take the mean of the three fields, 16-bit types
// the same levels times 257, alpha is opaque. The same arguments give the same picture; another
// seed draws other grain and moves the waves.
Picture photo_like(uint32_t width, uint32_t height, PixelType type = PixelType::RGB8, uint32_t seed = 0);
