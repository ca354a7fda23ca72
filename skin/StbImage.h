#pragma once
// The skin's JPEG and PNG files decoded by stb_image (Debian's libstb-dev): baseline and
// progressive JPEG with any subsampling, PNG of every kind, fuzzed for years.
#include <windows.h>

#include <memory>

#include "base/Handles.h"

// The picture's size from the header of data (a JPEG or PNG file); false for anything else.
bool PictureSize(const void* data, DWORD size, int& width, int& height);

// The picture in data (a JPEG or PNG file) as a top-down DIB of its size, each pixel 0xAARRGGBB
// with the colour premultiplied by alpha and rounded as WIC rounds it (colour times alpha / 255);
// null for any other file, for data that does not decode and for a picture wider or higher than
// 8192.
std::unique_ptr<base::TDibSection> DecodeWithStb(const void* data, DWORD size);
