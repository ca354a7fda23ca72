#pragma once
// Skin pictures carried as named RCDATA resources, decoded by stb_image (WIC for any other file),
// and caption drawing with GDI+.
#include <windows.h>
// GDI+ needs the COM declarations first.
#include <objidl.h>

#include <gdiplus.h>

// objidl.h before gdiplus.h, which needs IStream.
#include <objidl.h>

#include <gdiplus.h>

#include <memory>
#include <string>

#include "base/Handles.h"

namespace win {
class TCanvas;
}

// A skin picture: its pixels as a 32-bit premultiplied top-down DIB selected into a memory DC
// of its own, which GDI copies and blends far faster than GDI+ draws under Wine.
//
// A picture made from resource data is decoded on first use (Width(), Height(), GdiDC(),
// get()), straight into that DIB by our own decoders, or through WIC for a file they do not take:
// no GDI+ image and no copy of the compressed data is kept. Decoding every picture of a wizard up
// front would hold back the window's first paint, while most of them show only later or never.
// Drop() frees the pixels again; the next use decodes anew. When the data does not decode, the
// picture is 0 x 0, get() is null and drawing it draws nothing. WIC starts COM on the GUI
// thread when it is needed.
//
// get() gives a GDI+ bitmap over the same pixels (no copy), made on first call, for the code that
// draws with GDI+; GDI+ must be running then.
//
// Display scales: Width() and Height() are the picture's size at 100 %, in 96-dpi units.
// PixelsAt(dpi) gives the picture at that scale, Scaled(size) pixels: at 96 dpi the picture
// itself, above it made from the set drawn at twice the size (or from the picture itself when
// there is none), drawn down (or up past 192 dpi) with a bicubic filter once and kept until the
// scale changes or Drop(). The pixels of one scale are held at a time.
class TSkinImage {
 public:
  // A picture of an existing GDI+ image (block: the memory it reads from, freed after it, or
  // null); its pixels are copied into the DIB on first use.
  TSkinImage(std::unique_ptr<Gdiplus::Image> image, HGLOBAL block);
  // A picture decoded from data (size bytes) on first use, and, for scales above 100 %, from
  // data2x (size2x bytes, the same picture at twice the size), if any; the data must outlive the
  // object (a resource of the program does).
  TSkinImage(const void* data, DWORD size, const void* data2x = nullptr, DWORD size2x = 0);
  TSkinImage(const TSkinImage&) = delete;
  TSkinImage& operator=(const TSkinImage&) = delete;
  ~TSkinImage();
  Gdiplus::Image* get() const;
  Gdiplus::Image* operator->() const { return get(); }
  int Width() const;
  int Height() const;

  // Memory DC holding the picture as a top-down 32-bit premultiplied DIB; null when it cannot
  // be made.
  HDC GdiDC() const;
  // Whether every pixel is opaque (a plain copy then draws it); false until the pixels exist.
  bool Opaque() const { return base_.opaque; }
  // Whether the pixels are held now.
  bool Decoded() const { return base_.dib != nullptr; }
  // Frees the pixels of a picture made from data; the next use decodes it again.
  void Drop();

  // The picture's pixels at dpi (premultiplied, top-down), or null when it does not decode; opaque
  // tells whether every pixel is.
  struct TPixels {
    std::unique_ptr<base::TDibSection> dib;
    bool opaque = false;
  };
  const TPixels* PixelsAt(int dpi) const;
  // Whether the pixels for dpi are held now.
  bool DecodedAt(int dpi) const;

 private:
  void Decode() const;
  void DecodeWithGdiPlus() const;
  void SetPixels(std::unique_ptr<base::TDibSection> dib) const;
  void MakeScaled(int dpi) const;
  // Declared before the image, so that it goes after it.
  mutable base::UniqueHGlobal block_;
  mutable std::unique_ptr<Gdiplus::Image> image_;  // given, or the view over the DIB
  const void* data_ = nullptr;                     // resource data; null for a given image
  DWORD size_ = 0;
  const void* data2x_ = nullptr;  // the same picture at twice the size; null: none
  DWORD size2x_ = 0;
  mutable int width_ = -1, height_ = -1;  // read from the data's header; -1: not yet
  mutable TPixels scaled_;                // at scaledDpi_, made from the data of the nearest set
  mutable int scaledDpi_ = 0;
  mutable bool tried_ = false;  // decoding was tried since the last Drop()
  mutable TPixels base_;        // at 100 %
};
using SkinImagePtr = std::unique_ptr<TSkinImage>;

// Draws the source rectangle (sx, sy, sw, sh) of img into (dx, dy, dw, dh) of dc with GDI,
// blended with the picture's own alpha times alpha / 255 (source over); a different size is
// stretched without smoothing. Returns false and draws nothing when img has no GDI form.
bool DrawSkinImage(HDC dc, const TSkinImage& img, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
                   BYTE alpha = 255);
// The whole picture at (x, y) in its natural size.
bool DrawSkinImage(HDC dc, const TSkinImage& img, int x, int y, BYTE alpha = 255);

// The whole picture at (x, y) of the canvas (96-dpi units) at its size at the canvas's scale,
// blended with its own alpha times alpha / 255. Nothing for a null or empty picture.
void DrawPicture(win::TCanvas& canvas, const TSkinImage* img, int x, int y, BYTE alpha = 255);
// The part (sx, sy, sw, sh) of the picture stretched over (dx, dy, dw, dh) of the canvas without
// smoothing, all in 96-dpi units.
void DrawPicturePart(win::TCanvas& canvas, const TSkinImage& img, int dx, int dy, int dw, int dh, int sx, int sy,
                     int sw, int sh, BYTE alpha = 255);

// The RCDATA resource of that name (letter case ignored) of this program as a new picture,
// decoded on first use, with the resource of the name followed by "_2X" as its set at twice the
// size; every call makes a new, independent object. A missing name or an empty name gives no
// picture.
SkinImagePtr LoadResImage(const std::wstring& name);

// Draws text left-aligned and vertically centred in rect, in the font family of that name at
// size pixels with the GDI+ style bits, in the ARGB colour. The family "宋体" is moved down
// one pixel. An unknown family or empty text draws nothing.
void GPDrawText(Gdiplus::Graphics& g, const std::wstring& family, const std::wstring& text, Gdiplus::ARGB color,
                int style, float size, Gdiplus::RectF rect);
// The same, centred both ways and never shifted.
void GPDrawTextInRect(Gdiplus::Graphics& g, const std::wstring& family, const std::wstring& text, Gdiplus::ARGB color,
                      int style, float size, Gdiplus::RectF rect);

// Identity colour matrix with element [3][3] = alpha: draws a picture with its own alpha times
// the factor.
Gdiplus::ColorMatrix AlphaMatrix(float alpha);

// Which decoder makes the pixels of pictures decoded from now on: stb_image with WIC for any file
// it does not take (the program's), WIC alone, GDI+ as the program decoded them first, keeping
// GDI+'s own image for get(), or another function (decode: a decoder compared with these in the
// tests and the benchmarks), with WIC for what it does not take. Returns the previous choice.
// GUI thread.
enum class TPictureDecoder { Stb, Wic, GdiPlus, Other };
using TPictureDecodeFn = std::unique_ptr<base::TDibSection> (*)(const void* data, DWORD size);
TPictureDecoder SetPictureDecoderForTesting(TPictureDecoder decoder, TPictureDecodeFn decode = nullptr);

// Starts GDI+ for the lifetime of the object.
class GdiPlusSession {
 public:
  GdiPlusSession();
  GdiPlusSession(const GdiPlusSession&) = delete;
  GdiPlusSession& operator=(const GdiPlusSession&) = delete;
  ~GdiPlusSession();
  bool ok() const { return token_ != 0; }

 private:
  ULONG_PTR token_ = 0;
};
