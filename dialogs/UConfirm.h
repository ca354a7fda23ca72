#pragma once
// The skinned modal question the setup window asks before leaving the install wizard ("install")
// and before the uninstall wizard ("uninstall").
#include <windows.h>

#include <string>

#include "skin/Picture.h"
#include "skin/UUI.h"
#include "win/Form.h"

// A borderless dialog without owner that draws nothing but its background picture, which shows
// the title bar, the question and the buttons. Image buttons without a normal-state picture lie
// over the painted buttons and only fade in their hover picture. A click ends ShowModal() with
// win::mrYes (leave: give up installing, go on removing) or win::mrNo (stay); closing the window
// by other means ends it with win::mrCancel. Callers compare the result with mrNo only.
//
// Layout (left, top, right, bottom; W = client width):
//   "install":   Bg "bg_confirm" 442 x 193; btn_close (W-33, 7, W-15, 25) "btn_close_h" -> no;
//                btn_OK (117, 119, 204, 156) "btn_cancel2_h" -> yes;
//                btn_Cancel (260, 119, 347, 156) "btn_ok2_h" -> no. The close button is placed
//                from the initial width 442, before the background sets the size. The skin has
//                no "btn_ok2_h", so btn_Cancel is an invisible click area.
//   "uninstall": Bg "bg_confirm_uninstall" 552 x 200, set first; btn_close (W-27, 8, W-9, 26)
//                "btn_close_h" -> no; btn_OK (235, 132, 329, 158) "btn_Uninstall_tryagain" ->
//                opens the product's home page, then no; btn_Cancel (349, 132, 423, 156), no
//                picture -> yes.
// Every button fades in 6 frames; the close buttons are anchored to the top and right edges.
class TFrmConfirm : public win::TForm {
 public:
  // Builds the dialog of the kind pUi ("install" or "uninstall", compared exactly), hidden and
  // centred on the desktop at its final size. Any other kind gives an empty 442 x 193 dialog
  // without background or buttons.
  explicit TFrmConfirm(const std::wstring& pUi);
  ~TFrmConfirm() override;

  SkinImagePtr Bg;  // empty when the kind has none or the picture failed to load
  // Owned by the form (deleted with it); null when the kind builds no buttons.
  TAButton* btn_close = nullptr;
  TAButton* btn_OK = nullptr;
  TAButton* btn_Cancel = nullptr;

  // When not empty, 再了解下 opens this file or address instead of the product's home page, so
  // tests can put a recording program in place of a browser.
  std::wstring HomePageForTesting;

 protected:
  // Draws Bg at (0, 0) at its own size; the buttons paint themselves on top.
  void FormPaint(HDC dc) override;

 private:
  void AnswerNo(void* sender);
  void AnswerYes(void* sender);
  // Opens the home page through the shell's "open" verb, whatever the shell answers, then no.
  void OpenHomePage(void* sender);
};
