#pragma once
// The skin's windowless controls: an image button that fades its hover picture, a check box
// with a caption, and radio buttons made exclusive by a group. Each is owned by the form passed
// as parent and paints over the form's background picture.
#include <windows.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "skin/Picture.h"
#include "win/Events.h"
#include "win/Form.h"
#include "win/Timer.h"

// What the three controls share: up to three pictures, a fade over a number of frames driven by
// a timer of 35 ms, and the image attributes that draw a picture at the fade's alpha.
//
// Fade: entry i of the table is i / (frames - 1); each tick moves the frame one step in the
// fade's direction and stops the timer at 0 or at the last frame. Frame counts below 2 are
// taken as 2. A tick runs the control's own OnTick (which repaints).
class TSkinControl : public win::TControl {
 public:
  enum class TPicture { Normal, Hover, Mark };

  ~TSkinControl() override;

  // Replaces one of the pictures (null: none).
  void SetPicture(TPicture which, SkinImagePtr picture);
  const TSkinImage* Picture(TPicture which) const { return pictures_[static_cast<size_t>(which)].get(); }

  int FrameIndex() const { return frame_; }
  void SetFrameIndex(int v) { frame_ = v; }  // the next tick clamps it
  int Frame() const { return lastFrame_; }
  // Rebuilds the fade table for n frames; Frame() then reads n - 1. The frame index is kept.
  void SetFrame(int n);
  const std::vector<double>& FadeTable() const { return fadeTable_; }
  // The alpha the faded picture is drawn with now.
  float Alpha() const { return alpha_; }

  // The fade's timer; tests drive it with Tick().
  win::TTimer& Timer() { return timer_; }

  // Sender: the control. OnClick: a left press and release inside (raised before OnRelease).
  // The image button and the radio button raise all five; the check box raises OnClick only.
  win::TNotifyEvent OnClick, OnEnter, OnLeave;
  win::TMouseEvent OnPress, OnRelease;

 protected:
  // pictures: resource names of the normal, hover and mark pictures; empty names leave them out.
  TSkinControl(RECT bounds, win::TForm* parent, int frames, const std::wstring& normal, const std::wstring& hover,
               const std::wstring& mark);

  // Starts the fade toward the last frame (direction 1) or toward 0 (-1).
  void Fade(int direction);
  int Direction() const { return direction_; }
  // Moves the frame one step; at either end clamps it and stops the timer.
  void StepFade();
  void SetAlpha(double a) { alpha_ = static_cast<float>(a); }
  // Draws the picture stretched over (0, 0, w, h) with its own alpha times a.
  static void DrawFaded(win::TCanvas& c, const TSkinImage* img, int w, int h, float a);
  virtual void OnTick() = 0;

 private:
  std::array<SkinImagePtr, 3> pictures_;
  float alpha_ = 0.0f;
  std::vector<double> fadeTable_;
  int frame_ = 0;
  int lastFrame_ = 0;
  int direction_ = 0;
  win::TTimer timer_;
};

// Push button. At rest it draws its normal picture, if any (the background usually shows its
// normal look); the pointer entering fades the hover picture in, a press dims it in four steps
// (1.0, 0.8, 0.6, 0.4, 0.3 at 45 ms; the interval returns to 35 ms only when that sequence
// completes), leaving fades it out: after a press from the highest frame whose alpha is at most
// 0.3, otherwise from the top frame. Each tick repaints the control at once. Hiding the button
// puts it back at rest at once. To the keyboard and screen readers a push button, named by its
// maker after the text its picture shows.
class TImageButton : public TSkinControl {
 public:
  // bounds: left, top, right, bottom in the parent's client pixels. frames: of the fade.
  TImageButton(RECT bounds, win::TForm* parent, int frames, const std::wstring& normal, const std::wstring& hover);

  win::TAccessibleRole Role() const override { return win::TAccessibleRole::PushButton; }
  bool Pressed() const { return pressed_; }
  // Index of the fade frame a leave after a press starts from.
  int DownRestFrame() const;

 private:
  void MouseEnter() override;
  void MouseLeave() override;
  void MouseDown(win::TMouseButton b, win::TShiftState s, int x, int y) override;
  void MouseUp(win::TMouseButton b, win::TShiftState s, int x, int y) override;
  void PressCancelled() override { pressed_ = false; }
  void Hidden() override;
  void Click() override;
  void Paint(win::TCanvas& c) override;
  void OnTick() override;

  bool pressed_ = false;
};

// Check box: a 23 x 23 box picture (normal, or hover while the pointer is over it and no button
// is held on it), the mark over it when checked, and a caption 5 pixels to its right in "宋体"
// 12 px; box and mark are drawn at 70 % of their own alpha. A left click toggles Checked, then
// raises OnClick; other buttons never toggle. frames is accepted and not used.
//
// Repaints: every change of pointer, press or caption starts the 35 ms timer, whose tick
// invalidates the control; a tick that finds nothing changed since the previous one invalidates
// once more and stops the timer. Writing Checked invalidates at once without the timer.
//
// To the keyboard and screen readers a check box named by its caption (unless named otherwise);
// Enter and Space toggle it as a click does.
class TCheckBox : public TSkinControl {
 public:
  TCheckBox(RECT bounds, win::TForm* parent, int frames, const std::wstring& box, const std::wstring& hotBox,
            const std::wstring& mark);

  const std::wstring& Caption() const { return caption_; }
  void SetCaption(const std::wstring& s);
  Gdiplus::ARGB CaptionColor() const { return captionColor_; }
  void SetCaptionColor(Gdiplus::ARGB c);
  win::TAccessibleRole Role() const override { return win::TAccessibleRole::CheckBox; }
  std::wstring AccessibleName() const override;
  bool Checked() const override { return checked_; }
  void SetChecked(bool v);  // repaints; raises no OnClick
  bool Hot() const { return hot_; }
  bool Pressed() const { return pressed_; }

 private:
  void MouseEnter() override;
  void MouseLeave() override;
  void MouseDown(win::TMouseButton b, win::TShiftState s, int x, int y) override;
  void MouseUp(win::TMouseButton b, win::TShiftState s, int x, int y) override;
  void PressCancelled() override;
  void Click() override;
  void Paint(win::TCanvas& c) override;
  void OnTick() override;
  // Starts the timer and notes that a repaint is due.
  void Changed();

  std::wstring caption_;
  Gdiplus::ARGB captionColor_ = 0xFF666666;
  bool checked_ = false;
  bool hot_ = false;
  bool pressed_ = false;
  bool changedSinceTick_ = false;
};

class TRadioGroup;

// Radio button: always draws the ring (its normal picture) and fades the ring with its dot (the
// mark picture, at its own size) in when it goes down. A press of any button selects it.
//
// Down changes at once; only the dot fades (no pressed sequence). Writing Down true raises every
// other member of the button's group; writing false touches no other member, so a group may
// have none down. Enter and leave set Hot and raise OnEnter/OnLeave without changing the
// picture. A button leaves its group when destroyed.
//
// Keyboard, as Windows radio groups have it: Tab stops only at the member that is down (at every
// member while none is); the arrow keys move the focus to the group's next or previous visible
// member (Right and Down forward, Left and Up back, round at the ends) and select it. Enter and
// Space select the focused button. Selecting raises OnClick.
class TRadioButton : public TSkinControl {
 public:
  TRadioButton(RECT bounds, win::TForm* parent, int frames, const std::wstring& ring, const std::wstring& dot);
  ~TRadioButton() override;

  win::TAccessibleRole Role() const override { return win::TAccessibleRole::RadioButton; }
  bool Checked() const override { return down_; }
  bool TabStop() const override;
  void Activate() override;
  bool KeyDown(UINT key) override;

  // Makes group the button's group and lists the button there once (a second call adds nothing).
  void JoinGroup(TRadioGroup* group);
  TRadioGroup* Group() const { return group_; }
  bool Down() const { return down_; }
  void SetDown(bool v);
  bool Hot() const { return hot_; }

 private:
  void MouseEnter() override;
  void MouseLeave() override;
  void MouseDown(win::TMouseButton b, win::TShiftState s, int x, int y) override;
  void MouseUp(win::TMouseButton b, win::TShiftState s, int x, int y) override;
  void Click() override;
  void Paint(win::TCanvas& c) override;
  void OnTick() override;

  friend class TRadioGroup;
  bool down_ = false;
  bool hot_ = false;
  TRadioGroup* group_ = nullptr;
};

// Lists radio buttons (not owned) and keeps at most one of them down. Either may go first: a
// group that goes lets its buttons know, a button that goes leaves its group.
class TRadioGroup {
 public:
  TRadioGroup() = default;
  TRadioGroup(const TRadioGroup&) = delete;
  TRadioGroup& operator=(const TRadioGroup&) = delete;
  ~TRadioGroup();
  const std::vector<TRadioButton*>& Members() const { return members_; }

 private:
  friend class TRadioButton;
  std::vector<TRadioButton*> members_;
};
