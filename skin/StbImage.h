#pragma once
// The skin's JPEG and PNG files decoded by stb_image (Debian's libstb-dev).
#include <windows.h>

// The picture's size from the header of data (a JPEG or PNG file); false for anything else.
bool PictureSize(const void* data, DWORD size, int& width, int& height);
