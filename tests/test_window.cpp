// The window layer: exceptions never escape a callback, calls posted from a worker run on the GUI
// thread, hover and press are reset when a control hides or the capture is lost, modal forms
// disable the rest and end on a result.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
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
