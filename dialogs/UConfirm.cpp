/*
 * Builds the confirmation dialog for one of two kinds and turns its button clicks into a modal
 * result. The constructor opens the window at an initial size, loads the kind's background picture
 * and sizes the client area to it. It then lays image buttons with no normal picture over the
 * buttons the background shows, each wired to a handler that sets ModalResult. FormPaint draws
 * only the background.
 */
#include "dialogs/UConfirm.h"

#include <objidl.h>
#include <gdiplus.h>

#include "BuildConfig.h"
#include "common/UCommFunc.h"

namespace {
constexpr int kFadeFrames = 6;
// Size of the dialog until a background picture sets it.
constexpr int kInitialWidth = 442;
constexpr int kInitialHeight = 193;
}  // namespace

TFrmConfirm::TFrmConfirm(const std::wstring& pUi) {
  const bool install = pUi == L"install";
  const bool uninstall = pUi == L"uninstall";
  CreateWindowed(install ? L"退出安装" : uninstall ? L"卸载" : L"", kInitialWidth, kInitialHeight);

  // Each button made here calls the given member handler on this dialog when clicked; the lambda
  // captures both, and sender is passed through unused.
  auto button = [this](RECT r, const std::wstring& hover, void (TFrmConfirm::*handler)(void*)) {
    auto* b = new TAButton(r, this, kFadeFrames, L"", hover);
    b->BTClick = [this, handler](void* sender) { (this->*handler)(sender); };
    return b;
  };
  auto setSizeFromBg = [this] {
    if (Bg) SetClientSize(Bg->Width(), Bg->Height());
  };

  if (install) {
    const int w = ClientWidth();
    btn_close = button({w - 33, 7, w - 15, 25}, L"btn_close_h", &TFrmConfirm::AnswerNo);
    btn_close->Anchors = win::akTop | win::akRight;
    btn_OK = button({117, 119, 204, 156}, L"btn_cancel2_h", &TFrmConfirm::AnswerYes);
    btn_Cancel = button({260, 119, 347, 156}, L"btn_ok2_h", &TFrmConfirm::AnswerNo);
    Bg = LoadResImage(L"bg_confirm");
    setSizeFromBg();
  } else if (uninstall) {
    Bg = LoadResImage(L"bg_confirm_uninstall");
    setSizeFromBg();
    const int w = ClientWidth();
    btn_close = button({w - 27, 8, w - 9, 26}, L"btn_close_h", &TFrmConfirm::AnswerNo);
    btn_close->Anchors = win::akTop | win::akRight;
    btn_OK = button({235, 132, 329, 158}, L"btn_Uninstall_tryagain", &TFrmConfirm::OpenHomePage);
    btn_Cancel = button({349, 132, 423, 156}, L"", &TFrmConfirm::AnswerYes);
  }
  // Runs after the background has set the final size, so the dialog is centred at that size.
  CenterOnDesktop();
}

TFrmConfirm::~TFrmConfirm() = default;

void TFrmConfirm::FormPaint(HDC dc) {
  if (!Bg) return;
  Gdiplus::Graphics g(dc);
  g.DrawImage(Bg->get(), 0, 0, Bg->Width(), Bg->Height());
}

void TFrmConfirm::AnswerNo(void*) { ModalResult = win::mrNo; }

void TFrmConfirm::AnswerYes(void*) { ModalResult = win::mrYes; }

void TFrmConfirm::OpenHomePage(void*) {
  // An empty HomePageForTesting falls back to the home address fixed at build time.
  ShellOpen(HomePageForTesting.empty() ? std::wstring(ZARVI_HOME_URL) : HomePageForTesting);
  ModalResult = win::mrNo;
}
