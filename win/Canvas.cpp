/*
 * Implements TCanvas. The constructor narrows the device context's clip to the control's pixel
 * rectangle and saves the prior state, which the destructor restores. The GDI+ Graphics is made
 * lazily, with a transform that maps units the same way X() and Y() do.
 */
#include "win/Canvas.h"

// GDI+ needs the COM declarations first.
#include <objidl.h>

#include <gdiplus.h>

namespace win {

TCanvas::TCanvas(HDC dc, int dpi, int originX, int originY, int clipWidth, int clipHeight)
    : dc_(dc),
      dpi_(dpi > 0 ? dpi : kBaseDpi),
      originX_(originX),
      originY_(originY),
      clipWidth_(clipWidth),
      clipHeight_(clipHeight) {
  if (clipWidth_ > 0 && clipHeight_ > 0) {
    // The saved state lets the destructor undo the clip, so the next canvas on the same device
    // context starts unclipped.
    savedDc_ = ::SaveDC(dc_);
    const RECT r = Pixels(0, 0, clipWidth_, clipHeight_);
    ::IntersectClipRect(dc_, r.left, r.top, r.right, r.bottom);
  }
}

TCanvas::~TCanvas() {
  // Released before RestoreDC, while the device context still has the state it was made with.
  graphics_.reset();
  if (savedDc_) ::RestoreDC(dc_, savedDc_);
}

Gdiplus::Graphics& TCanvas::Graphics() {
  if (!graphics_) {
    graphics_ = std::make_unique<Gdiplus::Graphics>(dc_);
    // Points go first to the origin, then to the scale.
    if (dpi_ != kBaseDpi) {
      const Gdiplus::REAL s = static_cast<Gdiplus::REAL>(dpi_) / kBaseDpi;
      graphics_->ScaleTransform(s, s);
    }
    // Under GDI+'s default prepend order, this translation, set last, applies to points first. For
    // example, at 144 dpi with origin (20,8), point (10,4) becomes (30,12), then (45,18) pixels,
    // matching X() and Y().
    graphics_->TranslateTransform(static_cast<Gdiplus::REAL>(originX_), static_cast<Gdiplus::REAL>(originY_));
    // Given in units relative to the origin, so the transform scales it into the same rectangle as
    // the GDI clip.
    if (clipWidth_ > 0 && clipHeight_ > 0) graphics_->SetClip(Gdiplus::Rect(0, 0, clipWidth_, clipHeight_));
  }
  return *graphics_;
}

void TCanvas::Flush() {
  if (graphics_) graphics_->Flush(Gdiplus::FlushIntentionSync);
}

}  // namespace win
