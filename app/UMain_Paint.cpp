// Painting of both wizards and the window's two animation timers.
#include <windows.h>

#include <algorithm>
#include <string>

#include "app/UMain.h"

namespace {

// Draws src (x, y, w, h) of img into dst through attr, pixel units.
void DrawPart(Gdiplus::Graphics& g, Gdiplus::Image* img, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
              Gdiplus::ImageAttributes* attr) {
  if (dw <= 0 || dh <= 0) return;
  g.DrawImage(img, Gdiplus::Rect(dx, dy, dw, dh), sx, sy, sw, sh, Gdiplus::UnitPixel, attr);
}

void DrawAt(Gdiplus::Graphics& g, const TSkinImage* img, int x, int y) {
  if (img) g.DrawImage(img->get(), x, y, img->Width(), img->Height());
}

}  // namespace

void TZarviSetupPnl::DrawProgress(Gdiplus::Graphics& g, Gdiplus::ImageAttributes* attr) {
  const int W = ClientWidth();
  const int v = FProgressValue;
  const int P = (W - 28) * v / 100;
  // Nearest-neighbour sampling with tiled edges keeps the stretched one-pixel body crisp and
  // its ends free of the fade that interpolation at an image's border gives.
  const auto oldMode = g.GetInterpolationMode();
  g.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
  g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  if (ImgProg) {
    Gdiplus::ImageAttributes local;
    Gdiplus::ImageAttributes* a = attr ? attr : &local;
    a->SetWrapMode(Gdiplus::WrapModeTileFlipXY);
    Gdiplus::Image* strip = ImgProg->get();
    const int sw = ImgProg->Width();
    DrawPart(g, strip, 10, 317, 5, 10, 0, 0, 5, 10, a);
    DrawPart(g, strip, 15, 317, P, 10, 5, 0, 1, 10, a);
    DrawPart(g, strip, 15 + P, 317, 5, 10, sw - 5, 0, 5, 10, a);
  }
  g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeDefault);
  g.SetInterpolationMode(oldMode);

  const int Pl = std::min(P, W - 40);
  const int bw = ImgProgHint ? ImgProgHint->Width() : 37;
  const int bh = ImgProgHint ? ImgProgHint->Height() : 23;
  const int X = Pl + 18 - bw / 2;
  if (ImgProgHint) DrawAt(g, ImgProgHint.get(), X, 317 - bh);
  g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
  GPDrawTextInRect(g, L"宋体", std::to_wstring(v) + L"%", 0xFE01245A, Gdiplus::FontStyleBold, 12.0f,
                   Gdiplus::RectF(static_cast<float>(X), static_cast<float>(315 - bh), static_cast<float>(bw),
                                  static_cast<float>(bh)));
}

void TZarviSetupPnl::PaintInstallPage(HDC dc) {
  // dc is the window layer's off-screen buffer of the whole client area; it is copied to the
  // screen in one operation once the controls have painted over it.
  Gdiplus::Graphics g(dc);
  const TSkinImage* posters[3] = {Bg_Step3_1.get(), Bg_Step3_2.get(), Bg_Step3_3.get()};
  if (FStepIndex == 3) {
    const int cur = ((PosterIndex % 3) + 3) % 3;
    DrawAt(g, posters[cur], 0, 0);
    // While a change runs, the incoming poster fades in over the outgoing one.
    if (TM_Change.Enabled() && PosterFrameIndex > 0) {
      const TSkinImage* next = posters[(cur + 1) % PosterCount];
      if (next) {
        Gdiplus::ColorMatrix m = AlphaMatrix(std::min(PosterFrameIndex, 8) * 0.125f);
        Gdiplus::ImageAttributes fade;
        fade.SetColorMatrix(&m);
        DrawPart(g, next->get(), 0, 0, next->Width(), next->Height(), 0, 0, next->Width(), next->Height(), &fade);
      }
    }
  } else if (FStepIndex == 4) {
    DrawAt(g, Bg_Step4.get(), 0, 0);
  } else {
    DrawAt(g, Bg, 0, 0);
  }
  if (FStepIndex == 3 && FProgressValue > 0 && FProgressValue <= 100) DrawProgress(g, ImgAttr.get());
}

void TZarviSetupPnl::PaintUninstallPage(HDC dc) {
  Gdiplus::Graphics g(dc);
  DrawAt(g, Bg, 0, 0);
  if (FStepIndex_Uninstall == 2 && FProgressValue > 0 && FProgressValue <= 100) DrawProgress(g, nullptr);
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
