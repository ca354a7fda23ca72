#pragma once
// Display scale: every size the program knows is in 96-dpi units (a page's rectangles, a
// control's bounds, a picture's size at 100 %, a font's pixel size). They turn into pixels of the
// screen only here, at the window's dots per inch.
#include <windows.h>

#include <memory>

namespace Gdiplus {
class Graphics;
}

namespace win {

constexpr int kBaseDpi = 96;

// A length or coordinate in 96-dpi units in pixels at dpi, rounded to the nearest pixel.
inline int Scaled(int v, int dpi) { return dpi == kBaseDpi ? v : ::MulDiv(v, dpi, kBaseDpi); }
// A pixel coordinate at dpi in 96-dpi units: the unit the pixel lies in.
inline int Unscaled(int v, int dpi) {
  if (dpi == kBaseDpi || dpi <= 0) return v;
  const long long n = static_cast<long long>(v) * kBaseDpi;
  return static_cast<int>(n >= 0 ? n / dpi : -((-n + dpi - 1) / dpi));
}
// A rectangle in 96-dpi units in pixels at dpi: each edge rounded as Scaled() does, so that
// rectangles that touch still touch.
inline RECT ScaledRect(const RECT& r, int dpi) {
  return {Scaled(r.left, dpi), Scaled(r.top, dpi), Scaled(r.right, dpi), Scaled(r.bottom, dpi)};
}

// Where painting goes: a device context in pixels, the scale, and an origin in 96-dpi units
// (a control's top-left). Code that paints gives every place and size in 96-dpi units relative
// to the origin; the canvas turns them into pixels. Pictures are drawn through the skin's
// DrawPicture(TCanvas&, ...), which picks the picture's pixels for the scale.
class TCanvas {
 public:
  // clipWidth, clipHeight (96-dpi units from the origin): what may be painted; 0: all.
  TCanvas(HDC dc, int dpi, int originX = 0, int originY = 0, int clipWidth = 0, int clipHeight = 0);
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;
  ~TCanvas();

  HDC Dc() const { return dc_; }
  int Dpi() const { return dpi_; }
  // The pixel of a point given relative to the origin.
  int X(int x) const { return Scaled(originX_ + x, dpi_); }
  int Y(int y) const { return Scaled(originY_ + y, dpi_); }
  // The pixels of a rectangle given relative to the origin.
  RECT Pixels(int x, int y, int w, int h) const { return {X(x), Y(y), X(x + w), Y(y + h)}; }
  // GDI+ on the same device context, in 96-dpi units from the origin and clipped like the
  // canvas: text drawn through it comes out at the scaled size, rendered at the screen's pixels.
  // Made on first use.
  Gdiplus::Graphics& Graphics();
  // Finishes what GDI+ has drawn before GDI draws on the same device context.
  void Flush();

 private:
  HDC dc_;
  int dpi_;
  int originX_, originY_;
  int clipWidth_, clipHeight_;
  int savedDc_ = 0;
  std::unique_ptr<Gdiplus::Graphics> graphics_;
};

}  // namespace win
