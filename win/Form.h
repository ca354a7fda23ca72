#pragma once
// Borderless form with double-buffered paint, close query, drag by its surface, and the
// windowless controls it owns and routes the mouse and the keyboard to.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Handles.h"
#include "win/Canvas.h"
#include "win/Events.h"

struct IAccessible;

namespace win {

class TForm;
class TControl;

// Controls in the order they are seen: rows from top to bottom, each from left to right. A
// control joins the row of the one before it when its vertical middle lies within that one's
// height.
std::vector<TControl*> InVisualOrder(std::vector<TControl*> controls);

// Test seam: stands for the system's high-contrast setting (SPI_GETHIGHCONTRAST), which Wine
// always reports off; nullopt reads the system. Returns the previous value.
std::optional<bool> SetHighContrastForTesting(std::optional<bool> on);

// What a control is to the keyboard and to screen readers (the roles of Microsoft Active
// Accessibility). None: a part of the picture that nobody is told about.
enum class TAccessibleRole { None, PushButton, CheckBox, RadioButton, Link, Text, ProgressBar, StaticText };

// A windowless control: a rectangle of its form that paints itself after the form's background
// and receives the mouse and the keyboard through its form. The form owns it (deletes it with
// itself); deleting it earlier removes it from the form. Hiding a control that the pointer is
// over raises its MouseLeave; hiding or deleting the control that holds a press, or losing the
// capture, raises its PressCancelled: a control never keeps a hover or a press it can no longer
// see end. Hiding the control that has the focus moves the focus on (see TForm).
//
// Its bounds, and every coordinate it is given, are in 96-dpi units of its form's client area
// (see TForm).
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
  // The canvas has its origin at the control's top-left and is clipped to its rectangle; the
  // form's background is already painted under it.
  virtual void Paint(TCanvas&) {}
  // The form's scale changed (the control's bounds stay as they are in 96-dpi units).
  virtual void ScaleChanged() {}

  // ---- keyboard and screen readers
  // The control's number within its form, given in the order controls are made and never
  // reused: screen readers name the control by it.
  int Id() const { return id_; }
  virtual TAccessibleRole Role() const { return TAccessibleRole::None; }
  // What a screen reader calls the control: its caption, or for a picture the text painted on it.
  virtual std::wstring AccessibleName() const { return name_; }
  void SetAccessibleName(const std::wstring& name) { name_ = name; }
  // The value a screen reader reads (a progress bar's percentage, a text box's text); empty: none.
  virtual std::wstring AccessibleValue() const { return {}; }
  virtual bool Checked() const { return false; }
  // Whether the control can have the focus: when it acts (a button, a check box, a radio button,
  // a link, a text box).
  bool Focusable() const;
  // Whether Tab stops at the control while it shows: by default when it can have the focus.
  virtual bool TabStop() const { return Focusable(); }
  // What Enter and Space on the focused control do, and a screen reader's default action: a
  // click.
  virtual void Activate() { Click(); }
  // A key pressed while the control has the focus, before the form looks at it; true when the
  // control used it.
  virtual bool KeyDown(UINT /*key*/) { return false; }
  // The child window the control is, for those that are one; the keyboard focus goes there.
  virtual HWND Window() const { return nullptr; }
  // Whether the pointer reaches the control (ControlAt finds it).
  bool TakesMouse() const { return takesMouse_; }

 protected:
  // A control the pointer passes through: described to screen readers, or a child window that
  // takes the mouse itself. ownedByForm false: its maker deletes it, before the form.
  TControl(TForm* parent, bool visible, bool takesMouse, bool ownedByForm);
  // The control was shown.
  virtual void Shown() {}

 private:
  friend class TForm;
  TForm* parent_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = true;
  bool takesMouse_ = true;
  bool ownedByForm_ = true;
  int id_ = 0;
  std::wstring name_;
};

// A transparent click area with the hand cursor; draws nothing. A link to the keyboard and to
// screen readers.
class TClickArea : public TControl {
 public:
  TClickArea(TForm* parent, int left, int top, int width, int height);
  TNotifyEvent OnClick;
  void Click() override { Raise(OnClick, this); }
  TAccessibleRole Role() const override { return TAccessibleRole::Link; }
};

// A part of the form's picture that screen readers are told about and nothing else: a page's
// heading (TAccessibleRole::StaticText), a progress bar the page paints (TAccessibleRole::ProgressBar). It draws
// nothing, the pointer passes through it and Tab never stops there.
class TDescribedArea : public TControl {
 public:
  TDescribedArea(TForm* parent, TAccessibleRole role);
  TAccessibleRole Role() const override { return role_; }
  std::wstring AccessibleValue() const override { return value_; }
  // A changed value is announced to screen readers (EVENT_OBJECT_VALUECHANGE).
  void SetValue(const std::wstring& value);

 private:
  TAccessibleRole role_;
  std::wstring value_;
};

// A single-line text box (a real EDIT child window) without border. The window is made when the
// box is first shown or its handle asked for; until then the box keeps its text itself. Under a
// manifest that asks for the version 6 common controls, the first EDIT loads them, which would
// otherwise hold back the first paint of a form whose box starts hidden.
//
// A control of its form for the focus and screen readers (TAccessibleRole::Text, its text as value) that
// starts hidden; the pointer reaches the window, never the form. Tab, Enter and Esc typed in the
// box go to the form. Its maker owns it and deletes it before the form.
class TEdit : public TControl {
 public:
  TEdit(TForm* parent, int left, int top, int width, int height);
  ~TEdit() override;
  std::wstring Text() const;
  void SetText(const std::wstring& text);
  // The window, made now if it was not yet.
  HWND Handle() const;

  TAccessibleRole Role() const override { return TAccessibleRole::Text; }
  std::wstring AccessibleValue() const override { return Text(); }
  HWND Window() const override { return window_.get(); }
  // Enter in the box presses the form's default control instead.
  void Activate() override {}

 private:
  static LRESULT CALLBACK BoxProc(HWND, UINT, WPARAM, LPARAM);
  void Shown() override;
  void Hidden() override;
  void ScaleChanged() override;

  HWND parentWindow_;
  std::wstring text_;  // the text while there is no window
  mutable WNDPROC boxProc_ = nullptr;
  mutable base::UniqueWindow window_;
  mutable base::UniqueFont font_;
};

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// Keyboard: the form keeps one focused control (or none). Tab and Shift+Tab move the focus over
// the visible controls whose TabStop() holds, in the order they are seen (rows from top to
// bottom, each from left to right), round at the ends. Enter acts on the focused control, or
// with none (or a text box) presses the default control; Space acts on the focused control;
// Esc, Alt+F4 and the system's close (SC_CLOSE) press the cancel control when it shows;
// otherwise Esc closes the form as WM_CLOSE does, and the others go on to WM_CLOSE. A press of
// the mouse on a control that can have the focus focuses it too.
//
// The focus ring (1 pixel, the skin's blue, or the system's highlight colour in high contrast,
// 2 pixels outside the control) shows only once a key reached the form (or the system clears
// UISF_HIDEFOCUS): a form used with the mouse alone paints exactly as without it.
//
// Screen readers: WM_GETOBJECT for the client area answers with an accessible object of the
// form's own (win/Accessible.h) whose children are the controls with a role.
//
// Display scale: the form's sizes, its controls' bounds and the coordinates of its mouse
// functions are in 96-dpi units. The window is Dpi() / 96 times as large in pixels, and the
// paint, the mouse, the cursor, the focus ring and the screen readers' locations are converted
// here. The form takes its dots per inch from the monitor it is made on (the system's on Windows
// 7 and 8); WM_DPICHANGED (the window moved to a monitor of another scale) takes the new one and
// the rectangle the system suggests.
class TForm {
 public:
  TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;
  virtual ~TForm();

  // Creates the window, hidden, with the given client size, centred on the desktop, with the
  // program's icon (the icon resource 1) unless iconLater: then SetProgramIcon() gives it. An
  // owned window has no taskbar button of its own while its owner is visible.
  void CreateWindowed(const std::wstring& caption, int clientWidth, int clientHeight, HWND owner = nullptr,
                      bool iconLater = false);
  // Gives the window the program's icon, large and small, at the sizes of its scale.
  void SetProgramIcon();
  HWND Handle() const { return hwnd_; }

  // Dots per inch of the window's monitor: 96 at 100 %, 144 at 150 %.
  int Dpi() const { return dpi_; }
  // A rectangle of the client area in 96-dpi units in pixels, and a pixel of it in 96-dpi units.
  RECT ToPixels(const RECT& r) const { return ScaledRect(r, dpi_); }
  POINT ToUnits(POINT p) const { return {Unscaled(p.x, dpi_), Unscaled(p.y, dpi_)}; }

  // The client size in 96-dpi units.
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

  // Paints the form into dc, a surface of the client size in pixels, then its controls. Exposed
  // so tests can read pixels of a complete paint.
  void PaintTo(HDC dc);

  const std::vector<TControl*>& Controls() const { return controls_; }
  // The visible control under a point that the pointer reaches (the last made on top).
  TControl* ControlAt(int x, int y) const;
  TControl* HoveredForTesting() const { return hover_; }

  // ---- keyboard
  TControl* FocusedControl() const { return focused_; }
  // Focuses c (null: nothing) when it shows; the keyboard focus follows to its window or the
  // form's, provided this form holds it. Raises EVENT_OBJECT_FOCUS for a windowless control.
  void SetFocusedControl(TControl* c);
  // The visible controls Tab stops at, in Tab order.
  std::vector<TControl*> TabOrder() const;
  // What Enter presses when no control has the focus; null: nothing.
  TControl* DefaultControl() const { return default_; }
  // Names the default control of what the form shows now (a new page). A focus that went with
  // a hidden control moves to it when it shows, otherwise to the first control of the Tab order;
  // a focus that moved on so and was not moved since goes on to the next page's default.
  void SetDefaultControl(TControl* c);
  TControl* CancelControl() const { return cancel_; }
  void SetCancelControl(TControl* c) { cancel_ = c; }
  // Whether the focus ring shows: after the first key, until the system sets UISF_HIDEFOCUS.
  bool FocusCuesShown() const { return focusCues_; }
  // A key as the window procedure gets it (WM_KEYDOWN, WM_SYSKEYDOWN); true when used.
  bool KeyDownAt(UINT key, bool repeated);

  // ---- screen readers
  // The name of the form's client area: the heading of what it shows. A change is announced.
  const std::wstring& AccessibleName() const { return accName_; }
  void SetAccessibleName(const std::wstring& name);
  const std::wstring& AccessibleDescription() const { return accDescription_; }
  void SetAccessibleDescription(const std::wstring& text) { accDescription_ = text; }
  // A dialog (ROLE_SYSTEM_DIALOG) rather than a plain client area.
  bool AccessibleDialog() const { return accDialog_; }
  void SetAccessibleDialog(bool v) { accDialog_ = v; }
  // Announces that c's value changed.
  void AccessibleValueChanged(TControl* c);
  // The control with that Id(), or null.
  TControl* ControlById(int id) const;
  // Activates the control (see TControl::Activate) once the message loop gets to it, if it
  // still shows then: a screen reader's default action never runs inside its call.
  void ActivateLater(TControl* c);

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
  virtual void FormPaint(TCanvas&) {}
  virtual bool FormCloseQuery() { return true; }
  virtual void FormClose() {}
  // The form's own surface (no control under the pointer) was pressed.
  virtual void FormMouseDown(TMouseButton, int, int);
  virtual LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l);
  LRESULT DefaultHandling(UINT msg, WPARAM w, LPARAM l);

 private:
  friend class TControl;
  friend class TEdit;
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
  // A child window of a control took the keyboard focus.
  void ChildFocused(TControl* c);
  void ShowFocusCues(bool show);
  void InvalidateRing(const TControl* c);
  void DrawFocusRing(HDC dc);
  // Moves the focus that went with a hidden control (see SetDefaultControl).
  void RestoreFocus();
  void ActivateControl(TControl* c);
  // Whether the keyboard focus is on the form or one of its child windows.
  bool HoldsKeyboardFocus() const;

  // The window's scale changed to dpi; its new place and size in pixels.
  void OnDpiChanged(int dpi, const RECT& suggested);
  int PixelWidth() const { return Scaled(clientW_, dpi_); }
  int PixelHeight() const { return Scaled(clientH_, dpi_); }

  HWND hwnd_ = nullptr;
  int dpi_ = kBaseDpi;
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
  int lastId_ = 0;
  TControl* focused_ = nullptr;
  TControl* default_ = nullptr;
  TControl* cancel_ = nullptr;
  bool focusCues_ = false;
  bool refocus_ = false;  // the focused control hid: the focus moves on
  bool movedOn_ = false;  // the focus is where it moved on to by itself, not where it was put
  std::wstring accName_, accDescription_;
  bool accDialog_ = false;
  IAccessible* accessible_ = nullptr;  // one reference held; made on the first WM_GETOBJECT
};

}  // namespace win
