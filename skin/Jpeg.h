// Placeholder until the decoder lands.
#pragma once

#include <cstddef>

#include "skin/PixelTarget.h"

bool DecodeJpeg(const void* data, size_t size, const TPixelTarget& target);
