// Painting of both wizards and the window's two animation timers.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>
#include <string>

#include "app/UMain.h"

namespace {

// Draws src (x, y, w, h) of img into dst through attr, pixel units.
void DrawPart(Gdiplus::Graphics& g, Gdiplus::Image* img, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
              Gdiplus::ImageAttributes* attr) {
  if (dw <= 0 || dh <= 0) return;
  g.DrawImage(img, Gdiplus::Rect(dx, dy, dw, dh), sx, sy, sw, sh, Gdiplus::UnitPixel, attr);
}

// Draws img at (x, y) in its natural size, its alpha times alpha / 255: with GDI from the
// picture's GDI form, or with GDI+ when it has none.
void DrawAt(HDC dc, const TSkinImage* img, int x, int y, BYTE alpha = 255) {
  if (!img || DrawSkinImage(dc, *img, x, y, alpha)) return;
  Gdiplus::Graphics g(dc);
  Gdiplus::ColorMatrix m = AlphaMatrix(alpha / 255.0f);
  Gdiplus::ImageAttributes attr;
  attr.SetColorMatrix(&m);
  DrawPart(g, img->get(), x, y, img->Width(), img->Height(), 0, 0, img->Width(), img->Height(), &attr);
}

// Draws the text of the percentage centred in rect.
void DrawPercentText(Gdiplus::Graphics& g, int value, Gdiplus::RectF rect) {
  g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
  GPDrawTextInRect(g, L"宋体", std::to_wstring(value) + L"%", 0xFE01245A, Gdiplus::FontStyleBold, 12.0f, rect);
}

}  // namespace

// Drawing the percentage's text with GDI+ costs more than all the rest of a paint, so the label
// (bubble and text) is kept as last drawn together with the pixels it was drawn over. A paint
// that finds the same value over the same pixels copies it; any other draws it anew, over the
// real background, exactly as without the copy.
struct TZarviSetupPnl::LabelCache {
  struct Dib {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;
    Dib(int w, int h) {
      BITMAPINFO bi{};
      bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
      bi.bmiHeader.biWidth = w;
      bi.bmiHeader.biHeight = -h;
      bi.bmiHeader.biPlanes = 1;
      bi.bmiHeader.biBitCount = 32;
      void* p = nullptr;
      bitmap = ::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
      dc = ::CreateCompatibleDC(nullptr);
      bits = static_cast<uint32_t*>(p);
      if (dc && bitmap) old = ::SelectObject(dc, bitmap);
    }
    ~Dib() {
      if (dc && old) ::SelectObject(dc, old);
      if (dc) ::DeleteDC(dc);
      if (bitmap) ::DeleteObject(bitmap);
    }
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;
    bool ok() const { return dc && bitmap && bits && old; }
  };
  LabelCache(int w, int h) : w(w), h(h), work(w, h), label(w, h), under(static_cast<size_t>(w) * h) {}
  int w, h;
  Dib work;   // the pixels found under the label, then the label drawn over them
  Dib label;  // the label as last drawn
  std::vector<uint32_t> under;  // what lay under it then
  int value = -1;
};

void TZarviSetupPnl::LabelCacheDeleter::operator()(LabelCache* c) const { delete c; }

void TZarviSetupPnl::DrawProgressLabel(HDC dc, int x, int y) {
  const int v = FProgressValue;
  const int bw = ImgProgHint ? ImgProgHint->Width() : 37;
  const int bh = ImgProgHint ? ImgProgHint->Height() : 23;
  // The label covers the bubble and the text rectangle, which lies 2 pixels higher; GDI+ clips
  // the text to that rectangle.
  const int w = bw, h = bh + 2;
  auto draw = [&](HDC target, int ox, int oy) {
    Gdiplus::Graphics g(target);
    if (ImgProgHint) g.DrawImage(ImgProgHint->get(), ox, oy + 2, bw, bh);
    DrawPercentText(g, v, Gdiplus::RectF(static_cast<float>(ox), static_cast<float>(oy), static_cast<float>(bw),
                                         static_cast<float>(bh)));
  };
  if (!labelCache_ || labelCache_->w != w || labelCache_->h != h) labelCache_.reset(new LabelCache(w, h));
  LabelCache& c = *labelCache_;
  if (!c.work.ok() || !c.label.ok() || !::BitBlt(c.work.dc, 0, 0, w, h, dc, x, y, SRCCOPY)) {
    draw(dc, x, y);
    return;
  }
  ::GdiFlush();
  const size_t bytes = c.under.size() * sizeof(uint32_t);
  if (c.value == v && std::memcmp(c.work.bits, c.under.data(), bytes) == 0) {
    ::BitBlt(dc, x, y, w, h, c.label.dc, 0, 0, SRCCOPY);
    return;
  }
  std::memcpy(c.under.data(), c.work.bits, bytes);
  draw(c.work.dc, 0, 0);
  ::GdiFlush();
  std::memcpy(c.label.bits, c.work.bits, bytes);
  c.value = v;
  ::BitBlt(dc, x, y, w, h, c.label.dc, 0, 0, SRCCOPY);
}

void TZarviSetupPnl::DrawProgress(HDC dc, Gdiplus::ImageAttributes* attr) {
  const int W = ClientWidth();
  const int v = FProgressValue;
  const int P = (W - 28) * v / 100;
  if (ImgProg) {
    const TSkinImage& strip = *ImgProg;
    const int sw = strip.Width();
    // Left cap, the one-pixel body column stretched, right cap: pixel for pixel, no smoothing.
    if (!DrawSkinImage(dc, strip, 10, 317, 5, 10, 0, 0, 5, 10) ||
        !DrawSkinImage(dc, strip, 15, 317, P, 10, 5, 0, 1, 10) ||
        !DrawSkinImage(dc, strip, 15 + P, 317, 5, 10, sw - 5, 0, 5, 10)) {
      Gdiplus::Graphics g(dc);
      // Nearest-neighbour sampling with tiled edges keeps the stretched one-pixel body crisp and
      // its ends free of the fade that interpolation at an image's border gives.
      g.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
      g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
      Gdiplus::ImageAttributes local;
      Gdiplus::ImageAttributes* a = attr ? attr : &local;
      a->SetWrapMode(Gdiplus::WrapModeTileFlipXY);
      DrawPart(g, strip.get(), 10, 317, 5, 10, 0, 0, 5, 10, a);
      DrawPart(g, strip.get(), 15, 317, P, 10, 5, 0, 1, 10, a);
      DrawPart(g, strip.get(), 15 + P, 317, 5, 10, sw - 5, 0, 5, 10, a);
    }
  }

  const int Pl = std::min(P, W - 40);
  const int bw = ImgProgHint ? ImgProgHint->Width() : 37;
  const int bh = ImgProgHint ? ImgProgHint->Height() : 23;
  const int X = Pl + 18 - bw / 2;
  DrawProgressLabel(dc, X, 315 - bh);
}

void TZarviSetupPnl::PaintInstallPage(HDC dc) {
  // dc is the window layer's off-screen buffer of the whole client area; it is copied to the
  // screen in one operation once the controls have painted over it.
  const TSkinImage* posters[3] = {Bg_Step3_1.get(), Bg_Step3_2.get(), Bg_Step3_3.get()};
  if (FStepIndex == 3) {
    const int cur = ((PosterIndex % 3) + 3) % 3;
    DrawAt(dc, posters[cur], 0, 0);
    // While a change runs, the incoming poster fades in over the outgoing one: frame × 1/8.
    if (TM_Change.Enabled() && PosterFrameIndex > 0)
      DrawAt(dc, posters[(cur + 1) % PosterCount], 0, 0,
             static_cast<BYTE>((std::min(PosterFrameIndex, 8) * 255 + 4) / 8));
  } else if (FStepIndex == 4) {
    DrawAt(dc, Bg_Step4.get(), 0, 0);
  } else {
    DrawAt(dc, Bg, 0, 0);
  }
  if (FStepIndex == 3 && FProgressValue > 0 && FProgressValue <= 100) DrawProgress(dc, ImgAttr.get());
}

void TZarviSetupPnl::PaintUninstallPage(HDC dc) {
  DrawAt(dc, Bg, 0, 0);
  if (FStepIndex_Uninstall == 2 && FProgressValue > 0 && FProgressValue <= 100) DrawProgress(dc, nullptr);
}

void TZarviSetupPnl::TM_TaskTimer() {
  if (FTask == L"show") {
    if (AlphaBlendValue() < 220) {
      SetAlphaBlendValue(static_cast<BYTE>(AlphaBlendValue() + 40));
    } else {
      SetAlphaBlend(false);
      TM_Task.SetEnabled(false);
    }
  } else if (FTask == L"changeposter") {
    PosterFrameIndex = 0;
    TM_Change.SetEnabled(true);
  } else {
    TM_Task.SetEnabled(false);
  }
}

void TZarviSetupPnl::TM_ChangeTimer() {
  if (PosterFrameIndex < 8) {
    ++PosterFrameIndex;
    Invalidate();
  } else {
    TM_Change.SetEnabled(false);
    PosterIndex = PosterIndex + 1;
    if (PosterIndex >= PosterCount) PosterIndex = 0;
  }
}
