/*
 * Chooses the JPEG or PNG decoder by the data's leading signature bytes; the chosen decoder calls
 * target with the picture's size, and target makes the DIB the decoder then writes into.
 */
#include "skin/OwnDecoders.h"

#include <cstdint>
#include <cstring>

#include "skin/Jpeg.h"
#include "skin/Png.h"

std::unique_ptr<base::TDibSection> DecodeWithOwnDecoders(const void* data, DWORD size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::unique_ptr<base::TDibSection> dib;
  // When the DIB cannot be made, the null returned here makes the decoder fail.
  const TPixelTarget target = [&dib](int w, int h) -> uint32_t* {
    dib = std::make_unique<base::TDibSection>(w, h);
    return dib->ok() ? dib->bits() : nullptr;
  };
  bool ok = false;
  if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
    ok = DecodeJpeg(data, size, target);
  else if (size >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0)
    ok = DecodePng(data, size, target);
  // A DIB made before the decoding later failed is discarded here.
  return ok ? std::move(dib) : nullptr;
}
