// Where a picture decoder puts its pixels.
#pragma once

#include <cstdint>
#include <functional>

// Called once, with the picture's size, before any pixel is written. Returns a top-down buffer
// of width * height pixels, each 0xAARRGGBB with the colour premultiplied by alpha (the layout of
// a 32-bit DIB section), or null to give up.
using TPixelTarget = std::function<uint32_t*(int width, int height)>;
