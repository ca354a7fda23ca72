#include "dialogs/ConfirmDialog.h"

// GDI+ needs the COM declarations first.
#include <objidl.h>

#include <gdiplus.h>

#include <functional>

#include "common/Processes.h"

namespace {
constexpr int kFadeFrames = 6;
// Size of the dialog until a background picture sets it.
constexpr int kInitialWidth = 442;
constexpr int kInitialHeight = 193;
}  // namespace

TConfirmDialog::TConfirmDialog(const std::wstring& kind, std::wstring homeUrl, HWND owner)
    : homeUrl_(std::move(homeUrl)) {
  const bool install = kind == L"install";
  const bool uninstall = kind == L"uninstall";
  CreateWindowed(install ? L"退出安装" : uninstall ? L"卸载" : L"", kInitialWidth, kInitialHeight, owner);

  auto button = [this](RECT r, const std::wstring& hover, const wchar_t* name, std::function<void()> onClick) {
    auto* b = new TImageButton(r, this, kFadeFrames, L"", hover);
    b->SetAccessibleName(name);
    b->OnClick = [onClick](void*) { onClick(); };
    return b;
  };
  auto answer = [this](int result) { return [this, result] { ModalResult = result; }; };
  auto setSizeFromBackground = [this] {
    if (background_) SetClientSize(background_->Width(), background_->Height());
  };

  if (install) {
    const int w = ClientWidth();
    close_ = button({w - 33, 7, w - 15, 25}, L"btn_close_h", L"关闭", answer(win::mrNo));
    left_ = button({117, 119, 204, 156}, L"btn_cancel2_h", L"取消安装", answer(win::mrYes));
    right_ = button({260, 119, 347, 156}, L"btn_ok2_h", L"确定", answer(win::mrNo));
    background_ = LoadResImage(L"bg_confirm");
    setSizeFromBackground();
    SetAccessibleName(L"确定要放弃安装澜星影音吗？");
    SetAccessibleDescription(L"点击“确定”将继续安装澜星影音");
    SetDefaultControl(right_);
  } else if (uninstall) {
    background_ = LoadResImage(L"bg_confirm_uninstall");
    setSizeFromBackground();
    const int w = ClientWidth();
    close_ = button({w - 27, 8, w - 9, 26}, L"btn_close_h", L"关闭", answer(win::mrNo));
    left_ = button({235, 132, 329, 158}, L"btn_Uninstall_tryagain", L"再了解下", [this] { OpenHomePage(); });
    right_ = button({349, 132, 423, 156}, L"", L"不要了", answer(win::mrYes));
    SetAccessibleName(L"你真的确定不要我了吗?");
    SetAccessibleDescription(L"还有好多精彩影片，等着和你一起看呢");
    SetDefaultControl(left_);
  }
  SetAccessibleDialog(true);
  // Esc and Alt+F4 are the cancel-like answers: leaving (取消安装) in "install", where the close
  // cross goes on installing; the close cross (no) in "uninstall".
  SetCancelControl(install ? left_ : close_);
  // As in a dialog of the system: the default button has the focus (the ring shows after a key).
  SetFocusedControl(DefaultControl());
  CenterOnDesktop();
}

TConfirmDialog::~TConfirmDialog() = default;

void TConfirmDialog::FormPaint(HDC dc) {
  if (!background_) return;
  Gdiplus::Graphics g(dc);
  g.DrawImage(background_->get(), 0, 0, background_->Width(), background_->Height());
}

void TConfirmDialog::OpenHomePage() {
  ShellOpen(homeUrl_);
  ModalResult = win::mrNo;
}
