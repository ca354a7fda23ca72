#include "app/ProgressDisplay.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/Log.h"

namespace {
constexpr int kBarTop = 317;
constexpr int kBarHeight = 10;

void DrawPart(Gdiplus::Graphics& g, Gdiplus::Image* img, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
              Gdiplus::ImageAttributes* attr) {
  if (dw <= 0 || dh <= 0) return;
  g.DrawImage(img, Gdiplus::Rect(dx, dy, dw, dh), sx, sy, sw, sh, Gdiplus::UnitPixel, attr);
}
}  // namespace

TProgressDisplay::TProgressDisplay() : strip_(LoadResImage(L"progress")), bubble_(LoadResImage(L"progress_hint")) {}

void TProgressDisplay::Draw(HDC dc, int W, int v) {
  if (v <= 0 || v > 100) return;
  const int P = (W - 28) * v / 100;
  if (strip_) {
    const TSkinImage& strip = *strip_;
    const int sw = strip.Width();
    // Left cap, the one-pixel body column stretched, right cap: pixel for pixel, no smoothing.
    if (!DrawSkinImage(dc, strip, 10, kBarTop, 5, kBarHeight, 0, 0, 5, kBarHeight) ||
        !DrawSkinImage(dc, strip, 15, kBarTop, P, kBarHeight, 5, 0, 1, kBarHeight) ||
        !DrawSkinImage(dc, strip, 15 + P, kBarTop, 5, kBarHeight, sw - 5, 0, 5, kBarHeight)) {
      Gdiplus::Graphics g(dc);
      // Nearest-neighbour sampling with tiled edges keeps the stretched one-pixel body crisp and
      // its ends free of the fade that interpolation at an image's border gives.
      g.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
      g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
      Gdiplus::ImageAttributes attr;
      attr.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
      DrawPart(g, strip.get(), 10, kBarTop, 5, kBarHeight, 0, 0, 5, kBarHeight, &attr);
      DrawPart(g, strip.get(), 15, kBarTop, P, kBarHeight, 5, 0, 1, kBarHeight, &attr);
      DrawPart(g, strip.get(), 15 + P, kBarTop, 5, kBarHeight, sw - 5, 0, 5, kBarHeight, &attr);
    }
  }
  const int Pl = std::min(P, W - 40);
  const int bw = bubble_ ? bubble_->Width() : 37;
  const int bh = bubble_ ? bubble_->Height() : 23;
  DrawLabel(dc, Pl + 18 - bw / 2, kBarTop - 2 - bh, v);
}

void TProgressDisplay::DrawLabel(HDC dc, int x, int y, int v) {
  const int bw = bubble_ ? bubble_->Width() : 37;
  const int bh = bubble_ ? bubble_->Height() : 23;
  // The label covers the bubble and the text rectangle, which lies 2 pixels higher; GDI+ clips
  // the text to that rectangle.
  const int w = bw, h = bh + 2;
  auto draw = [&](HDC target, int ox, int oy) {
    Gdiplus::Graphics g(target);
    if (bubble_) g.DrawImage(bubble_->get(), ox, oy + 2, bw, bh);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
    GPDrawTextInRect(
        g, L"宋体", DecimalText(v) + L"%", 0xFE01245A, Gdiplus::FontStyleBold, 12.0f,
        Gdiplus::RectF(static_cast<float>(ox), static_cast<float>(oy), static_cast<float>(bw), static_cast<float>(bh)));
  };
  if (!cache_ || cache_->work.width() != w || cache_->work.height() != h) {
    cache_ = std::make_unique<LabelCache>(w, h);
    cache_->under.reset(new uint32_t[static_cast<size_t>(w) * h]());
  }
  LabelCache& c = *cache_;
  if (!c.work.ok() || !c.label.ok() || !::BitBlt(c.work.dc(), 0, 0, w, h, dc, x, y, SRCCOPY)) {
    draw(dc, x, y);
    return;
  }
  ::GdiFlush();
  const size_t bytes = static_cast<size_t>(w) * h * sizeof(uint32_t);
  if (c.value == v && std::memcmp(c.work.bits(), c.under.get(), bytes) == 0) {
    ::BitBlt(dc, x, y, w, h, c.label.dc(), 0, 0, SRCCOPY);
    return;
  }
  std::memcpy(c.under.get(), c.work.bits(), bytes);
  draw(c.work.dc(), 0, 0);
  ::GdiFlush();
  std::memcpy(c.label.bits(), c.work.bits(), bytes);
  c.value = v;
  ::BitBlt(dc, x, y, w, h, c.label.dc(), 0, 0, SRCCOPY);
}
