/*
 * Decodes JPEG and PNG files through stb_image, built here with only those two formats and no
 * file, linear or HDR support. PictureSize reads only the header; DecodeWithStb decodes the whole
 * picture and copies it, premultiplied, into a new DIB section.
 */
#include "skin/StbImage.h"

#include <cstdint>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
// stb_image refuses larger pictures itself; the check after loading repeats this limit with
// kMaxSide.
#define STBI_MAX_DIMENSIONS 8192
#include <stb_image.h>

namespace {
constexpr int kMaxSide = 8192;

struct FreePixels {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};
}  // namespace

bool PictureSize(const void* data, DWORD size, int& width, int& height) {
  int comp = 0;
  // stb_image takes the length as an int, so a larger size cannot be passed.
  if (!data || size == 0 || size > 0x7FFFFFFF) return false;
  return stbi_info_from_memory(static_cast<const stbi_uc*>(data), static_cast<int>(size), &width, &height, &comp) != 0;
}

std::unique_ptr<base::TDibSection> DecodeWithStb(const void* data, DWORD size) {
  if (!data || size == 0 || size > 0x7FFFFFFF) return nullptr;
  int w = 0, h = 0, comp = 0;
  // Asking for 4 channels makes stb_image expand every picture to RGBA; comp only receives the
  // file's own channel count. FreePixels frees the pixels on every return.
  std::unique_ptr<stbi_uc, FreePixels> rgba(
      stbi_load_from_memory(static_cast<const stbi_uc*>(data), static_cast<int>(size), &w, &h, &comp, 4));
  if (!rgba || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return nullptr;
  auto dib = std::make_unique<base::TDibSection>(w, h);
  if (!dib->ok()) return nullptr;
  const stbi_uc* in = rgba.get();
  uint32_t* out = dib->bits();
  for (size_t i = 0, n = static_cast<size_t>(w) * static_cast<size_t>(h); i < n; ++i, in += 4) {
    uint32_t r = in[0], g = in[1], b = in[2];
    const uint32_t a = in[3];
    // For example r = 200 and a = 128 give (25600 + 127) / 255 = 100.
    if (a != 255) {
      r = (r * a + 127) / 255;
      g = (g * a + 127) / 255;
      b = (b * a + 127) / 255;
    }
    out[i] = a << 24 | r << 16 | g << 8 | b;
  }
  return dib;
}
