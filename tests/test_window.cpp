// The window layer: exceptions never escape a callback, calls posted from a worker run on the GUI
// thread, hover and press are reset when a control hides or the capture is lost, modal forms
// disable the rest and end on a result.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "base/Handles.h"
#include "win/App.h"
#include "win/Form.h"
#include "win/Timer.h"

using namespace testsupport;

namespace {

struct HookCount {
  HookCount() {
    win::Application().OnException = [this] { ++count; };
  }
  ~HookCount() { win::Application().OnException = nullptr; }
  int count = 0;
};

TEST(WindowLayer, ExceptionsInClicksAndTimersAreSwallowed) {
  HookCount hook;
  win::TForm form;
  form.CreateWindowed(L"t", 200, 100);
  auto* area = new win::TClickArea(&form, 10, 10, 50, 20);
  int clicks = 0;
  area->OnClick = [&](void*) {
    ++clicks;
    throw std::runtime_error("handler failed");
  };
  form.MouseDownAt(win::TMouseButton::mbLeft, 20, 20);
  form.MouseUpAt(win::TMouseButton::mbLeft, 20, 20);
  form.MouseDownAt(win::TMouseButton::mbLeft, 20, 20);
  form.MouseUpAt(win::TMouseButton::mbLeft, 20, 20);
  EXPECT_EQ(clicks, 2);  // still usable after the first failure
  win::TTimer t(10, false);
  t.OnTimer = [] { throw 42; };
  t.Tick();
  EXPECT_EQ(hook.count, 3);
}

TEST(WindowLayer, PostedCallsRunOnTheGuiThreadInOrderAndFailuresGoToTheHook) {
  HookCount hook;
  std::vector<int> order;
  DWORD ranOn = 0;
  std::thread poster([&] {
    win::Application().Post([&] {
      order.push_back(1);
      ranOn = ::GetCurrentThreadId();
    });
    win::Application().Post([] { throw std::runtime_error("posted call failed"); });
    win::Application().Post([&] { order.push_back(2); });
  });
  poster.join();
  EXPECT_TRUE(order.empty()) << "nothing runs until the GUI thread pumps";
  ASSERT_TRUE(PumpUntil([&] { return order.size() == 2; }, 5000));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(ranOn, ::GetCurrentThreadId());
  EXPECT_EQ(hook.count, 1);
}

// Records what the form tells a control.
class Probe : public win::TControl {
 public:
  Probe(win::TForm* f, std::vector<std::string>& log) : win::TControl(f), log_(log) { SetBounds(10, 10, 50, 20); }
  void MouseEnter() override { log_.push_back("enter"); }
  void MouseLeave() override { log_.push_back("leave"); }
  void MouseDown(win::TMouseButton, win::TShiftState, int, int) override { log_.push_back("down"); }
  void MouseUp(win::TMouseButton, win::TShiftState, int, int) override { log_.push_back("up"); }
  void PressCancelled() override { log_.push_back("cancel"); }
  void Hidden() override { log_.push_back("hidden"); }
  void Click() override { log_.push_back("click"); }

 private:
  std::vector<std::string>& log_;
};

TEST(WindowLayer, HidingAHoveredPressedControlRaisesLeaveAndCancelsThePress) {
  win::TForm form;
  form.CreateWindowed(L"t", 200, 100);
  std::vector<std::string> log;
  auto* probe = new Probe(&form, log);
  form.MouseDownAt(win::TMouseButton::mbLeft, 20, 20);
  EXPECT_EQ(::GetCapture(), form.Handle());
  probe->Hide();
  EXPECT_EQ(log, (std::vector<std::string>{"enter", "down", "leave", "cancel", "hidden"}));
  EXPECT_EQ(form.HoveredForTesting(), nullptr);
  EXPECT_NE(::GetCapture(), form.Handle()) << "the capture goes with the press";
  // The release that follows reaches nobody; showing it again starts from rest.
  form.MouseUpAt(win::TMouseButton::mbLeft, 20, 20);
  probe->Show();
  form.MouseMoveAt(20, 20);
  EXPECT_EQ(log.back(), "enter");
  EXPECT_EQ(log.size(), 6u);
}

TEST(WindowLayer, LosingTheCaptureCancelsThePressAndClearsTheHover) {
  win::TForm form, other;
  form.CreateWindowed(L"t", 200, 100);
  other.CreateWindowed(L"o", 100, 50);
  std::vector<std::string> log;
  new Probe(&form, log);
  form.MouseDownAt(win::TMouseButton::mbLeft, 20, 20);
  ASSERT_EQ(::GetCapture(), form.Handle());
  ::SetCapture(other.Handle());  // a message box or a drag elsewhere takes it
  EXPECT_EQ(log, (std::vector<std::string>{"enter", "down", "leave", "cancel"}));
  ::ReleaseCapture();
  form.MouseUpAt(win::TMouseButton::mbLeft, 20, 20);
  EXPECT_EQ(std::count(log.begin(), log.end(), "click"), 0);
}

TEST(WindowLayer, OwnReleaseOfTheCaptureIsNotALoss) {
  win::TForm form;
  form.CreateWindowed(L"t", 200, 100);
  std::vector<std::string> log;
  new Probe(&form, log);
  form.MouseDownAt(win::TMouseButton::mbLeft, 20, 20);
  form.MouseUpAt(win::TMouseButton::mbLeft, 20, 20);
  EXPECT_EQ(log, (std::vector<std::string>{"enter", "down", "click", "up"}));
}

TEST(WindowLayer, ControlDeletedWhilePressedIsForgotten) {
  win::TForm form;
  form.CreateWindowed(L"t", 200, 100);
  std::vector<std::string> log;
  auto* probe = new Probe(&form, log);
  form.MouseDownAt(win::TMouseButton::mbLeft, 20, 20);
  delete probe;
  EXPECT_EQ(form.HoveredForTesting(), nullptr);
  EXPECT_NE(::GetCapture(), form.Handle());
  form.MouseUpAt(win::TMouseButton::mbLeft, 20, 20);  // reaches nobody, touches no freed memory
  EXPECT_EQ(log, (std::vector<std::string>{"enter", "down"}));
}

TEST(WindowLayer, ModalFormDisablesTheOthersUntilItHasAResult) {
  win::TForm main;
  main.CreateWindowed(L"main", 200, 100);
  win::TForm dialog;
  dialog.CreateWindowed(L"dialog", 100, 50);
  bool mainDisabled = false;
  win::TTimer answer(50, true);
  answer.OnTimer = [&] {
    mainDisabled = !::IsWindowEnabled(main.Handle());
    dialog.ModalResult = win::mrYes;
    answer.SetEnabled(false);
  };
  EXPECT_EQ(dialog.ShowModal(), win::mrYes);
  EXPECT_TRUE(mainDisabled);
  EXPECT_TRUE(::IsWindowEnabled(main.Handle()));
  EXPECT_FALSE(dialog.Visible());
}

// The text box's window is made when it is first shown; the text set before is its text then.
// A hidden form asks the window system for nothing while its page is built; showing it paints
// the whole of it, with every change made before.
TEST(WindowLayer, WhatChangesWhileHiddenIsPaintedWhenTheFormShows) {
  struct Counting : win::TControl {
    using TControl::TControl;
    void Paint(win::TCanvas&) override { ++paints; }
    int paints = 0;
  };
  win::TForm form;
  form.CreateWindowed(L"t", 200, 100);
  auto* control = new Counting(&form);
  control->SetBounds(10, 10, 50, 20);
  control->SetVisible(true);
  RECT update{};
  EXPECT_FALSE(::GetUpdateRect(form.Handle(), &update, FALSE));
  form.Show();
  ASSERT_TRUE(::GetUpdateRect(form.Handle(), &update, FALSE));
  EXPECT_EQ(update.left, 0);
  EXPECT_EQ(update.top, 0);
  EXPECT_EQ(update.right, 200);
  EXPECT_EQ(update.bottom, 100);
  ::UpdateWindow(form.Handle());
  EXPECT_EQ(control->paints, 1);
  control->SetBounds(20, 20, 50, 20);  // shown: invalidates as before
  EXPECT_TRUE(::GetUpdateRect(form.Handle(), &update, FALSE));
  form.Hide();
}

TEST(WindowLayer, TextBoxKeepsItsTextUntilItsWindowIsMade) {
  win::TForm form;
  form.CreateWindowed(L"t", 200, 100);
  win::TEdit edit(&form, 10, 10, 150, 17);
  edit.SetText(L"C:\\Program Files\\Zarvi\\");
  EXPECT_FALSE(edit.Visible());
  EXPECT_EQ(edit.Text(), L"C:\\Program Files\\Zarvi\\");
  edit.Show();
  EXPECT_TRUE(edit.Visible());
  ASSERT_NE(edit.Handle(), nullptr);
  EXPECT_EQ(::GetParent(edit.Handle()), form.Handle());
  wchar_t text[64] = {};
  ::GetWindowTextW(edit.Handle(), text, 64);
  EXPECT_STREQ(text, L"C:\\Program Files\\Zarvi\\");
  ::SetWindowTextW(edit.Handle(), L"D:\\typed");  // as the user types
  EXPECT_EQ(edit.Text(), L"D:\\typed");
  edit.Hide();
  EXPECT_FALSE(edit.Visible());
  EXPECT_EQ(edit.Text(), L"D:\\typed");
}

// ------------------------------------------------------------------ keyboard

// A form of one plain colour that counts its close queries (and refuses them).
class KeyForm : public win::TForm {
 public:
  KeyForm() { CreateWindowed(L"keys", 320, 200); }
  int closeQueries = 0;

 protected:
  bool FormCloseQuery() override {
    ++closeQueries;
    return false;
  }
  void FormPaint(win::TCanvas& c) override {
    base::UniqueBrush ground(::CreateSolidBrush(RGB(0xF0, 0xF4, 0xFA)));
    const RECT all = ToPixels({0, 0, ClientWidth(), ClientHeight()});
    ::FillRect(c.Dc(), &all, ground.get());
  }
};

// A key as the system delivers it to the window that has the keyboard focus.
void Key(HWND h, UINT vk, bool repeated = false) { ::SendMessageW(h, WM_KEYDOWN, vk, repeated ? 0x40000001 : 1); }

void HoldShift(bool down) {
  BYTE keys[256] = {};
  ::GetKeyboardState(keys);
  keys[VK_SHIFT] = down ? 0x80 : 0;
  ::SetKeyboardState(keys);
}

// Click areas with names, counting their clicks.
struct Areas {
  win::TClickArea* Add(win::TForm& form, const char* name, RECT r) {
    auto* a = new win::TClickArea(&form, r.left, r.top, r.right - r.left, r.bottom - r.top);
    a->SetAccessibleName(std::wstring(name, name + strlen(name)));
    a->OnClick = [this, name](void*) { clicks.push_back(name); };
    return a;
  }
  std::vector<std::string> clicks;
};

std::string NameOf(const win::TControl* c) { return c ? Narrow(c->AccessibleName()) : "(none)"; }

TEST(Keyboard, TabFollowsTheRowsSkipsWhatDoesNotActAndHandsTheTextBoxItsFocus) {
  KeyForm form;
  form.Show();
  ::SetFocus(form.Handle());
  Areas areas;
  areas.Add(form, "right", {300, 10, 315, 30});
  areas.Add(form, "left", {20, 14, 60, 34});  // lower, but in the same row
  auto* heading = new win::TDescribedArea(&form, win::TAccessibleRole::StaticText);
  heading->SetBounds(20, 50, 100, 20);
  areas.Add(form, "hidden", {150, 90, 190, 110})->Hide();
  win::TEdit box(&form, 20, 90, 100, 17);
  box.SetAccessibleName(L"box");
  box.Show();
  areas.Add(form, "besideBox", {200, 92, 230, 112});
  areas.Add(form, "bottom", {20, 150, 60, 170});

  std::vector<std::string> order;
  for (win::TControl* c : form.TabOrder()) order.push_back(NameOf(c));
  const std::vector<std::string> want{"left", "right", "box", "besideBox", "bottom"};
  EXPECT_EQ(order, want);

  std::vector<std::string> seen;
  for (int i = 0; i < 6; ++i) {
    Key(form.Handle(), VK_TAB);
    seen.push_back(NameOf(form.FocusedControl()));
    if (form.FocusedControl() == &box) {
      EXPECT_EQ(::GetFocus(), box.Handle()) << "the keyboard goes into the box";
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"left", "right", "box", "besideBox", "bottom", "left"}));
  HoldShift(true);
  Key(form.Handle(), VK_TAB);
  EXPECT_EQ(NameOf(form.FocusedControl()), "bottom") << "back, round the start";
  Key(form.Handle(), VK_TAB);
  Key(form.Handle(), VK_TAB);
  HoldShift(false);
  ASSERT_EQ(form.FocusedControl(), &box);
  ASSERT_EQ(::GetFocus(), box.Handle());

  // Typed in the box, Tab goes to the form and on; the keyboard leaves the box.
  ::SendMessageW(box.Handle(), WM_KEYDOWN, VK_TAB, 1);
  EXPECT_EQ(NameOf(form.FocusedControl()), "besideBox");
  EXPECT_EQ(::GetFocus(), form.Handle());
  // A click into the box focuses it for the form too.
  ::SetFocus(box.Handle());
  EXPECT_EQ(form.FocusedControl(), &box);
  EXPECT_TRUE(areas.clicks.empty());
}

TEST(Keyboard, EnterSpaceAndEscapeActAsClicks) {
  KeyForm form;
  form.Show();
  ::SetFocus(form.Handle());
  Areas areas;
  auto* main = areas.Add(form, "main", {20, 20, 60, 40});
  auto* other = areas.Add(form, "other", {80, 20, 120, 40});
  auto* cross = areas.Add(form, "cross", {290, 5, 310, 25});
  win::TEdit box(&form, 20, 90, 100, 17);
  box.Show();
  form.SetDefaultControl(main);
  form.SetCancelControl(cross);

  Key(form.Handle(), VK_SPACE);   // nothing has the focus: nothing to act on
  Key(form.Handle(), VK_RETURN);  // the default
  EXPECT_EQ(areas.clicks, (std::vector<std::string>{"main"}));

  form.SetFocusedControl(other);
  Key(form.Handle(), VK_SPACE);
  Key(form.Handle(), VK_RETURN);
  Key(form.Handle(), VK_RETURN, true);  // held down: once
  Key(form.Handle(), VK_SPACE, true);
  EXPECT_EQ(areas.clicks, (std::vector<std::string>{"main", "other", "other"}));

  // Enter in the text box presses the default; Esc there reaches the form too.
  form.SetFocusedControl(&box);
  ::SendMessageW(box.Handle(), WM_KEYDOWN, VK_RETURN, 1);
  ::SendMessageW(box.Handle(), WM_KEYDOWN, VK_ESCAPE, 1);
  EXPECT_EQ(areas.clicks, (std::vector<std::string>{"main", "other", "other", "main", "cross"}));

  // Without a cancel control that shows, Esc closes as the system's close does; so does Alt+F4.
  cross->Hide();
  Key(form.Handle(), VK_ESCAPE);
  EXPECT_EQ(form.closeQueries, 1);
  ::PostMessageW(form.Handle(), WM_SYSKEYDOWN, VK_F4, 1 | (1 << 29));
  EXPECT_TRUE(PumpUntil([&] { return form.closeQueries == 2; }, 3000));
  EXPECT_EQ(areas.clicks.size(), 5u);
}

TEST(Keyboard, TheFocusMovesOnWhenItsControlHidesAndFollowsThePointer) {
  KeyForm form;
  Areas areas;
  auto* first = areas.Add(form, "first", {20, 20, 60, 40});
  auto* main = areas.Add(form, "main", {80, 20, 120, 40});
  auto* page = areas.Add(form, "page", {20, 80, 60, 100});

  // A page change: the focused control hides, the new page names its default.
  form.SetFocusedControl(page);
  page->Hide();
  EXPECT_EQ(form.FocusedControl(), nullptr);
  form.SetDefaultControl(main);
  EXPECT_EQ(form.FocusedControl(), main);

  // A control that hides on its own: the first of the Tab order once the loop gets to it.
  page->Show();
  form.SetDefaultControl(nullptr);
  form.SetFocusedControl(page);
  page->Hide();
  EXPECT_TRUE(PumpUntil([&] { return form.FocusedControl() == first; }, 3000));

  // A press of the mouse focuses what it presses (the ring stays hidden); deleting it forgets it.
  form.MouseDownAt(win::TMouseButton::mbLeft, 100, 30);
  form.MouseUpAt(win::TMouseButton::mbLeft, 100, 30);
  EXPECT_EQ(form.FocusedControl(), main);
  EXPECT_FALSE(form.FocusCuesShown());
  delete main;
  EXPECT_EQ(form.FocusedControl(), nullptr);
  PumpFor(50);
  EXPECT_EQ(form.DefaultControl(), nullptr);
  EXPECT_EQ(areas.clicks, (std::vector<std::string>{"main"}));
}

// The ring is the only difference a key makes to the picture, and only once a key came.
TEST(Keyboard, TheFocusRingShowsOnlyAfterAKey) {
  KeyForm form;
  Areas areas;
  auto* a = areas.Add(form, "a", {40, 40, 100, 70});
  auto* corner = areas.Add(form, "corner", {0, 0, 30, 20});
  Snapshot before(320, 200), mouse(320, 200), keyed(320, 200);
  form.PaintTo(before.dc());
  form.MouseDownAt(win::TMouseButton::mbLeft, 50, 50);
  form.MouseUpAt(win::TMouseButton::mbLeft, 50, 50);
  ASSERT_EQ(form.FocusedControl(), a);
  form.PaintTo(mouse.dc());
  int changed = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) changed += mouse.Pixel(x, y) != before.Pixel(x, y);
  EXPECT_EQ(changed, 0) << "a mouse user sees no ring";

  Key(form.Handle(), VK_CONTROL);  // any key shows it, and this one does nothing else
  EXPECT_TRUE(form.FocusCuesShown());
  form.PaintTo(keyed.dc());
  const RECT ring{38, 38, 102, 72};  // two pixels outside the control
  auto onRing = [&](int x, int y) {
    const bool side = (x == ring.left || x == ring.right - 1) && y >= ring.top && y < ring.bottom;
    const bool edge = (y == ring.top || y == ring.bottom - 1) && x >= ring.left && x < ring.right;
    return side || edge;
  };
  int ringPixels = 0, elsewhere = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      if (onRing(x, y)) {
        ringPixels += keyed.Pixel(x, y) == 0x1C4692;
      } else {
        elsewhere += keyed.Pixel(x, y) != before.Pixel(x, y);
      }
    }
  EXPECT_EQ(ringPixels, 2 * (64 + 34) - 4) << "a closed 1-pixel line in the skin's blue";
  EXPECT_EQ(elsewhere, 0);

  // At the edge of the window the ring stays inside it.
  form.SetFocusedControl(corner);
  form.PaintTo(keyed.dc());
  EXPECT_EQ(keyed.Pixel(0, 0), 0x1C4692u);
  EXPECT_EQ(keyed.Pixel(31, 21), 0x1C4692u);
  EXPECT_EQ(keyed.Pixel(50, 50), before.Pixel(50, 50)) << "the ring left the control that lost the focus";

  // The system may hide the cues again.
  ::SendMessageW(form.Handle(), WM_UPDATEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
  form.PaintTo(keyed.dc());
  EXPECT_EQ(keyed.Pixel(0, 0), before.Pixel(0, 0));
}

// In high contrast the ring takes the system's highlight colour. (Wine always reports high
// contrast off and cannot switch it on: the seam stands for the setting.)
TEST(Keyboard, HighContrastRingUsesTheHighlightColour) {
  KeyForm form;
  Areas areas;
  form.SetFocusedControl(areas.Add(form, "a", {40, 40, 100, 70}));
  Key(form.Handle(), VK_CONTROL);
  const COLORREF h = ::GetSysColor(COLOR_HIGHLIGHT);
  ASSERT_NE(h, RGB(0x1C, 0x46, 0x92));
  const auto previous = win::SetHighContrastForTesting(true);
  Snapshot shot(320, 200);
  form.PaintTo(shot.dc());
  win::SetHighContrastForTesting(previous);
  EXPECT_EQ(shot.Pixel(38, 38), static_cast<uint32_t>(GetRValue(h) << 16 | GetGValue(h) << 8 | GetBValue(h)));
  form.PaintTo(shot.dc());
  EXPECT_EQ(shot.Pixel(38, 38), 0x1C4692u);
}

TEST(WindowLayer, TimerIntervalChangesWhileRunning) {
  win::TTimer t(1000, true);
  int ticks = 0;
  t.OnTimer = [&] { ++ticks; };
  t.SetInterval(20);
  PumpFor(300);
  EXPECT_GE(ticks, 3);
  t.SetEnabled(false);
  const int seen = ticks;
  PumpFor(100);
  EXPECT_EQ(ticks, seen);
}

}  // namespace
