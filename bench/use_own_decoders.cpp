// Linked into the program's own entry to make ZarviSetup_owndecoders.exe: the program as it is,
// its pictures decoded by our own decoders instead of stb_image (with WIC for anything else), to
// measure the two side by side.
#include "skin/OwnDecoders.h"
#include "skin/Picture.h"

namespace {
// Set before wWinMain runs; the choice is a constant-initialised global of skin/Picture.cpp.
const bool chosen = (SetPictureDecoderForTesting(TPictureDecoder::Other, &DecodeWithOwnDecoders), true);
}  // namespace
