#include "app/ProgressDisplay.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/Log.h"

namespace {
constexpr int kBarTop = 317;
constexpr int kBarHeight = 10;
}  // namespace

TProgressDisplay::TProgressDisplay() : strip_(LoadResImage(L"progress")), bubble_(LoadResImage(L"progress_hint")) {}

void TProgressDisplay::Draw(win::TCanvas& c, int W, int v) {
  if (v <= 0 || v > 100) return;
  const int P = (W - 28) * v / 100;
  if (strip_) {
    const TSkinImage& strip = *strip_;
    const int sw = strip.Width();
    // Left cap, the one-pixel body column stretched, right cap: pixel for pixel, no smoothing.
    DrawPicturePart(c, strip, 10, kBarTop, 5, kBarHeight, 0, 0, 5, kBarHeight);
    DrawPicturePart(c, strip, 15, kBarTop, P, kBarHeight, 5, 0, 1, kBarHeight);
    DrawPicturePart(c, strip, 15 + P, kBarTop, 5, kBarHeight, sw - 5, 0, 5, kBarHeight);
  }
  const int Pl = std::min(P, W - 40);
  const int bw = bubble_ ? bubble_->Width() : 37;
  const int bh = bubble_ ? bubble_->Height() : 23;
  DrawLabel(c, Pl + 18 - bw / 2, kBarTop - 2 - bh, v);
}

void TProgressDisplay::DrawLabel(win::TCanvas& c, int x, int y, int v) {
  const int bw = bubble_ ? bubble_->Width() : 37;
  const int bh = bubble_ ? bubble_->Height() : 23;
  // The label covers the bubble and the text rectangle, which lies 2 units higher; GDI+ clips
  // the text to that rectangle. It is drawn in a surface of its own at the canvas's scale.
  const int dpi = c.Dpi();
  const int w = win::Scaled(bw, dpi), h = win::Scaled(bh + 2, dpi);
  const int px = c.X(x), py = c.Y(y);
  auto draw = [&](HDC target) {
    win::TCanvas label(target, dpi);
    DrawPicture(label, bubble_.get(), 0, 2);
    Gdiplus::Graphics& g = label.Graphics();
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
    GPDrawTextInRect(g, L"宋体", DecimalText(v) + L"%", 0xFE01245A, Gdiplus::FontStyleBold, 12.0f,
                     Gdiplus::RectF(0.0f, 0.0f, static_cast<float>(bw), static_cast<float>(bh)));
  };
  if (!cache_ || cache_->work.width() != w || cache_->work.height() != h) {
    cache_ = std::make_unique<LabelCache>(w, h);
    cache_->under.reset(new uint32_t[static_cast<size_t>(w) * h]());
  }
  LabelCache& k = *cache_;
  c.Flush();
  if (!k.work.ok() || !k.label.ok() || !::BitBlt(k.work.dc(), 0, 0, w, h, c.Dc(), px, py, SRCCOPY)) return;
  ::GdiFlush();
  const size_t bytes = static_cast<size_t>(w) * h * sizeof(uint32_t);
  if (k.value == v && k.dpi == dpi && std::memcmp(k.work.bits(), k.under.get(), bytes) == 0) {
    ::BitBlt(c.Dc(), px, py, w, h, k.label.dc(), 0, 0, SRCCOPY);
    return;
  }
  std::memcpy(k.under.get(), k.work.bits(), bytes);
  draw(k.work.dc());
  ::GdiFlush();
  std::memcpy(k.label.bits(), k.work.bits(), bytes);
  k.value = v;
  k.dpi = dpi;
  ::BitBlt(c.Dc(), px, py, w, h, k.label.dc(), 0, 0, SRCCOPY);
}
