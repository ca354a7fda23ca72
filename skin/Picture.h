#pragma once
// Skin pictures carried as named RCDATA resources, and caption drawing with GDI+.
#include <windows.h>
// GDI+ needs the COM declarations first.
#include <objidl.h>

#include <gdiplus.h>

#include <memory>
#include <string>

#include "base/Handles.h"

// A skin picture. Owns the GDI+ image and the memory block the image was decoded from; the
// block is freed only after the image, since GDI+ may read it lazily.
//
// A picture made from resource data is decoded on first use (get(), Width(), Height(),
// GdiDC()): decoding every picture of a wizard up front would hold back the window's first
// paint by about 60 ms under Wine, while most of them show only later or never. When that data
// does not decode, get() is null and the size 0 x 0, and drawing it draws nothing.
//
// For pictures drawn often (backgrounds, posters, the progress display) GdiDC() gives the same
// pixels as a 32-bit premultiplied DIB selected into a memory DC of its own, which GDI copies
// and blends far faster than GDI+ draws under Wine. It is made on first use and then kept
// together with the GDI+ image.
class TSkinImage {
 public:
  TSkinImage(std::unique_ptr<Gdiplus::Image> image, HGLOBAL block);
  // A picture decoded from data (size bytes) on first use; the data must outlive the object
  // (a resource of the program does).
  TSkinImage(const void* data, DWORD size);
  TSkinImage(const TSkinImage&) = delete;
  TSkinImage& operator=(const TSkinImage&) = delete;
  ~TSkinImage();
  Gdiplus::Image* get() const;
  Gdiplus::Image* operator->() const { return get(); }
  int Width() const { return get() ? static_cast<int>(image_->GetWidth()) : 0; }
  int Height() const { return get() ? static_cast<int>(image_->GetHeight()) : 0; }

  // Memory DC holding the picture as a top-down 32-bit premultiplied DIB; null when it cannot
  // be made.
  HDC GdiDC() const;
  // Whether every pixel is opaque (a plain copy then draws it); false until GdiDC() was made.
  bool Opaque() const { return opaque_; }

 private:
  void Decode() const;
  // Declared before the image, so that it goes after it.
  mutable base::UniqueHGlobal block_;
  mutable std::unique_ptr<Gdiplus::Image> image_;
  const void* data_ = nullptr;  // not yet decoded while set
  DWORD size_ = 0;
  mutable bool decoded_ = true;
  mutable bool gdiTried_ = false;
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
