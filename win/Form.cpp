#include "win/Form.h"

// GDI+ needs the COM declarations first.
#include <objidl.h>

#include <gdiplus.h>
#include <windowsx.h>

#include <algorithm>

#include "base/Com.h"
#include "base/Handles.h"
#include "win/Accessible.h"
#include "win/App.h"

namespace win {

namespace {
// The skin's blue, which the focus ring is drawn in unless high contrast asks otherwise.
constexpr COLORREF kRingColour = RGB(0x1C, 0x46, 0x92);
constexpr int kRingGap = 2;  // pixels between a control and its ring
// A screen reader's default action, carried through the message loop (wParam: the control's id).
constexpr UINT WM_ACTIVATE_LATER = WM_APP + 0x31;
// The focused control hid: the focus moves on once the page is complete.
constexpr UINT WM_RESTORE_FOCUS = WM_APP + 0x32;

bool Acts(TAccessibleRole r) {
  return r == TAccessibleRole::PushButton || r == TAccessibleRole::CheckBox || r == TAccessibleRole::RadioButton ||
         r == TAccessibleRole::Link || r == TAccessibleRole::Text;
}

int TwiceTheMiddle(const TControl* c) { return c->Top() * 2 + c->Height(); }
bool Higher(const TControl* a, const TControl* b) { return TwiceTheMiddle(a) < TwiceTheMiddle(b); }
bool LeftOf(const TControl* a, const TControl* b) { return a->Left() < b->Left(); }

// A stable insertion sort of [from, to): a form has a few dozen controls at most, and the
// library's stable sort costs kilobytes.
void SortStable(std::vector<TControl*>& v, size_t from, size_t to, bool (*less)(const TControl*, const TControl*)) {
  for (size_t i = from + 1; i < to; ++i)
    for (size_t j = i; j > from && less(v[j], v[j - 1]); --j) std::swap(v[j], v[j - 1]);
}
}  // namespace

std::vector<TControl*> InVisualOrder(std::vector<TControl*> controls) {
  SortStable(controls, 0, controls.size(), Higher);
  size_t rowStart = 0;
  for (size_t i = 1; i <= controls.size(); ++i) {
    if (i < controls.size()) {
      const TControl* above = controls[i - 1];
      if (TwiceTheMiddle(controls[i]) < (above->Top() + above->Height()) * 2) continue;  // the same row
    }
    SortStable(controls, rowStart, i, LeftOf);
    rowStart = i;
  }
  return controls;
}

// ---------------------------------------------------------------- TControl

TControl::TControl(TForm* parent) : TControl(parent, true, true, true) {}

TControl::TControl(TForm* parent, bool visible, bool takesMouse, bool ownedByForm)
    : parent_(parent), visible_(visible), takesMouse_(takesMouse), ownedByForm_(ownedByForm) {
  if (parent_) parent_->AddControl(this);
}

TControl::~TControl() {
  if (parent_) {
    Invalidate();
    parent_->Forget(this, true);
    parent_->RemoveControl(this);
  }
}

bool TControl::Focusable() const { return Acts(Role()); }

void TControl::SetBounds(int left, int top, int width, int height) {
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  if (visible_) Invalidate();
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  if (visible_) Invalidate();
}

void TControl::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  Invalidate();
  if (v) {
    Shown();
    return;
  }
  if (parent_) parent_->Forget(this, false);
  Hidden();
}

void TControl::SetHandCursor() {
  // A shared system cursor: loaded once (each load costs a look-up under Wine).
  static const HCURSOR hand = ::LoadCursorW(nullptr, IDC_HAND);
  Cursor = hand;
}

void TControl::Invalidate() {
  if (parent_) parent_->InvalidateRect(BoundsRect());
}

void TControl::Repaint() {
  if (!parent_) return;
  Invalidate();
  parent_->Update();
}

TClickArea::TClickArea(TForm* parent, int left, int top, int width, int height) : TControl(parent) {
  SetBounds(left, top, width, height);
  SetHandCursor();
}

TDescribedArea::TDescribedArea(TForm* parent, TAccessibleRole role)
    : TControl(parent, true, false, true), role_(role) {}

void TDescribedArea::SetValue(const std::wstring& value) {
  if (value == value_) return;
  value_ = value;
  if (Parent()) Parent()->AccessibleValueChanged(this);
}

// ---------------------------------------------------------------- TEdit

TEdit::TEdit(TForm* parent, int left, int top, int width, int height)
    : TControl(parent, false, false, false), parentWindow_(parent ? parent->Handle() : nullptr) {
  SetBounds(left, top, width, height);
}

HWND TEdit::Handle() const {
  if (window_ || !parentWindow_) return window_.get();
  window_.reset(::CreateWindowExW(0, L"EDIT", text_.c_str(), WS_CHILD | ES_AUTOHSCROLL | ES_LEFT, 0, 0, 0, 0,
                                  parentWindow_, nullptr, ::GetModuleHandleW(nullptr), nullptr));
  if (!window_) return nullptr;
  const_cast<TEdit*>(this)->ScaleChanged();
  // The box's own procedure runs behind ours, which hands the form its keys.
  ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  boxProc_ = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(window_.get(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TEdit::BoxProc)));
  return window_.get();
}

// The window goes before the font it uses.
TEdit::~TEdit() { window_.reset(); }

void TEdit::ScaleChanged() {
  if (!window_ || !Parent()) return;
  const RECT r = Parent()->ToPixels(BoundsRect());
  ::SetWindowPos(window_.get(), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  // 11 pixels at 100 %, in proportion at any other scale.
  base::UniqueFont font(::CreateFontW(-Scaled(11, Parent()->Dpi()), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET,
                                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                                      L"MS Sans Serif"));
  ::SendMessageW(window_.get(), WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
  font_ = std::move(font);
}

LRESULT CALLBACK TEdit::BoxProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  auto* self = reinterpret_cast<TEdit*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
  if (!self || !self->boxProc_) return ::DefWindowProcW(h, msg, w, l);
  switch (msg) {
    case WM_KEYDOWN:
      // Tab, Enter and Esc belong to the form, as in a dialog.
      if (w == VK_TAB || w == VK_RETURN || w == VK_ESCAPE) {
        if (self->parentWindow_) ::SendMessageW(self->parentWindow_, WM_KEYDOWN, w, l);
        return 0;
      }
      break;
    case WM_CHAR:
      if (w == L'\t' || w == L'\r' || w == L'\n' || w == 0x1B) return 0;  // no beep, no character
      break;
    case WM_SETFOCUS:
      if (self->Parent()) Guarded([&] { self->Parent()->ChildFocused(self); });
      break;
    default:
      break;
  }
  return ::CallWindowProcW(self->boxProc_, h, msg, w, l);
}

void TEdit::Shown() {
  if (Handle()) ::ShowWindow(window_.get(), SW_SHOWNA);
}

void TEdit::Hidden() {
  if (window_) ::ShowWindow(window_.get(), SW_HIDE);
}

std::wstring TEdit::Text() const {
  if (!window_) return text_;
  HWND h = window_.get();
  int n = ::GetWindowTextLengthW(h);
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  n = ::GetWindowTextW(h, s.data(), n + 1);
  s.resize(static_cast<size_t>(std::max(n, 0)));
  return s;
}

void TEdit::SetText(const std::wstring& text) {
  if (window_)
    ::SetWindowTextW(window_.get(), text.c_str());
  else
    text_ = text;
}

// ---------------------------------------------------------------- TForm

namespace {
constexpr wchar_t kFormClass[] = L"ZarviForm";

void RegisterFormClass(WNDPROC proc) {
  static bool done = false;
  if (done) return;
  WNDCLASSEXW wc{sizeof(wc)};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  // No class icon: each window gets it (see TForm::SetProgramIcon).
  wc.lpszClassName = kFormClass;
  done = ::RegisterClassExW(&wc) != 0;
}

bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// The dots per inch of the window's monitor (Windows 10 1607 and later; Wine), else the
// system's, which is what Windows 7 and 8 give every window.
int WindowDpi(HWND h) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow && h)
    if (const UINT dpi = getDpiForWindow(h)) return static_cast<int>(dpi);
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kBaseDpi;
}
}  // namespace

// The off-screen bitmap every paint composes the client area in; made again when the size
// changes. Making a bitmap of the window's size costs more than a whole paint under Wine.
struct TForm::BackBuffer {
  base::UniqueDC dc;
  base::UniqueBitmap bitmap;
  HGDIOBJ old = nullptr;
  int w = 0, h = 0;
  ~BackBuffer() {
    if (dc && old) ::SelectObject(dc.get(), old);
  }
};

TForm::TForm() = default;

TForm::~TForm() {
  destroying_ = true;
  if (accessible_) {
    DetachAccessibleClient(accessible_);
    accessible_ = nullptr;
  }
  focused_ = default_ = cancel_ = nullptr;
  // Controls unregister themselves; delete from a copy.
  auto copy = controls_;
  for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
    (*it)->parent_ = nullptr;
    if ((*it)->ownedByForm_) delete *it;
  }
  controls_.clear();
  if (hwnd_) {
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
  }
  if (Application().MainForm() == this) Application().SetMainForm(nullptr);
}

void TForm::CreateWindowed(const std::wstring& caption, int clientWidth, int clientHeight, HWND owner, bool iconLater) {
  RegisterFormClass(WndProc);
  clientW_ = clientWidth;
  clientH_ = clientHeight;
  const bool ownButton = !owner || !::IsWindowVisible(owner);
  hwnd_ = ::CreateWindowExW(ownButton ? WS_EX_APPWINDOW : 0, kFormClass, caption.c_str(),
                            WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, clientWidth, clientHeight,
                            owner, nullptr, ::GetModuleHandleW(nullptr), this);
  // Made on the primary monitor, where it is centred: its scale is that monitor's.
  dpi_ = WindowDpi(hwnd_);
  if (!iconLater) SetProgramIcon();
  CenterOnDesktop();
}

void TForm::SetProgramIcon() {
  if (!hwnd_) return;
  // 32 and 16 pixels at 100 % (40 and 20 at 125 %, 48 and 24 at 150 %), each loaded once and kept
  // for the program's life: LR_SHARED would hand back the first size loaded for any other.
  struct Loaded {
    int size;
    LPARAM icon;
  };
  static std::vector<Loaded> loaded;
  const auto load = [](int size) {
    for (const Loaded& l : loaded)
      if (l.size == size) return l.icon;
    const auto icon = reinterpret_cast<LPARAM>(
        ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
    if (icon) loaded.push_back({size, icon});
    return icon;
  };
  ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, load(Scaled(32, dpi_)));
  ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, load(Scaled(16, dpi_)));
}

void TForm::SetClientSize(int w, int h) {
  clientW_ = w;
  clientH_ = h;
  if (hwnd_)
    ::SetWindowPos(hwnd_, nullptr, 0, 0, PixelWidth(), PixelHeight(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::CenterOnDesktop() {
  if (!hwnd_) return;
  RECT wa{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &wa, 0);
  const int w = PixelWidth(), h = PixelHeight();
  ::SetWindowPos(hwnd_, nullptr, wa.left + (wa.right - wa.left - w) / 2, wa.top + (wa.bottom - wa.top - h) / 2, w, h,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::Show() {
  if (!hwnd_) return;
  ::ShowWindow(hwnd_, SW_SHOW);
  ::SetForegroundWindow(hwnd_);
}

void TForm::Hide() {
  if (hwnd_) ::ShowWindow(hwnd_, SW_HIDE);
}

bool TForm::Visible() const { return hwnd_ && ::IsWindowVisible(hwnd_); }

void TForm::SetCaption(const std::wstring& s) {
  if (hwnd_) ::SetWindowTextW(hwnd_, s.c_str());
}

std::wstring TForm::Caption() const {
  if (!hwnd_) return {};
  wchar_t buf[256] = {};
  ::GetWindowTextW(hwnd_, buf, 256);
  return buf;
}

void TForm::SetAlphaBlend(bool on) {
  alphaBlend_ = on;
  if (!hwnd_) return;
  LONG ex = ::GetWindowLongW(hwnd_, GWL_EXSTYLE);
  if (on) {
    ::SetWindowLongW(hwnd_, GWL_EXSTYLE, ex | WS_EX_LAYERED);
    ::SetLayeredWindowAttributes(hwnd_, 0, alpha_, LWA_ALPHA);
  } else if (ex & WS_EX_LAYERED) {
    ::SetWindowLongW(hwnd_, GWL_EXSTYLE, ex & ~WS_EX_LAYERED);
    ::RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN);
  }
}

void TForm::SetAlphaBlendValue(BYTE v) {
  alpha_ = v;
  if (hwnd_ && alphaBlend_) ::SetLayeredWindowAttributes(hwnd_, 0, alpha_, LWA_ALPHA);
}

void TForm::Invalidate() {
  if (hwnd_) ::InvalidateRect(hwnd_, nullptr, FALSE);
}

void TForm::InvalidateRect(const RECT& r) {
  // A hidden window is painted whole when it shows: building the page before that costs no
  // round trips to the window system.
  if (!hwnd_ || destroying_ || !::IsWindowVisible(hwnd_)) return;
  RECT px = ToPixels(r);
  // Between two scales' roundings a pixel may belong to either neighbour.
  if (dpi_ != kBaseDpi) ::InflateRect(&px, 1, 1);
  ::InvalidateRect(hwnd_, &px, FALSE);
}

void TForm::Update() {
  if (hwnd_) ::UpdateWindow(hwnd_);
}

void TForm::Close() {
  if (!hwnd_) return;
  bool can = true;
  Guarded([&] { can = FormCloseQuery(); });
  if (!can) return;
  Guarded([&] { FormClose(); });
  if (inModal_) {
    if (ModalResult == mrNone) ModalResult = mrCancel;
    return;
  }
  Hide();
  if (Application().MainForm() == this) Application().Terminate();
}

int TForm::ShowModal() {
  ModalResult = mrNone;
  inModal_ = true;
  struct Disabler {
    HWND self;
    std::vector<HWND> disabled;
    static BOOL CALLBACK Proc(HWND h, LPARAM p) {
      auto* d = reinterpret_cast<Disabler*>(p);
      if (h != d->self && ::IsWindowEnabled(h)) {
        ::EnableWindow(h, FALSE);
        d->disabled.push_back(h);
      }
      return TRUE;
    }
  } dis{hwnd_, {}};
  // The other windows of this thread take no input while the form is shown.
  ::EnumThreadWindows(::GetCurrentThreadId(), &Disabler::Proc, reinterpret_cast<LPARAM>(&dis));
  CenterOnDesktop();
  Show();
  MSG msg;
  while (ModalResult == mrNone) {
    BOOL r = ::GetMessageW(&msg, nullptr, 0, 0);
    if (r <= 0) {
      // Keep the quit for the outer loop.
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      if (ModalResult == mrNone) ModalResult = mrCancel;
      break;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  for (HWND h : dis.disabled) ::EnableWindow(h, TRUE);
  Hide();
  inModal_ = false;
  return ModalResult;
}

void TForm::AddControl(TControl* c) {
  c->id_ = ++lastId_;
  controls_.push_back(c);
}

void TForm::RemoveControl(TControl* c) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), c), controls_.end());
  if (hover_ == c) hover_ = nullptr;
  if (pressed_ == c) pressed_ = nullptr;
  if (default_ == c) default_ = nullptr;
  if (cancel_ == c) cancel_ = nullptr;
}

TControl* TForm::ControlAt(int x, int y) const {
  // Later controls lie on top.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it)
    if ((*it)->visible_ && (*it)->takesMouse_ && Inside((*it)->BoundsRect(), x, y)) return *it;
  return nullptr;
}

TControl* TForm::ControlById(int id) const {
  for (TControl* c : controls_)
    if (c->id_ == id) return c;
  return nullptr;
}

void TForm::SetHover(TControl* c) {
  if (c == hover_) return;
  TControl* old = hover_;
  hover_ = c;
  if (old) Guarded([&] { old->MouseLeave(); });
  // The leave handler may have removed the control that is now under the pointer.
  if (c && hover_ == c) Guarded([&] { c->MouseEnter(); });
}

void TForm::ReleaseOwnCapture() {
  if (!hwnd_ || ::GetCapture() != hwnd_) return;
  releasingCapture_ = true;
  ::ReleaseCapture();
  releasingCapture_ = false;
}

void TForm::CancelPress() {
  TControl* c = pressed_;
  pressed_ = nullptr;
  ReleaseOwnCapture();
  if (c) Guarded([&] { c->PressCancelled(); });
}

// The leave goes first, so that a pressed control sees it as a leave while pressed.
void TForm::Forget(TControl* c, bool goingAway) {
  if (focused_ == c) {
    InvalidateRing(c);
    focused_ = nullptr;
    // The rest of the page is not there yet: the focus moves on once it is (or once the
    // default control is named, whichever comes first).
    if (!goingAway && !destroying_ && hwnd_) {
      refocus_ = true;
      ::PostMessageW(hwnd_, WM_RESTORE_FOCUS, 0, 0);
    }
  }
  if (hover_ == c) {
    hover_ = nullptr;
    if (!goingAway) Guarded([&] { c->MouseLeave(); });
  }
  if (pressed_ == c) {
    if (goingAway) {
      pressed_ = nullptr;
      ReleaseOwnCapture();
    } else {
      CancelPress();
    }
  }
}

void TForm::MouseMoveAt(int x, int y) { SetHover(ControlAt(x, y)); }

void TForm::MouseLeaveWindow() {
  if (!pressed_) SetHover(nullptr);
}

void TForm::MouseDownAt(TMouseButton b, int x, int y, bool dblclick) {
  TControl* c = ControlAt(x, y);
  if (!c) {
    Guarded([&] { FormMouseDown(b, x, y); });
    return;
  }
  if (c->Focusable()) SetFocusedControl(c);
  SetHover(c);
  pressed_ = c;
  pressedButton_ = b;
  // The second press of a double click raises a press but no click.
  pressedNoClick_ = dblclick;
  if (hwnd_ && ::GetCapture() != hwnd_) ::SetCapture(hwnd_);
  TShiftState s = b == TMouseButton::mbLeft ? ssLeft : b == TMouseButton::mbRight ? ssRight : ssMiddle;
  if (dblclick) s |= ssDouble;
  Guarded([&] { c->MouseDown(b, s, x - c->left_, y - c->top_); });
}

void TForm::MouseUpAt(TMouseButton b, int x, int y) {
  TControl* c = pressed_;
  bool noClick = pressedNoClick_;
  pressed_ = nullptr;
  ReleaseOwnCapture();
  if (!c) return;
  if (b == TMouseButton::mbLeft && pressedButton_ == TMouseButton::mbLeft && !noClick && c->visible_ &&
      Inside(c->BoundsRect(), x, y))
    Guarded([&] { c->Click(); });
  // The click handler may have deleted the control.
  if (std::find(controls_.begin(), controls_.end(), c) == controls_.end()) return;
  Guarded([&] { c->MouseUp(b, 0, x - c->left_, y - c->top_); });
  MouseMoveAt(x, y);
}

void TForm::OnCaptureLost() {
  dragging_ = false;
  SetHover(nullptr);
  TControl* c = pressed_;
  pressed_ = nullptr;
  if (c) Guarded([&] { c->PressCancelled(); });
}

void TForm::FormMouseDown(TMouseButton b, int, int) {
  if (!hwnd_) return;
  if (b == TMouseButton::mbLeft) {
    // The system's own move loop drags the borderless window (SC_MOVE | HTCAPTION).
    ReleaseOwnCapture();
    ::SendMessageW(hwnd_, WM_SYSCOMMAND, 0xF012, 0);
    return;
  }
  // That loop ends as soon as the left button is not down; the other buttons drag here.
  dragging_ = true;
  ::GetCursorPos(&dragFrom_);
  ::GetWindowRect(hwnd_, &dragWindow_);
  ::SetCapture(hwnd_);
}

void TForm::PaintTo(HDC dc) {
  {
    TCanvas canvas(dc, dpi_);
    Guarded([&] { FormPaint(canvas); });
  }
  for (TControl* c : controls_) {
    if (!c->visible_ || c->width_ <= 0 || c->height_ <= 0) continue;
    TCanvas canvas(dc, dpi_, c->left_, c->top_, c->width_, c->height_);
    Guarded([&] { c->Paint(canvas); });
  }
  DrawFocusRing(dc);
}

// ---------------------------------------------------------------- keyboard

namespace {
RECT RingRect(const TControl* c, int w, int h) {
  RECT r = c->BoundsRect();
  ::InflateRect(&r, kRingGap, kRingGap);
  // Kept inside the client area, where a control at its edge would lose it.
  r.left = std::max(r.left, 0L);
  r.top = std::max(r.top, 0L);
  r.right = std::min(r.right, static_cast<LONG>(w));
  r.bottom = std::min(r.bottom, static_cast<LONG>(h));
  return r;
}

std::optional<bool> highContrastForTesting;

bool HighContrast() {
  if (highContrastForTesting) return *highContrastForTesting;
  HIGHCONTRASTW hc{sizeof(hc)};
  return ::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(hc), &hc, 0) && (hc.dwFlags & HCF_HIGHCONTRASTON);
}

COLORREF RingColour() { return HighContrast() ? ::GetSysColor(COLOR_HIGHLIGHT) : kRingColour; }
}  // namespace

std::optional<bool> SetHighContrastForTesting(std::optional<bool> on) {
  std::swap(highContrastForTesting, on);
  return on;
}

void TForm::DrawFocusRing(HDC dc) {
  if (!focusCues_ || !focused_ || !focused_->visible_) return;
  RECT r = ToPixels(RingRect(focused_, clientW_, clientH_));
  base::UniqueBrush brush(::CreateSolidBrush(RingColour()));
  if (!brush) return;
  // One pixel at 100 %, two at 200 %.
  for (int i = 0, n = std::max(1, dpi_ / kBaseDpi); i < n; ++i) {
    ::FrameRect(dc, &r, brush.get());
    ::InflateRect(&r, -1, -1);
  }
}

void TForm::InvalidateRing(const TControl* c) {
  if (!c) return;
  RECT r = c->BoundsRect();
  ::InflateRect(&r, kRingGap + 1, kRingGap + 1);
  InvalidateRect(r);
}

void TForm::OnDpiChanged(int dpi, const RECT& suggested) {
  if (dpi <= 0) return;
  dpi_ = dpi;
  back_.reset();
  ::SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  for (TControl* c : controls_) Guarded([&] { c->ScaleChanged(); });
  SetProgramIcon();
  Invalidate();
}

void TForm::ShowFocusCues(bool show) {
  if (show == focusCues_) return;
  focusCues_ = show;
  InvalidateRing(focused_);
}

bool TForm::HoldsKeyboardFocus() const {
  HWND f = ::GetFocus();
  return hwnd_ && f && (f == hwnd_ || ::IsChild(hwnd_, f));
}

void TForm::SetFocusedControl(TControl* c) {
  if (c && (!c->visible_ || c->parent_ != this)) c = nullptr;
  refocus_ = false;
  movedOn_ = false;
  const bool changed = c != focused_;
  if (changed) {
    InvalidateRing(focused_);
    focused_ = c;
    InvalidateRing(c);
  }
  // After focused_ changed: the form's WM_SETFOCUS hands the keyboard on to the focused control.
  if (HoldsKeyboardFocus()) {
    HWND want = c && c->Window() ? c->Window() : hwnd_;
    if (::GetFocus() != want) ::SetFocus(want);
  }
  if (changed && c && !c->Window() && hwnd_) ::NotifyWinEvent(EVENT_OBJECT_FOCUS, hwnd_, OBJID_CLIENT, c->id_);
}

void TForm::ChildFocused(TControl* c) {
  if (c == focused_ || !c->visible_) return;
  InvalidateRing(focused_);
  focused_ = c;
  refocus_ = false;
  movedOn_ = false;
  InvalidateRing(c);
}

std::vector<TControl*> TForm::TabOrder() const {
  std::vector<TControl*> stops;
  for (TControl* c : controls_)
    if (c->visible_ && c->TabStop()) stops.push_back(c);
  return InVisualOrder(std::move(stops));
}

void TForm::SetDefaultControl(TControl* c) {
  default_ = c;
  // A focus that only moved on by itself goes on to the main button of the next page.
  if (movedOn_ && c && c != focused_ && c->visible_ && c->TabStop()) {
    SetFocusedControl(c);
    movedOn_ = true;
    return;
  }
  if (refocus_) RestoreFocus();
}

void TForm::RestoreFocus() {
  if (!refocus_) return;
  refocus_ = false;
  if (focused_) return;
  TControl* next = default_ && default_->visible_ && default_->TabStop() ? default_ : nullptr;
  if (!next) {
    const auto order = TabOrder();
    if (!order.empty()) next = order.front();
  }
  SetFocusedControl(next);
  movedOn_ = next != nullptr;
}

void TForm::ActivateControl(TControl* c) {
  if (!c || !c->visible_) return;
  Guarded([&] { c->Activate(); });
}

void TForm::ActivateLater(TControl* c) {
  if (c && hwnd_) ::PostMessageW(hwnd_, WM_ACTIVATE_LATER, static_cast<WPARAM>(c->id_), 0);
}

bool TForm::KeyDownAt(UINT key, bool repeated) {
  ShowFocusCues(true);
  TControl* f = focused_ && focused_->visible_ ? focused_ : nullptr;
  bool used = false;
  if (f) Guarded([&] { used = f->KeyDown(key); });
  if (used) return true;
  switch (key) {
    case VK_TAB: {
      const auto order = TabOrder();
      if (order.empty()) return true;
      const bool back = ::GetKeyState(VK_SHIFT) < 0;
      const auto at = std::find(order.begin(), order.end(), f);
      size_t i;
      if (at == order.end())
        i = back ? order.size() - 1 : 0;
      else
        i = (static_cast<size_t>(at - order.begin()) + (back ? order.size() - 1 : 1)) % order.size();
      SetFocusedControl(order[i]);
      return true;
    }
    case VK_RETURN:
      if (!repeated) ActivateControl(f && f->Role() != TAccessibleRole::Text ? f : default_);
      return true;
    case VK_SPACE:
      if (!repeated && f) ActivateControl(f);
      return true;
    case VK_ESCAPE:
      if (repeated) return true;
      if (cancel_ && cancel_->visible_)
        ActivateControl(cancel_);
      else
        Close();
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------- screen readers

void TForm::SetAccessibleName(const std::wstring& name) {
  if (name == accName_) return;
  accName_ = name;
  if (hwnd_) ::NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, hwnd_, OBJID_CLIENT, CHILDID_SELF);
}

void TForm::AccessibleValueChanged(TControl* c) {
  if (hwnd_ && c) ::NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, hwnd_, OBJID_CLIENT, c->id_);
}

void TForm::OnWmPaint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(hwnd_, &ps);
  const int w = std::max(PixelWidth(), 1), h = std::max(PixelHeight(), 1);
  if (!back_ || back_->w != w || back_->h != h) {
    back_.reset();
    auto b = std::make_unique<BackBuffer>();
    b->dc.reset(::CreateCompatibleDC(dc));
    b->bitmap.reset(::CreateCompatibleBitmap(dc, w, h));
    if (b->dc && b->bitmap) {
      b->old = ::SelectObject(b->dc.get(), b->bitmap.get());
      b->w = w;
      b->h = h;
      back_ = std::move(b);
    }
  }
  if (back_) {
    // As black as a new bitmap, whatever the last paint left there.
    ::PatBlt(back_->dc.get(), 0, 0, w, h, BLACKNESS);
    PaintTo(back_->dc.get());
    const RECT& r = ps.rcPaint;
    ::BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, back_->dc.get(), r.left, r.top, SRCCOPY);
  }
  ::EndPaint(hwnd_, &ps);
}

LRESULT TForm::DefaultHandling(UINT msg, WPARAM w, LPARAM l) { return ::DefWindowProcW(hwnd_, msg, w, l); }

LRESULT TForm::HandleMessage(UINT msg, WPARAM w, LPARAM l) {
  // The mouse messages' client coordinates, in 96-dpi units.
  const int x = Unscaled(GET_X_LPARAM(l), dpi_), y = Unscaled(GET_Y_LPARAM(l), dpi_);
  switch (msg) {
    case WM_ERASEBKGND:
      return -1;  // reported as erased; every paint covers the whole area
    case WM_PAINT:
      OnWmPaint();
      return 0;
    case WM_MOUSEMOVE:
      if (dragging_) {
        POINT p;
        ::GetCursorPos(&p);
        ::SetWindowPos(hwnd_, nullptr, dragWindow_.left + p.x - dragFrom_.x, dragWindow_.top + p.y - dragFrom_.y, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      if (!tracking_) {
        TRACKMOUSEEVENT t{sizeof(t), TME_LEAVE, hwnd_, 0};
        tracking_ = ::TrackMouseEvent(&t) != 0;
      }
      MouseMoveAt(x, y);
      return 0;
    case WM_MOUSELEAVE:
      tracking_ = false;
      MouseLeaveWindow();
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      MouseDownAt(TMouseButton::mbLeft, x, y, msg == WM_LBUTTONDBLCLK);
      return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      MouseDownAt(TMouseButton::mbRight, x, y, msg == WM_RBUTTONDBLCLK);
      return 0;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      MouseDownAt(TMouseButton::mbMiddle, x, y, msg == WM_MBUTTONDBLCLK);
      return 0;
    case WM_LBUTTONUP:
      MouseUpAt(TMouseButton::mbLeft, x, y);
      return 0;
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      if (dragging_) {
        dragging_ = false;
        ReleaseOwnCapture();
        return 0;
      }
      MouseUpAt(msg == WM_RBUTTONUP ? TMouseButton::mbRight : TMouseButton::mbMiddle, x, y);
      return 0;
    case WM_CAPTURECHANGED:
      if (reinterpret_cast<HWND>(l) != hwnd_ && !releasingCapture_) OnCaptureLost();
      return 0;
    case WM_SETCURSOR:
      if (LOWORD(l) == HTCLIENT) {
        POINT p;
        ::GetCursorPos(&p);
        ::ScreenToClient(hwnd_, &p);
        p = ToUnits(p);
        TControl* c = ControlAt(p.x, p.y);
        ::SetCursor(c && c->Cursor ? c->Cursor : ::LoadCursorW(nullptr, IDC_ARROW));
        return TRUE;
      }
      break;
    case WM_CLOSE:
      Close();
      return 0;
    case WM_SYSCOMMAND:
      // Alt+F4 and the system's own close do what the close cross does where there is one.
      if ((w & 0xFFF0) == SC_CLOSE && cancel_ && cancel_->visible_) {
        ActivateControl(cancel_);
        return 0;
      }
      break;
    case WM_KEYDOWN:
      if (KeyDownAt(static_cast<UINT>(w), (l & (1L << 30)) != 0)) return 0;
      break;
    case WM_SYSKEYDOWN:
      // A key all the same; Alt+F4 and the other system keys go on to the system (Alt+F4 comes
      // back as SC_CLOSE).
      ShowFocusCues(true);
      break;
    case WM_UPDATEUISTATE:
      if (HIWORD(w) & UISF_HIDEFOCUS) {
        if (LOWORD(w) == UIS_CLEAR) ShowFocusCues(true);
        if (LOWORD(w) == UIS_SET) ShowFocusCues(false);
      }
      break;
    case WM_SETFOCUS:
      // Back from another window: the focus returns to the control that had it.
      if (focused_ && focused_->visible_) {
        if (focused_->Window())
          ::SetFocus(focused_->Window());
        else
          ::NotifyWinEvent(EVENT_OBJECT_FOCUS, hwnd_, OBJID_CLIENT, focused_->id_);
      }
      return 0;
    case WM_DPICHANGED:
      OnDpiChanged(LOWORD(w), *reinterpret_cast<const RECT*>(l));
      return 0;
    case WM_RESTORE_FOCUS:
      RestoreFocus();
      return 0;
    case WM_ACTIVATE_LATER:
      ActivateControl(ControlById(static_cast<int>(w)));
      return 0;
    case WM_GETOBJECT:
      if (static_cast<LONG>(l) == OBJID_CLIENT) {
        base::EnsureCom();  // the answer is a marshalled COM object
        if (!accessible_) accessible_ = CreateAccessibleClient(*this);
        if (const LRESULT r = AnswerGetObject(accessible_, w)) return r;
      }
      break;
    default:
      break;
  }
  return DefaultHandling(msg, w, l);
}

LRESULT CALLBACK TForm::WndProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
    auto* self = static_cast<TForm*>(cs->lpCreateParams);
    self->hwnd_ = h;
    ::SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TForm*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(h, msg, w, l);
  LRESULT r = 0;
  bool handled = false;
  try {
    r = self->HandleMessage(msg, w, l);
    handled = true;
  } catch (...) {
    Application().HandleException();
  }
  if (msg == WM_NCDESTROY) self->hwnd_ = nullptr;
  return handled ? r : ::DefWindowProcW(h, msg, w, l);
}

}  // namespace win
