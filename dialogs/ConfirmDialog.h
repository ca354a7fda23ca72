#pragma once
// The skinned modal question the setup window asks before leaving the install wizard ("install")
// and before the uninstall wizard ("uninstall").
#include <windows.h>

#include <string>

#include "skin/Controls.h"
#include "skin/Picture.h"
#include "win/Form.h"

// A borderless dialog that draws nothing but its background picture, which shows the title bar,
// the question and the buttons. Image buttons without a normal picture lie over the painted
// buttons and only fade in their hover picture. A click ends ShowModal() with win::mrYes (leave:
// give up installing, go on removing) or win::mrNo (stay); closing the window by other means
// ends it with win::mrCancel. Callers compare the result with mrNo only.
//
// Layout (left, top, right, bottom; W = client width):
//   "install":   background "bg_confirm" 442 x 193; close (W-33, 7, W-15, 25) "btn_close_h" -> no;
//                left (117, 119, 204, 156) "btn_cancel2_h" -> yes;
//                right (260, 119, 347, 156) "btn_ok2_h" -> no. The close button is placed from
//                the initial width 442, before the background sets the size. The skin has no
//                "btn_ok2_h", so the right button is an invisible click area.
//   "uninstall": background "bg_confirm_uninstall" 552 x 200, set first; close (W-27, 8, W-9, 26)
//                "btn_close_h" -> no; left (235, 132, 329, 158) "btn_Uninstall_tryagain" -> opens
//                the home page, then no; right (349, 132, 423, 156), no picture -> yes.
// Every button fades in 6 frames.
//
// Keyboard: the button the picture shows in blue is the default and starts with the focus, so
// Enter presses it: 确定 (the right one, no) in "install", 再了解下 (the left one) in
// "uninstall". Esc and Alt+F4 press 取消安装 (yes) in "install" and the close cross (no) in
// "uninstall". Screen readers read the question as the
// dialog's name and the buttons by the texts their pictures show (关闭, 取消安装, 确定; 关闭, 再了解下,
// 不要了).
//
// The dialog is owned by owner, so that the process keeps one taskbar button, the owner's;
// only while the owner is hidden (or there is none) does the dialog show a button of its own.
class TConfirmDialog : public win::TForm {
 public:
  // Builds the dialog of the kind ("install" or "uninstall", compared exactly), hidden and
  // centred on the desktop at its final size. Any other kind gives an empty 442 x 193 dialog
  // without background or buttons. homeUrl: what 再了解下 opens (an address or a file).
  TConfirmDialog(const std::wstring& kind, std::wstring homeUrl, HWND owner);
  ~TConfirmDialog() override;

  const TSkinImage* Background() const { return background_.get(); }
  // Owned by the form; null when the kind builds no buttons.
  TImageButton* CloseButton() const { return close_; }
  TImageButton* LeftButton() const { return left_; }
  TImageButton* RightButton() const { return right_; }

 protected:
  // Draws the background at (0, 0) at its own size; the buttons paint themselves on top.
  void FormPaint(HDC dc) override;

 private:
  // Opens the home page through the shell's "open" verb, whatever the shell answers, then no.
  void OpenHomePage();

  std::wstring homeUrl_;
  SkinImagePtr background_;
  TImageButton* close_ = nullptr;
  TImageButton* left_ = nullptr;
  TImageButton* right_ = nullptr;
};
