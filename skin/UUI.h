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
  void SetFrame(int n);                           // rebuilds the fade table for n frames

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

class TRDAGroup;

// Radio button: always draws the empty ring, fades the ring with its dot in when it goes down.
// Selects on a press of any button.
class TRDAButton : public win::TControl {
 public:
  TRDAButton(RECT boundRect, win::TForm* parent, int fm, const std::wstring& imgNResName,
             const std::wstring& imgDResName);
  ~TRDAButton() override;

  void AddToRdAGroup(TRDAGroup* rdg);
  bool Down() const { return FDown; }
  void SetDown(bool v);  // going down raises every other member of the group
  bool Hot() const { return FHot; }
  int FrameIndex() const { return FFrameIndex; }
  void SetFrameIndex(int v) { FFrameIndex = v; }
  int Frame() const { return FFrame; }
  void SetFrame(int n);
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
