#include "skin/Png.h"

bool DecodePng(const void*, size_t, const TPixelTarget&) { return false; }
