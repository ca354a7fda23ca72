#include "app/MainWindow.h"

#include <utility>

#include "base/Com.h"
#include "win/App.h"

namespace {
constexpr UINT WM_AFTER_FIRST_PAINT = WM_APP + 0x21;
}  // namespace

TMainWindow::TMainWindow() {
  // Loading the icon costs about 4 ms under Wine: it follows the first frame, which shows at alpha
  // 0 at the start of the fade-in.
  CreateWindowed(kTitle, kWidth, kHeight, nullptr, true);
  win::Application().SetMainForm(this);
  fade_.OnTimer = [this] { FadeTick(); };
}

TMainWindow::~TMainWindow() {
  fade_.SetEnabled(false);
  wizard_.reset();
}

void TMainWindow::SetWizard(std::unique_ptr<TWizard> wizard) { wizard_ = std::move(wizard); }

void TMainWindow::StartFadeIn() {
  SetAlphaBlendValue(0);
  SetAlphaBlend(true);
  fade_.SetEnabled(true);
}

void TMainWindow::FadeTick() {
  if (AlphaBlendValue() < 220)
    SetAlphaBlendValue(static_cast<BYTE>(AlphaBlendValue() + 40));
  else
    EndFadeIn();
}

void TMainWindow::EndFadeIn() {
  fade_.SetEnabled(false);
  if (AlphaBlend()) SetAlphaBlend(false);
}

void TMainWindow::FormPaint(win::TCanvas& c) {
  if (wizard_) wizard_->Paint(c);
}

bool TMainWindow::FormCloseQuery() { return !wizard_ || wizard_->CloseQuery(); }

void TMainWindow::FormClose() { SetCaption(L"2"); }

LRESULT TMainWindow::HandleMessage(UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_AFTER_FIRST_PAINT:
      win::Guarded([this] {
        SetProgramIcon();
        // For the shell and the screen readers from now on.
        base::EnsureCom();
        if (afterFirstPaint_) std::exchange(afterFirstPaint_, nullptr)();
      });
      return 0;
    default:
      break;
  }
  const LRESULT r = TForm::HandleMessage(msg, w, l);
  // The first paint is on the screen once the loop waits again; the rest follows right then.
  if (msg == WM_PAINT && !firstPaintDone_) {
    firstPaintDone_ = true;
    ::PostMessageW(Handle(), WM_AFTER_FIRST_PAINT, 0, 0);
  }
  return r;
}
