// The window layer: exceptions never escape a callback, synchronised calls from a worker block
// until the GUI thread ran them, modal forms disable the rest and end on a result.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "TestSupport.h"
#include "win/App.h"
#include "win/Form.h"
#include "win/Thread.h"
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

class Worker : public win::TThread {
 public:
  explicit Worker(bool failInGui) : failInGui_(failInGui) { Start(); }
  int seenOnGui = 0;
  bool rethrown = false;
  DWORD guiThread = 0;
  volatile bool done = false;

 protected:
  void Execute() override {
    try {
      Synchronize([this] {
        guiThread = ::GetCurrentThreadId();
        ++seenOnGui;
        if (failInGui_) throw std::runtime_error("callback failed");
      });
    } catch (...) {
      rethrown = true;
    }
    done = true;
  }

 private:
  bool failInGui_;
};

TEST(WindowLayer, SynchroniseRunsOnTheGuiThreadAndCarriesFailuresBack) {
  for (bool fail : {false, true}) {
    Worker w(fail);
    // Nothing runs until the GUI thread pumps its messages.
    ::Sleep(100);
    EXPECT_EQ(w.seenOnGui, 0);
    ASSERT_TRUE(PumpUntil([&] { return w.done; }, 5000));
    ::WaitForSingleObject(w.Handle(), 5000);
    EXPECT_EQ(w.seenOnGui, 1);
    EXPECT_EQ(w.guiThread, ::GetCurrentThreadId());
    EXPECT_EQ(w.rethrown, fail);
  }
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
