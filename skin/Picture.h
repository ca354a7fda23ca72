#pragma once
// Skin pictures carried as named RCDATA resources, decoded by our own JPEG and PNG decoders (WIC
// for any other file), and caption drawing with GDI+.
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
class TSkinImage {
 public:
  // A picture of an existing GDI+ image (block: the memory it reads from, freed after it, or
  // null); its pixels are copied into the DIB on first use.
  TSkinImage(std::unique_ptr<Gdiplus::Image> image, HGLOBAL block);
  // A picture decoded from data (size bytes) on first use; the data must outlive the object
  // (a resource of the program does).
  TSkinImage(const void* data, DWORD size);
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
  bool Opaque() const { return opaque_; }
  // Whether the pixels are held now.
  bool Decoded() const { return gdi_ != nullptr; }
  // Frees the pixels of a picture made from data; the next use decodes it again.
  void Drop();

 private:
  void Decode() const;
  void DecodeWithGdiPlus() const;
  void SetPixels(std::unique_ptr<base::TDibSection> dib) const;
  // Declared before the image, so that it goes after it.
  mutable base::UniqueHGlobal block_;
  mutable std::unique_ptr<Gdiplus::Image> image_;  // given, or the view over the DIB
  const void* data_ = nullptr;                     // resource data; null for a given image
  DWORD size_ = 0;
  mutable bool tried_ = false;  // decoding was tried since the last Drop()
  mutable bool opaque_ = false;
  mutable std::unique_ptr<base::TDibSection> gdi_;
};
using SkinImagePtr = std::unique_ptr<TSkinImage>;

// Draws the source rectangle (sx, sy, sw, sh) of img into (dx, dy, dw, dh) of dc with GDI,
// blended with the picture's own alpha times alpha / 255 (source over); a different size is
// stretched without smoothing. Returns false and draws nothing when img has no GDI form.
bool DrawSkinImage(HDC dc, const TSkinImage& img, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
                   BYTE alpha = 255);
// The whole picture at (x, y) in its natural size.
bool DrawSkinImage(HDC dc, const TSkinImage& img, int x, int y, BYTE alpha = 255);

// The whole picture at (x, y) in its natural size, with GDI where the picture has a GDI form and
// with GDI+ otherwise. Nothing for a null or empty picture.
void DrawPicture(HDC dc, const TSkinImage* img, int x, int y, BYTE alpha = 255);

// The RCDATA resource of that name (letter case ignored) of this program as a new picture,
// decoded on first use; every call makes a new, independent object. A missing name or an empty
// name gives no picture.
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

// Which decoder makes the pixels of pictures decoded from now on: our own JPEG and PNG decoders
// with WIC for any file they do not take (the program's), WIC alone, or GDI+ as the program
// decoded them before, keeping GDI+'s own image for get() (to compare pictures and pages drawn
// each way). Returns the previous choice. GUI thread.
enum class TPictureDecoder { Own, Wic, GdiPlus };
TPictureDecoder SetPictureDecoderForTesting(TPictureDecoder decoder);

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
