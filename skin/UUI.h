#pragma once
// The skin's windowless controls: an image button that fades its hover picture, a check box
// with a caption, and radio buttons made exclusive by a group. Each is owned by the form passed
// as parent and paints over the form's background picture.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "skin/Picture.h"
#include "win/Events.h"
#include "win/Form.h"
#include "win/Timer.h"

// Push button. At rest it draws nothing (the background shows its normal look); the pointer
// entering fades the hover picture in, a press dims it in four steps, leaving fades it out.
//
// Fade: FBianArray[i] = i / (frames - 1); each tick of FTM (35 ms) moves FFrameIndex one step in
// Direction and stops at 0 or FFrame. A press restarts at frame 0 and walks DownArray
// (1.0, 0.8, 0.6, 0.4, 0.3) at 45 ms; the interval returns to 35 ms only when that sequence
// completes. A leave after a press fades out from GetDownRestFrame(), otherwise from the top
// frame. The alpha is kept in ColorMatrix.m[3][3] and each tick repaints the control at once.
// Events (sender: the control): FbtEnter, FbtLeave, FbtDown, FbtUp, and FbtClick (BTClick), which
// the form raises only for a left press and release inside the control, before FbtUp.
// Destruction frees the timer first, then the overlay, the background picture and the attributes.
class TAButton : public win::TControl {
 public:
  // boundRect: left, top, right, bottom in the parent's client pixels. fm: frames of the fade
  // (at least 2; smaller values are taken as 2). Empty picture names leave the picture out.
  TAButton(RECT boundRect, win::TForm* parent, int fm, const std::wstring& imgBResName,
           const std::wstring& imgFResName);
  ~TAButton() override;

  int FrameIndex() const { return FFrameIndex; }
  void SetFrameIndex(int v) { FFrameIndex = v; }  // the next tick clamps it
  int Frame() const { return FFrame; }
  // Rebuilds the fade table for n frames (n below 2 is taken as 2); Frame() then reads n - 1.
  // FFrameIndex is kept as it is.
  void SetFrame(int n);

  // Index of the fade frame a leave after a press starts from: the highest frame whose alpha
  // is at most the last pressed value (0.3).
  int GetDownRestFrame() const;
  // The alpha factor the hover picture is drawn with now.
  float Alpha() const { return ColorMatrix.m[3][3]; }

  bool FMDown = false;
  win::TTimer FTM;
  SkinImagePtr FImgB, FImgF;
  Gdiplus::ColorMatrix ColorMatrix{};
  int FFrameIndex = 0;
  int FFrame = 0;
  std::vector<double> FBianArray;
  win::TNotifyEvent FbtClick, FbtEnter, FbtLeave;
  win::TMouseEvent FbtDown, FbtUp;
  win::TNotifyEvent& BTClick = FbtClick;
  Gdiplus::ARGB FBackGroundColor = 0;
  int Direction = 0;
  std::vector<double> DownArray;

  void MouseEnter() override;
  void MouseLeave() override;
  void MouseDown(win::TMouseButton b, win::TShiftState s, int x, int y) override;
  void MouseUp(win::TMouseButton b, win::TShiftState s, int x, int y) override;
  void Click() override;
  void Paint(Gdiplus::Graphics& g) override;
  void FTMTimer();

 private:
  std::unique_ptr<Gdiplus::ImageAttributes> ImageAttributes;
};

// Check box: a 23 x 23 box picture (normal or hot), a tick over it when checked, and a caption
// 5 pixels to its right in "宋体" 12 px.
//
// The box and the tick are drawn at 70 % of their own alpha; the hot box shows while the pointer
// is over the control and no button is held on it. A click (left press and release inside) toggles
// Checked, then raises CBClick with the control as sender; other buttons never toggle. FbtEnter,
// FbtLeave, FbtDown and FbtUp are never raised. fm is accepted and not used.
//
// Repaints: every state change (pointer, press, release, click, writing Text, Hot, MDown or
// TextColor) enables the 35 ms timer FTM, whose tick invalidates the control. Unlike a timer that
// runs for the control's whole life, FTM turns itself off on a tick that finds nothing changed
// since the previous tick (after invalidating once more); the next change starts it again, so a
// change still shows within one tick. Writing Checked invalidates at once without the timer.
// Destruction frees the tick mark, the timer, the normal box, the hot box, then the attributes.
class TACheckBox : public win::TControl {
 public:
  TACheckBox(RECT boundRect, win::TForm* parent, int fm, const std::wstring& imgBResName,
             const std::wstring& imgFResName, const std::wstring& imgCResName);
  ~TACheckBox() override;

  const std::wstring& Text() const { return FText; }
  void SetText(const std::wstring& s);
  bool Checked() const { return FChecked; }
  void SetChecked(bool v);  // repaints; raises no CBClick
  bool Hot() const { return FHot; }
  void SetHot(bool v);
  bool MDown() const { return FMDown; }
  void SetMDown(bool v);
  Gdiplus::ARGB TextColor() const { return FTextColor; }
  void SetTextColor(Gdiplus::ARGB c);
  int FrameIndex() const { return 0; }
  void SetFrameIndex(int) {}
  int Frame() const { return 0; }
  void SetFrame(int) {}
  Gdiplus::ARGB BackGroundColor() const { return 0; }
  void SetBackGroundColor(Gdiplus::ARGB) {}

  bool FMDown = false;
  bool FChecked = false;
  bool FHot = false;
  std::wstring FText;
  win::TTimer FTM;
  SkinImagePtr FImgB, FImgF, FImgC;
  Gdiplus::ColorMatrix ColorMatrix{};
  win::TNotifyEvent FbtClick;
  win::TNotifyEvent& CBClick = FbtClick;
  Gdiplus::ARGB FTextColor = 0xFF666666;
  // Declared like the image button's; the check box never uses or raises them.
  int FFrameIndex = 0;
  int FFrame = 0;
  std::vector<double> FBianArray;
  win::TNotifyEvent FbtEnter, FbtLeave;
  win::TMouseEvent FbtDown, FbtUp;
  Gdiplus::ARGB FBackGroundColor = 0;
  Gdiplus::Rect FDestRect;
  int Direction = 0;
  std::vector<double> DownArray;

  void MouseEnter() override;
  void MouseLeave() override;
  void MouseDown(win::TMouseButton b, win::TShiftState s, int x, int y) override;
  void MouseUp(win::TMouseButton b, win::TShiftState s, int x, int y) override;
  void Click() override;
  void Paint(Gdiplus::Graphics& g) override;
  void FTMTimer();

 private:
  // Enables the timer and notes that a repaint is due.
  void Changed();
  std::unique_ptr<Gdiplus::ImageAttributes> ImageAttributes;
  bool changedSinceTick_ = false;
};

class TRDAGroup;

// Radio button: always draws the empty ring, fades the ring with its dot in when it goes down.
// Selects on a press of any button.
//
// Down changes at once; only the dot picture fades, with the image button's fade table and
// tick rules (35 ms, repaint at once, no pressed sequence). Writing Down true raises every other
// member of the button's group; writing false touches no other member, so a group may have none
// down. Enter and leave set Hot and raise BTEnter/BTLeave without changing the picture. The
// button does not leave its group when destroyed. Frame counts below 2 are taken as 2.
// Destruction frees the timer first, then both pictures and the attributes.
class TRDAButton : public win::TControl {
 public:
  TRDAButton(RECT boundRect, win::TForm* parent, int fm, const std::wstring& imgNResName,
             const std::wstring& imgDResName);
  ~TRDAButton() override;

  // Makes rdg the button's group and lists the button there once (a second call adds nothing).
  void AddToRdAGroup(TRDAGroup* rdg);
  bool Down() const { return FDown; }
  void SetDown(bool v);  // going down raises every other member of the group
  bool Hot() const { return FHot; }
  int FrameIndex() const { return FFrameIndex; }
  void SetFrameIndex(int v) { FFrameIndex = v; }
  int Frame() const { return FFrame; }
  void SetFrame(int n);  // as TAButton::SetFrame
  Gdiplus::ARGB BackGroundColor() const { return FBackGroundColor; }
  void SetBackGroundColor(Gdiplus::ARGB c);
  float Alpha() const { return ColorMatrix.m[3][3]; }

  bool FDown = false;
  bool FHot = false;
  bool FMDown = false;
  win::TTimer FTM;
  SkinImagePtr FImgN, FImgD;
  Gdiplus::ColorMatrix ColorMatrix{};
  int FFrameIndex = 0;
  int FFrame = 0;
  std::vector<double> FBianArray;
  win::TNotifyEvent FbtClick, FbtEnter, FbtLeave;
  win::TMouseEvent FbtDown, FbtUp;
  win::TNotifyEvent& BTClick = FbtClick;
  win::TNotifyEvent& BTEnter = FbtEnter;
  win::TNotifyEvent& BTLeave = FbtLeave;
  win::TMouseEvent& BTDown = FbtDown;
  win::TMouseEvent& BTUp = FbtUp;
  TRDAGroup* FRDAGroup = nullptr;
  Gdiplus::ARGB FBackGroundColor = 0;
  int Direction = 0;

  void MouseEnter() override;
  void MouseLeave() override;
  void MouseDown(win::TMouseButton b, win::TShiftState s, int x, int y) override;
  void MouseUp(win::TMouseButton b, win::TShiftState s, int x, int y) override;
  void Click() override;
  void Paint(Gdiplus::Graphics& g) override;
  void FTMTimer();

 private:
  std::unique_ptr<Gdiplus::ImageAttributes> ImageAttributes;
};

// Lists radio buttons (not owned) and keeps at most one of them down.
class TRDAGroup {
 public:
  std::vector<TRDAButton*> RbAButtonList;
};
