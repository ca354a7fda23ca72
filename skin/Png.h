// Our own PNG decoder, for the skin's pictures: small and quick to start, where WIC first loads
// several DLLs. It takes what our files use and a little more; anything else it refuses, and the
// caller falls back to WIC.
#pragma once

#include <cstddef>

#include "skin/PixelTarget.h"

// Decodes the PNG file in [data, data + size) into the buffer target gives.
//
// Takes non-interlaced 8-bit pictures: RGBA, RGB, grey, grey + alpha, and palette (with or
// without tRNS). Refuses (false) anything else: interlaced, 16-bit or below 8 bits, a tRNS colour
// key on grey or RGB, a critical chunk it does not know, a picture wider or higher than 8192.
// Checks every chunk's CRC and the zlib stream's Adler-32; ancillary chunks are skipped (no
// gamma or colour-profile handling, as WIC under Wine).
//
// Calls target at most once, after the data has been read and checked, with the picture's size;
// the pixels (0xAARRGGBB, premultiplied exactly as WIC's conversion to 32bppPBGRA under Wine)
// are written only after that, into width * height pixels, never beyond. Returns true only when
// every pixel was written; on false the buffer's content means nothing. Reads nothing outside
// the data and ends in bounded time whatever the input.
bool DecodePng(const void* data, size_t size, const TPixelTarget& target);
