#pragma once
// Skin pictures carried as named RCDATA resources, and caption drawing with GDI+.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <memory>
#include <string>

// A decoded skin picture. Owns the GDI+ image and the memory block the image was decoded from;
// the block is freed only after the image, since GDI+ may read it lazily.
//
// For pictures drawn often (backgrounds, posters, the progress display) GdiDC() gives the same
// pixels as a 32-bit premultiplied DIB selected into a memory DC of its own, which GDI copies
// and blends far faster than GDI+ draws under Wine. It is made on first use and then kept
// together with the GDI+ image.
class TSkinImage {
 public:
  TSkinImage(std::unique_ptr<Gdiplus::Image> image, HGLOBAL block);
  TSkinImage(const TSkinImage&) = delete;
  TSkinImage& operator=(const TSkinImage&) = delete;
  ~TSkinImage();
  Gdiplus::Image* get() const { return image_.get(); }
  Gdiplus::Image* operator->() const { return image_.get(); }
  int Width() const { return static_cast<int>(image_->GetWidth()); }
  int Height() const { return static_cast<int>(image_->GetHeight()); }

  // Memory DC holding the picture as a top-down 32-bit premultiplied DIB; null when it cannot
  // be made.
  HDC GdiDC() const;
  // Whether every pixel is opaque (a plain copy then draws it); false until GdiDC() was made.
  bool Opaque() const { return opaque_; }

 private:
  std::unique_ptr<Gdiplus::Image> image_;
  HGLOBAL block_;
  mutable bool gdiTried_ = false;
  mutable bool opaque_ = false;
  mutable HDC gdiDC_ = nullptr;
  mutable HBITMAP gdiBitmap_ = nullptr;
  mutable HGDIOBJ gdiOld_ = nullptr;
};
using SkinImagePtr = std::unique_ptr<TSkinImage>;

// Draws the source rectangle (sx, sy, sw, sh) of img into (dx, dy, dw, dh) of dc with GDI,
// blended with the picture's own alpha times alpha / 255 (source over); a different size is
// stretched without smoothing. Returns false and draws nothing when img has no GDI form.
bool DrawSkinImage(HDC dc, const TSkinImage& img, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
                   BYTE alpha = 255);
// The whole picture at (x, y) in its natural size.
bool DrawSkinImage(HDC dc, const TSkinImage& img, int x, int y, BYTE alpha = 255);

// Decodes the RCDATA resource of that name (letter case ignored) of this program into a new
// picture; every call makes a new, independent object. A missing name, an empty name or any
// failure gives no picture.
SkinImagePtr LoadResImage(const std::wstring& name);

// Draws text left-aligned and vertically centred in rect, in the font family of that name at
// size pixels with the GDI+ style bits, in the ARGB colour. The family "宋体" is moved down
// one pixel. An unknown family or empty text draws nothing.
void GPDrawText(Gdiplus::Graphics& g, const std::wstring& family, const std::wstring& text, Gdiplus::ARGB color,
                int style, float size, Gdiplus::RectF rect);
// The same, centred both ways and never shifted.
void GPDrawTextInRect(Gdiplus::Graphics& g, const std::wstring& family, const std::wstring& text,
                      Gdiplus::ARGB color, int style, float size, Gdiplus::RectF rect);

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
