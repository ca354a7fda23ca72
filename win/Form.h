#pragma once
// Borderless form with double-buffered paint, close query, drag by its surface, and the
// windowless controls it owns and routes the mouse to.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Handles.h"
#include "win/Events.h"

namespace Gdiplus {
class Graphics;
}

namespace win {

class TForm;

// A windowless control: a rectangle of its form that paints itself after the form's background
// and receives the mouse through its form. The form owns it (deletes it with itself); deleting
// it earlier removes it from the form. Hiding a control that the pointer is over raises its
// MouseLeave; hiding or deleting the control that holds a press, or losing the capture, raises
// its PressCancelled: a control never keeps a hover or a press it can no longer see end.
class TControl {
 public:
  explicit TControl(TForm* parent);
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;
  virtual ~TControl();

  TForm* Parent() const { return parent_; }
  void SetBounds(int left, int top, int width, int height);
  RECT BoundsRect() const { return {left_, top_, left_ + width_, top_ + height_}; }
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }

  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }

  HCURSOR Cursor = nullptr;  // null: the arrow
  void SetHandCursor();

  // Marks the control's rectangle for the next paint cycle.
  void Invalidate();
  // Repaints the control's rectangle now (the form's background first).
  void Repaint();

  // Mouse and paint, called by the form. Coordinates are relative to the control.
  virtual void MouseEnter() {}
  virtual void MouseLeave() {}
  virtual void MouseDown(TMouseButton, TShiftState, int, int) {}
  virtual void MouseUp(TMouseButton, TShiftState, int, int) {}
  virtual void Click() {}
  // The press this control got will not be followed by its release: the control was hidden or
  // the window lost the capture. A MouseLeave comes first when the pointer was over it.
  virtual void PressCancelled() {}
  // The control was hidden (after its leave and press were dropped).
  virtual void Hidden() {}
  // g is translated to the control's top-left and clipped to its rectangle; the form's
  // background is already painted under it.
  virtual void Paint(Gdiplus::Graphics&) {}

 private:
  friend class TForm;
  TForm* parent_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = true;
};

// A transparent click area with the hand cursor; draws nothing.
class TClickArea : public TControl {
 public:
  TClickArea(TForm* parent, int left, int top, int width, int height);
  TNotifyEvent OnClick;
  void Click() override { Raise(OnClick, this); }
};

// A single-line text box (a real EDIT child window) without border. The window is made when the
// box is first shown or its handle asked for; until then the box keeps its text itself. Under a
// manifest that asks for the version 6 common controls, the first EDIT loads them, which would
// otherwise hold back the first paint of a form whose box starts hidden.
class TEdit {
 public:
  TEdit(TForm* parent, int left, int top, int width, int height);
  TEdit(const TEdit&) = delete;
  TEdit& operator=(const TEdit&) = delete;
  ~TEdit();
  std::wstring Text() const;
  void SetText(const std::wstring& text);
  bool Visible() const;
  void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // The window, made now if it was not yet.
  HWND Handle() const;

 private:
  HWND parent_;
  RECT bounds_;
  std::wstring text_;  // the text while there is no window
  mutable base::UniqueWindow window_;
  mutable base::UniqueFont font_;
};

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

class TForm {
 public:
  TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;
  virtual ~TForm();

  // Creates the window, hidden, with the given client size, centred on the desktop. An owned
  // window has no taskbar button of its own while its owner is visible.
  void CreateWindowed(const std::wstring& caption, int clientWidth, int clientHeight, HWND owner = nullptr);
  HWND Handle() const { return hwnd_; }

  int ClientWidth() const { return clientW_; }
  int ClientHeight() const { return clientH_; }
  void SetClientSize(int w, int h);
  void CenterOnDesktop();

  void Show();
  void Hide();
  bool Visible() const;
  void SetCaption(const std::wstring& s);
  std::wstring Caption() const;

  // Window alpha (layered window); blending off shows the window opaque.
  void SetAlphaBlend(bool on);
  bool AlphaBlend() const { return alphaBlend_; }
  void SetAlphaBlendValue(BYTE v);
  BYTE AlphaBlendValue() const { return alpha_; }

  void Invalidate();
  void InvalidateRect(const RECT& r);
  void Update();  // paints pending areas now

  // Runs the close query; when it allows, OnClose, then the window is destroyed. For the main
  // form the application then ends its loop.
  void Close();

  // Modal use: shows the form, disables the other top-level windows of the thread and runs a
  // message loop until ModalResult is set (or the application ends). Returns ModalResult.
  int ShowModal();
  int ModalResult = 0;

  // Paints the form into an off-screen DC of the client size, then its controls, and copies the
  // result. Exposed so tests can read pixels of a complete paint.
  void PaintTo(HDC dc);

  const std::vector<TControl*>& Controls() const { return controls_; }
  TControl* ControlAt(int x, int y) const;
  TControl* HoveredForTesting() const { return hover_; }

  // Routing of a mouse event at client coordinates, as the window procedure does it. Tests use
  // these to drive controls exactly as a real pointer would.
  void MouseMoveAt(int x, int y);
  void MouseLeaveWindow();
  void MouseDownAt(TMouseButton b, int x, int y, bool dblclick = false);
  void MouseUpAt(TMouseButton b, int x, int y);
  // Another window took the capture (a message box, a drag elsewhere): the press is cancelled
  // and the hover cleared, each with its event.
  void OnCaptureLost();

 protected:
  virtual void FormPaint(HDC) {}
  virtual bool FormCloseQuery() { return true; }
  virtual void FormClose() {}
  // The form's own surface (no control under the pointer) was pressed.
  virtual void FormMouseDown(TMouseButton, int, int);
  virtual LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l);
  LRESULT DefaultHandling(UINT msg, WPARAM w, LPARAM l);

 private:
  friend class TControl;
  static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
  void AddControl(TControl* c);
  void RemoveControl(TControl* c);
  void OnWmPaint();
  void SetHover(TControl* c);
  // Drops the press (raising PressCancelled) and releases the capture.
  void CancelPress();
  // Forgets a control that hides (leave raised) or goes away (nothing raised).
  void Forget(TControl* c, bool goingAway);
  void ReleaseOwnCapture();

  HWND hwnd_ = nullptr;
  int clientW_ = 0, clientH_ = 0;
  bool alphaBlend_ = false;
  BYTE alpha_ = 255;
  bool inModal_ = false;
  bool destroying_ = false;
  std::vector<TControl*> controls_;
  TControl* hover_ = nullptr;
  TControl* pressed_ = nullptr;
  TMouseButton pressedButton_ = TMouseButton::mbLeft;
  bool pressedNoClick_ = false;
  bool tracking_ = false;
  bool releasingCapture_ = false;  // our own ReleaseCapture, which is not a capture lost
  // A drag of the window with the right or middle button, which the system's move loop (it
  // follows the left button only) cannot carry.
  bool dragging_ = false;
  POINT dragFrom_{};
  RECT dragWindow_{};
  // The off-screen bitmap of the client area, kept from paint to paint.
  struct BackBuffer;
  std::unique_ptr<BackBuffer> back_;
};

}  // namespace win
