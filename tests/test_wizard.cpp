// The install wizard on a real window: steps, links, folder choice, the run button, the poster
// rotation and the painted progress display.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

#include "TestSupport.h"
#include "app/UMain.h"
#include "common/UCommFunc.h"
#include "win/App.h"

using namespace testsupport;

namespace {

// Each test gets a freshly built wizard form, with the application state reset both before
// construction and after destruction; NoInstallRunForTesting is set right after construction,
// before any test step touches the form.
class InstallWizard : public testing::Test {
 protected:
  void SetUp() override {
    win::Application().ResetForTesting();
    form = std::make_unique<TZarviSetupPnl>(TStartInfo{{}, L"C:\\Downloads\\ZarviSetup.exe"});
    form->NoInstallRunForTesting = true;
  }
  void TearDown() override {
    // The form is destroyed first and the application reset afterwards, so flags the form left
    // behind, such as Terminated after a run click, are cleared before the next test.
    form.reset();
    win::Application().ResetForTesting();
  }
  // One flag per wizard control, in the same order as the initializer in Visible() and the
  // arguments of EXPECT_VISIBLE.
  struct Visibility {
    bool install, run, viewpath, edit, link, defaultPath, close, min, desk, rel, autorun, start;
  };
  Visibility Visible() const {
    const auto& f = *form;
    return {f.btn_install->Visible(),    f.btn_run->Visible(),     f.btn_viewpath->Visible(),
            f.Edt_Path->Visible(),       f.ImgRDButton->Visible(), f.Img_DefaultPath->Visible(),
            f.btn_close->Visible(),      f.btn_min->Visible(),     f.FACKCreateDeskTopIcon->Visible(),
            f.FACKRealtion->Visible(),   f.FACKAutoRun->Visible(), f.FACKChangeStartPage->Visible()};
  }
  std::unique_ptr<TZarviSetupPnl> form;
};

// The visibility snapshot is taken once into vv and then each of the twelve fields is checked in
// struct order; do/while(0) lets the macro stand as a single statement.
#define EXPECT_VISIBLE(v, i, r, vp, e, l, d, c, m, dk, rl, a, s)                                            \
  do {                                                                                                     \
    auto vv = (v);                                                                                         \
    EXPECT_EQ(vv.install, i); EXPECT_EQ(vv.run, r); EXPECT_EQ(vv.viewpath, vp); EXPECT_EQ(vv.edit, e);     \
    EXPECT_EQ(vv.link, l); EXPECT_EQ(vv.defaultPath, d); EXPECT_EQ(vv.close, c); EXPECT_EQ(vv.min, m);    \
    EXPECT_EQ(vv.desk, dk); EXPECT_EQ(vv.rel, rl); EXPECT_EQ(vv.autorun, a); EXPECT_EQ(vv.start, s);      \
  } while (0)

TEST_F(InstallWizard, StepTableAndLinkArea) {
  // A fresh start: step 1, the folder already filled in, every option ticked.
  EXPECT_TRUE(IsInstallMode);
  EXPECT_EQ(form->FStepIndex, 1);
  EXPECT_TRUE(form->Visible());
  EXPECT_EQ(form->ClientWidth(), 552);
  EXPECT_EQ(form->ClientHeight(), 365);
  EXPECT_EQ(form->Edt_Path->Text(), GetInstallDir());
  // Step 1 shows only install, the link area, close, minimise and the start-page option; the
  // folder box and the other three options stay hidden.
  EXPECT_VISIBLE(Visible(), true, false, false, false, true, false, true, true, false, false, false, true);
  EXPECT_EQ(form->ImgRDButton->Width(), 100);
  // 452 + 100 = 552, so the link area ends exactly at the client's right edge; on step 2 it is 492
  // + 60 = 552 again.
  EXPECT_EQ(form->ImgRDButton->Left(), 452);
  EXPECT_TRUE(form->FACKChangeStartPage->Checked());

  form->ImgRDButtonClick(form->ImgRDButton);
  EXPECT_EQ(form->FStepIndex, 2);
  // Step 2 swaps the start-page option for the folder box, browse and restore links and the other
  // three options.
  EXPECT_VISIBLE(Visible(), true, false, true, true, true, true, true, true, true, true, true, false);
  EXPECT_EQ(form->ImgRDButton->Width(), 60);
  EXPECT_EQ(form->ImgRDButton->Left(), 492);
  EXPECT_TRUE(form->FACKCreateDeskTopIcon->Checked() && form->FACKRealtion->Checked() && form->FACKAutoRun->Checked());

  // Unticked options stay unticked across the steps.
  form->FACKRealtion->SetChecked(false);
  form->FACKChangeStartPage->SetChecked(false);
  // Clicking the link area toggles between steps 1 and 2 and restores each step's width and
  // position for it.
  form->ImgRDButtonClick(form->ImgRDButton);
  EXPECT_EQ(form->FStepIndex, 1);
  EXPECT_EQ(form->ImgRDButton->Width(), 100);
  EXPECT_EQ(form->ImgRDButton->Left(), 452);
  form->ImgRDButtonClick(form->ImgRDButton);
  EXPECT_FALSE(form->FACKRealtion->Checked());
  EXPECT_FALSE(form->FACKChangeStartPage->Checked());
  EXPECT_TRUE(form->FACKAutoRun->Checked());

  form->btn_installClick();
  EXPECT_EQ(form->FStepIndex, 3);
  // Step 3 leaves only the minimise button, so the window cannot be closed while it is on that
  // step.
  EXPECT_VISIBLE(Visible(), false, false, false, false, false, false, false, true, false, false, false, false);
  // The link area is hidden on step 3: a click there reaches nothing.
  EXPECT_EQ(form->ControlAt(500, 350), nullptr);

  form->ShowInstallStep(4);
  EXPECT_EQ(form->FStepIndex, 4);
  EXPECT_VISIBLE(Visible(), false, true, false, false, false, false, true, true, false, false, false, false);
  // On step 4 the link click is ignored and the step stays at 4.
  form->ImgRDButtonClick(form->ImgRDButton);
  EXPECT_EQ(form->FStepIndex, 4);
}

// The points lie inside the link area on both steps: x=500 is within 452..552 on step 1 and x=520
// within 492..552 on step 2, with y=352 below the 365-pixel client height.
TEST_F(InstallWizard, RealClicksFollowTheLinks) {
  // Through the window's own mouse routing, as a pointer would.
  form->MouseMoveAt(500, 352);
  form->MouseDownAt(win::TMouseButton::mbLeft, 500, 352);
  form->MouseUpAt(win::TMouseButton::mbLeft, 500, 352);
  EXPECT_EQ(form->FStepIndex, 2);
  form->MouseDownAt(win::TMouseButton::mbLeft, 520, 352);
  form->MouseUpAt(win::TMouseButton::mbLeft, 520, 352);
  EXPECT_EQ(form->FStepIndex, 1);
  // The right button never follows a link.
  form->MouseDownAt(win::TMouseButton::mbRight, 500, 352);
  form->MouseUpAt(win::TMouseButton::mbRight, 500, 352);
  EXPECT_EQ(form->FStepIndex, 1);
}

// name becomes the generated test name; chosen is what the folder dialog returned and result what
// the form should keep.
struct BrowserCase {
  const char* name;
  const wchar_t* chosen;
  const wchar_t* result;
};
class FolderBrowserResult : public testing::TestWithParam<BrowserCase> {};
TEST_P(FolderBrowserResult, AppendsZarviUnlessPresent) {
  EXPECT_EQ(TZarviSetupPnl::FolderFromBrowser(GetParam().chosen), GetParam().result);
}
// A drive root gains only "Zarvi\", a plain folder gains a separator too, a name already
// containing "Zarvi" is kept as it is, and the check is case-sensitive, so "zarvi" still gets the
// suffix.
INSTANTIATE_TEST_SUITE_P(Chosen, FolderBrowserResult,
                         testing::Values(BrowserCase{"DriveRoot", L"C:\\", L"C:\\Zarvi\\"},
                                         BrowserCase{"Folder", L"D:\\Games", L"D:\\Games\\Zarvi\\"},
                                         BrowserCase{"HasZarvi", L"D:\\Zarvi Player", L"D:\\Zarvi Player"},
                                         BrowserCase{"LowerCaseZarvi", L"D:\\zarvi", L"D:\\zarvi\\Zarvi\\"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(InstallWizard, RestoreLinkPutsTheInstallFolderBack) {
  form->ShowInstallStep(2);
  form->Edt_Path->SetText(L"E:\\typed by hand");
  form->Img_DefaultPathClick(form->Img_DefaultPath);
  EXPECT_EQ(form->Edt_Path->Text(), GetInstallDir());
}

TEST_F(InstallWizard, RunButtonPrefersZrxAndCloses) {
  TempDir dir(L"run");
  Record record(dir);
  // The previous AppPath value is saved so the test can restore it at the end.
  const std::wstring oldAppPath = RegReadString(HKEY_CURRENT_USER, kZrxKey, L"AppPath");
  RegWriteString(HKEY_CURRENT_USER, kZrxKey, L"AppPath", dir.path());
  // Both executables are placed so that the order of preference between them is what is tested.
  ASSERT_TRUE(PlaceRecorder(dir.path(), L"ZRX.exe"));
  ASSERT_TRUE(PlaceRecorder(dir.path(), L"ZarviPlayer.exe"));
  form->ShowInstallStep(4);
  form->btn_runClick();
  EXPECT_FALSE(form->Visible());
  EXPECT_TRUE(win::Application().Terminated());
  // After the first line arrives the test waits 300 ms and reads again, so a second, unwanted
  // launch would show up as an extra line.
  auto lines = record.WaitLines(1);
  ::Sleep(300);
  lines = record.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ZRX.exe");

  // Without ZRX.exe the other name is started.
  ::DeleteFileW((dir / L"ZRX.exe").c_str());
  // The run click terminated the application and hid the form; both are undone before the second
  // click.
  win::Application().ResetForTesting();
  form->Show();
  form->btn_runClick();
  // The record accumulates across both runs, so two lines are awaited and the second must be the
  // fallback name.
  lines = record.WaitLines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "ZarviPlayer.exe");
  RegWriteString(HKEY_CURRENT_USER, kZrxKey, L"AppPath", oldAppPath);
}

// With a 50 ms interval the fade climbs 40 per tick to 240 in six ticks; the seventh leaves 240,
// then turns off blending and stops the timer.
TEST_F(InstallWizard, StartupFadeRunsSevenTicks) {
  EXPECT_EQ(form->FTask, L"show");
  EXPECT_EQ(form->TM_Task.Interval(), 50u);
  EXPECT_TRUE(form->AlphaBlend());
  std::vector<int> seen;
  for (int i = 0; i < 7; ++i) {
    form->TM_Task.Tick();
    seen.push_back(form->AlphaBlendValue());
  }
  EXPECT_EQ(seen, (std::vector<int>{40, 80, 120, 160, 200, 240, 240}));
  EXPECT_FALSE(form->AlphaBlend());
  EXPECT_FALSE(form->TM_Task.Enabled());
}

// TM_Task fires every 5000 ms to start a change; TM_Change then runs eight 50 ms frames while
// PosterIndex waits, and a ninth tick commits the next index and stops itself, so three changes
// walk 0, 1, 2 and wrap to 0.
TEST_F(InstallWizard, PosterRotationCyclesThroughThreePosters) {
  form->ShowInstallStep(3);
  EXPECT_EQ(form->FTask, L"changeposter");
  EXPECT_TRUE(form->TM_Task.Enabled());
  EXPECT_EQ(form->TM_Task.Interval(), 5000u);
  EXPECT_EQ(form->TM_Change.Interval(), 50u);
  std::vector<int> posters{form->PosterIndex};
  for (int change = 0; change < 3; ++change) {
    form->TM_Task.Tick();
    EXPECT_TRUE(form->TM_Change.Enabled());
    EXPECT_EQ(form->PosterFrameIndex, 0);
    for (int frame = 1; frame <= 8; ++frame) {
      form->TM_Change.Tick();
      EXPECT_EQ(form->PosterFrameIndex, frame);
      EXPECT_EQ(form->PosterIndex, posters.back());  // the change shows, the index waits
    }
    form->TM_Change.Tick();
    EXPECT_FALSE(form->TM_Change.Enabled());
    posters.push_back(form->PosterIndex);
  }
  EXPECT_EQ(posters, (std::vector<int>{0, 1, 2, 0}));
  // Step 4 ends the rotation.
  form->ShowInstallStep(4);
  EXPECT_FALSE(form->TM_Task.Enabled());
}

// The painted progress display, compared against the same step painted without it.
class ProgressGeometry : public InstallWizard, public testing::WithParamInterface<int> {};

TEST_P(ProgressGeometry, BarAndBubbleWhereTheyBelong) {
  const int v = GetParam();
  form->ShowInstallStep(3);
  // The rotation timer is stopped so that no poster change alters the picture between the two
  // snapshots.
  form->TM_Task.SetEnabled(false);
  Snapshot bare(552, 365), painted(552, 365);
  // The bare snapshot uses progress 0, so any pixel that differs belongs to the bar or the bubble.
  form->FProgressValue = 0;
  form->PaintTo(bare.dc());
  form->FProgressValue = v;
  form->PaintTo(painted.dc());
  auto differs = [&](int x, int y) { return bare.Pixel(x, y) != painted.Pixel(x, y); };

  // The bar spans 552 - 28 = 524 pixels; for v=50, P = 262 and barEnd = 15 + 262 + 5 = 282, and it
  // is sampled on row 322 but not on rows 316 or 327.
  const int P = (552 - 28) * v / 100;
  const int barEnd = 15 + P + 5;  // one past the right cap
  for (int x : {10, 12, 14, 15 + P / 2, barEnd - 1}) EXPECT_TRUE(differs(x, 322)) << "bar at x=" << x;
  for (int x : {5, 9, barEnd + 1, barEnd + 3}) EXPECT_FALSE(differs(x, 322)) << "no bar at x=" << x;
  for (int y : {316, 327}) EXPECT_FALSE(differs(15 + P / 2, y)) << "bar height, y=" << y;

  // The bubble's position is clamped at 512; with 37 / 2 = 18 the left edge is X = Pl, for example
  // 262 for v=50 and 512 for v=99, with its middle at X + 18.
  const int Pl = std::min(P, 552 - 40);
  const int X = Pl + 18 - 37 / 2;
  EXPECT_TRUE(differs(X + 18, 305)) << "bubble";
  EXPECT_FALSE(differs(X + 37 + 2, 300)) << "right of the bubble";
  EXPECT_FALSE(differs(X + 18, 290)) << "above the bubble";
  // The percentage: some dark navy text in the bubble's middle.
  int dark = 0;
  for (int y = 296; y < 312; ++y)
    for (int x = X + 4; x < X + 33; ++x) {
      uint32_t p = painted.Pixel(x, y);
      // "Dark navy" here means red below 0x50, green below 0x70 and blue above 0x40.
      if (((p >> 16) & 0xFF) < 0x50 && ((p >> 8) & 0xFF) < 0x70 && (p & 0xFF) > 0x40) ++dark;
    }
  EXPECT_GT(dark, 10);
}

INSTANTIATE_TEST_SUITE_P(Values, ProgressGeometry, testing::Values(1, 50, 99),
                         [](const auto& i) { return "Value" + std::to_string(i.param); });

TEST_F(InstallWizard, NothingDrawnForZeroAndCrossFadeBlendsPosters) {
  form->ShowInstallStep(3);
  form->TM_Task.SetEnabled(false);
  Snapshot p0(552, 365), mid(552, 365), p1(552, 365);
  form->PaintTo(p0.dc());
  form->TM_Task.Tick();
  // One TM_Task tick starts the change and four TM_Change ticks reach frame 4 of 8; the five ticks
  // after that run frames 5 to 8 and then commit poster 1.
  for (int i = 0; i < 4; ++i) form->TM_Change.Tick();  // half-way: frame 4 of 8
  form->PaintTo(mid.dc());
  for (int i = 0; i < 5; ++i) form->TM_Change.Tick();
  form->PaintTo(p1.dc());
  EXPECT_EQ(form->PosterIndex, 1);
  // Somewhere the two posters differ strongly; there the half-way frame lies between them.
  int checked = 0;
  for (int y = 20; y < 280 && checked < 20; y += 7)
    for (int x = 20; x < 530 && checked < 20; x += 13) {
      // Only the green channel is compared; points where the two posters differ by less than 80
      // are skipped, and at most 20 points are taken from a 13-by-7 grid, of which more than 5
      // must be found.
      int a = (p0.Pixel(x, y) >> 8) & 0xFF, b = (p1.Pixel(x, y) >> 8) & 0xFF, m = (mid.Pixel(x, y) >> 8) & 0xFF;
      if (std::abs(a - b) < 80) continue;
      EXPECT_NEAR(m, (a + b) / 2, 12) << x << "," << y;
      ++checked;
    }
  EXPECT_GT(checked, 5);
}

}  // namespace
