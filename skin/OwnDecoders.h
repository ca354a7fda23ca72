#pragma once
// Our own JPEG and PNG decoders (skin/Jpeg, skin/Png), which decoded the skin before stb_image.
// Not part of the program: kept to be measured against stb_image side by side (bench/run) and
// checked against WIC (tests).
#include <windows.h>

#include <memory>

#include "base/Handles.h"

// The picture in data as a premultiplied top-down DIB of its size; null for a file they do not
// take. A TPictureDecodeFn (skin/Picture.h).
std::unique_ptr<base::TDibSection> DecodeWithOwnDecoders(const void* data, DWORD size);
