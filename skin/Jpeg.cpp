#include "skin/Jpeg.h"

bool DecodeJpeg(const void*, size_t, const TPixelTarget&) { return false; }
