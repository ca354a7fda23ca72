// Our own decoder for the JPEG pictures of the skin.
#pragma once

#include <cstddef>

#include "skin/PixelTarget.h"

// Decodes a baseline JPEG (sequential DCT, Huffman, 8-bit samples, one scan holding every component)
// of one component (grey) or three (YCbCr) sampled alike, with or without restart intervals. The
// pixels are the bytes WIC gives under Wine 8, whose JPEG decoder is IJG libjpeg 9 with its defaults
// (accurate integer IDCT, its YCbCr factors); alpha is 0xFF.
// Calls target once, when the whole picture has decoded, then writes every pixel of its buffer.
// Returns false, having called nothing, for anything else (progressive, arithmetic, lossless,
// 12-bit, CMYK, RGB, chroma smaller than luma, more than one scan, wider or higher than 8192), for
// corrupt data and for entropy data that ends before the last block; returns false also when
// target gives null. A missing end marker is accepted. Reads only [data, data + size).
bool DecodeJpeg(const void* data, size_t size, const TPixelTarget& target);
