#include "skin/StbImage.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>

bool PictureSize(const void* data, DWORD size, int& width, int& height) {
  int comp = 0;
  if (!data || size == 0 || size > 0x7FFFFFFF) return false;
  return stbi_info_from_memory(static_cast<const stbi_uc*>(data), static_cast<int>(size), &width, &height, &comp) != 0;
}
