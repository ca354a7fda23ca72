// The main window with its wizards, built as the program builds it and driven by clicks: the
// pages, the links, the fade-in, the posters and the painted progress display.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "AppTestSupport.h"
#include "TestSupport.h"
#include "app/InstallView.h"
#include "app/MainWindow.h"
#include "app/Questions.h"
#include "app/Settings.h"
#include "app/Startup.h"
#include "app/UninstallView.h"
#include "common/Files.h"
#include "common/Paths.h"
#include "dialogs/ConfirmDialog.h"
#include "win/App.h"

using namespace testsupport;

namespace {

TSettings TestSettings() {
  return {L"http://127.0.0.1:1/down/setup_new.exe", L"http://127.0.0.1:1/?src=lm&ls=test", L"http://127.0.0.1:1/", ""};
}

POINT Centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

class Window : public testing::Test {
 protected:
  void SetUp() override {
    win::Application().ResetForTesting();
    previousWorkers_ = SetInstallWorkersForTesting(false);
    // A message box would wait for a user that never comes.
    previousError_ = SetInstallErrorForTesting([this] { ++errors; });
    previousCannotRemove_ = SetCannotRemoveForTesting([this] { ++cannotRemove; });
    previousUninstaller_ = SetUninstallWorkerForTesting(false);
  }
  void TearDown() override {
    window.reset();
    SetInstallErrorForTesting(previousError_);
    SetCannotRemoveForTesting(previousCannotRemove_);
    SetUninstallWorkerForTesting(previousUninstaller_);
    SetInstallWorkersForTesting(previousWorkers_);
    SetConfirmAnswerForTesting(0);
    win::Application().ResetForTesting();
  }
  void Open(const std::wstring& programPath, std::vector<std::wstring> args = {}) {
    window = CreateMainWindow({std::move(args), programPath}, TestSettings(), package);
    ASSERT_NE(window, nullptr);
  }
  void Click(POINT p, win::TMouseButton b = win::TMouseButton::mbLeft) {
    window->MouseMoveAt(p.x, p.y);
    window->MouseDownAt(b, p.x, p.y);
    window->MouseUpAt(b, p.x, p.y);
  }
  // A key as the system delivers it to the window that has the keyboard focus.
  void Key(UINT vk) { ::SendMessageW(window->Handle(), WM_KEYDOWN, vk, 1); }
  TInstallView& Install() { return *dynamic_cast<TInstallView*>(window->Wizard()); }
  TUninstallView& Uninstall() { return *dynamic_cast<TUninstallView*>(window->Wizard()); }

  // Every control of the page shows where the page says and answers a click there; every other
  // control is hidden.
  void ExpectPage(TInstallStep step) {
    const TInstallPage& page = InstallPage(step);
    std::vector<bool> listed(static_cast<size_t>(TInstallControl::Count));
    // The close cross of the installing page shows only while the package downloads.
    const bool crossHidden = step == TInstallStep::Installing && !window->Wizard()->InstallFlow()->Downloading();
    for (const auto& p : page.controls) {
      if (crossHidden && p.control == TInstallControl::Close) continue;
      listed[static_cast<size_t>(p.control)] = true;
      if (p.control == TInstallControl::FolderBox) continue;
      const POINT c = Centre(p.bounds);
      EXPECT_EQ(window->ControlAt(c.x, c.y), Install().Control(p.control))
          << "control " << static_cast<int>(p.control) << " on step " << static_cast<int>(step);
    }
    for (size_t i = 0; i < listed.size(); ++i) {
      const auto c = static_cast<TInstallControl>(i);
      const bool visible =
          c == TInstallControl::FolderBox ? Install().FolderBox().Visible() : Install().Control(c)->Visible();
      EXPECT_EQ(visible, listed[i]) << "control " << i << " on step " << static_cast<int>(step);
    }
  }

  ScratchKey key;
  TPlayerPackage package{ScratchRegistry(key)};
  std::unique_ptr<TMainWindow> window;
  // An install the record knows, with the package's uninstaller kept there: this program's path
  // in it.
  std::wstring RecordedInstall() {
    const std::wstring folder = dir / L"Zarvi\\";
    WriteFileText(folder + L"uninstall.exe", "the package's uninstaller");
    EXPECT_TRUE(package.WriteInstallRecord({folder, true, folder + L"uninstall.exe", {L"uninstall.exe"}}));
    return folder + L"unins000.exe";
  }

  int errors = 0, cannotRemove = 0;
  TempDir dir{L"main window"};

 private:
  bool previousWorkers_ = true, previousUninstaller_ = true;
  std::function<void()> previousError_, previousCannotRemove_;
};

TEST_F(Window, InstallPagesFollowTheLinksAndTheButtons) {
  Open(L"C:\\Downloads\\ZarviSetup.exe");
  EXPECT_TRUE(window->Visible());
  EXPECT_EQ(window->ClientWidth(), 552);
  EXPECT_EQ(window->ClientHeight(), 365);
  EXPECT_EQ(window->Caption(), L"澜星影音安装程序");
  EXPECT_EQ(Install().FolderBox().Text(), package.InstallDir());
  TInstallFlow& flow = *window->Wizard()->InstallFlow();
  ExpectPage(TInstallStep::Welcome);
  EXPECT_EQ(Install().Control(TInstallControl::Link)->Width(), 100);

  Click({500, 352});  // custom install
  EXPECT_EQ(flow.Step(), TInstallStep::Custom);
  ExpectPage(TInstallStep::Custom);
  EXPECT_EQ(Install().Control(TInstallControl::Link)->Width(), 60);
  Click({60, 306});  // the desktop icon option off
  EXPECT_FALSE(flow.Options().desktopIcon);
  Click({520, 352});  // back
  EXPECT_EQ(flow.Step(), TInstallStep::Welcome);
  Click({500, 352}, win::TMouseButton::mbRight);  // the right button never follows a link
  EXPECT_EQ(flow.Step(), TInstallStep::Welcome);
  Click({500, 352});
  EXPECT_FALSE(flow.Options().desktopIcon) << "unticked options stay unticked across the pages";

  // What the package leaves in the folder typed.
  Install().FolderBox().SetText(dir / L"player\\");
  WriteFileText(dir / L"player\\ZarviPlayer.exe", "the player");
  Click({276, 232});  // install
  EXPECT_EQ(flow.Step(), TInstallStep::Installing);
  ExpectPage(TInstallStep::Installing);
  EXPECT_EQ(window->ControlAt(500, 350), nullptr);
  flow.PackageEnded({TOutcome::Ok, 0});
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(flow.Step(), TInstallStep::Finished);
  ExpectPage(TInstallStep::Finished);
}

TEST_F(Window, TheRestoreLinkPutsTheInstallFolderBack) {
  Open(L"C:\\Downloads\\ZarviSetup.exe");
  Click({500, 352});
  Install().FolderBox().SetText(L"E:\\typed by hand");
  Click({410, 160});
  EXPECT_EQ(Install().FolderBox().Text(), package.InstallDir());
}

struct BrowserCase {
  const char* name;
  const wchar_t* chosen;
  const wchar_t* result;
};
class FolderBrowserResult : public testing::TestWithParam<BrowserCase> {};
TEST_P(FolderBrowserResult, AppendsZarviUnlessPresent) {
  EXPECT_EQ(FolderFromBrowser(GetParam().chosen), GetParam().result);
}
INSTANTIATE_TEST_SUITE_P(Chosen, FolderBrowserResult,
                         testing::Values(BrowserCase{"DriveRoot", L"C:\\", L"C:\\Zarvi\\"},
                                         BrowserCase{"Folder", L"D:\\Games", L"D:\\Games\\Zarvi\\"},
                                         BrowserCase{"HasZarvi", L"D:\\Zarvi Player", L"D:\\Zarvi Player"},
                                         BrowserCase{"LowerCaseZarvi", L"D:\\zarvi", L"D:\\zarvi\\Zarvi\\"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Window, FadeInRunsSevenTicksAndAnyPageChangeEndsIt) {
  Open(L"C:\\Downloads\\ZarviSetup.exe");
  EXPECT_TRUE(window->AlphaBlend());
  EXPECT_EQ(window->FadeTimer().Interval(), 50u);
  std::vector<int> seen;
  for (int i = 0; i < 7; ++i) {
    window->FadeTimer().Tick();
    seen.push_back(window->AlphaBlendValue());
  }
  EXPECT_EQ(seen, (std::vector<int>{40, 80, 120, 160, 200, 240, 240}));
  EXPECT_FALSE(window->AlphaBlend());
  EXPECT_FALSE(window->FadeTimer().Enabled());

  // A click within the first 350 ms: the window is opaque at once, not left half see-through.
  window.reset();
  Open(L"C:\\Downloads\\ZarviSetup.exe");
  window->FadeTimer().Tick();
  window->FadeTimer().Tick();
  Click({500, 352});
  EXPECT_FALSE(window->AlphaBlend());
  EXPECT_FALSE(::GetWindowLongW(window->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_FALSE(window->FadeTimer().Enabled());
}

TEST_F(Window, PostersCycleWhileInstallingAndStopAfterwards) {
  Open(L"C:\\Downloads\\ZarviSetup.exe");
  TPosterRotation& posters = Install().Posters();
  EXPECT_FALSE(posters.ChangeTimer().Enabled());
  Click({276, 232});
  EXPECT_TRUE(posters.ChangeTimer().Enabled());
  EXPECT_EQ(posters.ChangeTimer().Interval(), 5000u);
  EXPECT_EQ(posters.FrameTimer().Interval(), 50u);
  std::vector<int> seen{posters.Index()};
  for (int change = 0; change < 3; ++change) {
    posters.ChangeTimer().Tick();
    EXPECT_TRUE(posters.Changing());
    for (int frame = 1; frame <= TPosterRotation::kFrames; ++frame) {
      posters.FrameTimer().Tick();
      EXPECT_EQ(posters.Frame(), frame);
      EXPECT_EQ(posters.Index(), seen.back()) << "the change shows, the index waits";
    }
    posters.FrameTimer().Tick();
    EXPECT_FALSE(posters.Changing());
    seen.push_back(posters.Index());
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 0}));
  window->Wizard()->InstallFlow()->PackageEnded({TOutcome::Ok, 0});
  EXPECT_FALSE(posters.ChangeTimer().Enabled());
}

// The page shows again when the package starts: a change under way goes on from its frame.
TEST_F(Window, APosterChangeUnderWayGoesOnWhenThePackageStarts) {
  Open(L"C:\\Downloads\\ZarviSetup.exe");
  Click({276, 232});
  TPosterRotation& posters = Install().Posters();
  posters.ChangeTimer().Tick();
  for (int i = 0; i < 3; ++i) posters.FrameTimer().Tick();
  TDownloadResult done;
  done.result = {TOutcome::Ok, 0};
  window->Wizard()->InstallFlow()->DownloadEnded(done);
  EXPECT_TRUE(posters.Changing());
  EXPECT_EQ(posters.Frame(), 3);
  EXPECT_TRUE(posters.ChangeTimer().Enabled());
  for (int i = 0; i < 6; ++i) posters.FrameTimer().Tick();
  EXPECT_EQ(posters.Index(), 1);
}

TEST_F(Window, CrossFadeBlendsTheTwoPosters) {
  Open(L"C:\\Downloads\\ZarviSetup.exe");
  Click({276, 232});
  TPosterRotation& posters = Install().Posters();
  Snapshot p0(552, 365), mid(552, 365), p1(552, 365);
  window->PaintTo(p0.dc());
  posters.ChangeTimer().Tick();
  for (int i = 0; i < 4; ++i) posters.FrameTimer().Tick();  // half-way: frame 4 of 8
  window->PaintTo(mid.dc());
  for (int i = 0; i < 5; ++i) posters.FrameTimer().Tick();
  window->PaintTo(p1.dc());
  EXPECT_EQ(posters.Index(), 1);
  int checked = 0;
  for (int y = 20; y < 280 && checked < 20; y += 7)
    for (int x = 20; x < 530 && checked < 20; x += 13) {
      int a = (p0.Pixel(x, y) >> 8) & 0xFF, b = (p1.Pixel(x, y) >> 8) & 0xFF, m = (mid.Pixel(x, y) >> 8) & 0xFF;
      if (std::abs(a - b) < 80) continue;
      EXPECT_NEAR(m, (a + b) / 2, 12) << x << "," << y;
      ++checked;
    }
  EXPECT_GT(checked, 5);
}

// The painted progress display, compared against the same page painted without it.
class ProgressGeometry : public Window, public testing::WithParamInterface<int> {};

TEST_P(ProgressGeometry, BarAndBubbleWhereTheyBelong) {
  const int v = GetParam();
  Open(L"C:\\Downloads\\ZarviSetup.exe");
  Click({276, 232});
  TInstallFlow& flow = *window->Wizard()->InstallFlow();
  Snapshot bare(552, 365), painted(552, 365);
  window->PaintTo(bare.dc());
  flow.DownloadProgress(std::min(100, (v * 10 + 8) / 9));
  while (flow.Progress() < v) flow.CreepTick();  // past 90 while the package runs
  ASSERT_EQ(flow.Progress(), v);
  window->PaintTo(painted.dc());
  auto differs = [&](int x, int y) { return bare.Pixel(x, y) != painted.Pixel(x, y); };

  const int P = (552 - 28) * v / 100;
  const int barEnd = 15 + P + 5;  // one past the right cap
  for (int x : {10, 12, 14, 15 + P / 2, barEnd - 1}) EXPECT_TRUE(differs(x, 322)) << "bar at x=" << x;
  for (int x : {5, 9, barEnd + 1, barEnd + 3}) EXPECT_FALSE(differs(x, 322)) << "no bar at x=" << x;
  for (int y : {316, 327}) EXPECT_FALSE(differs(15 + P / 2, y)) << "bar height, y=" << y;

  const int Pl = std::min(P, 552 - 40);
  const int X = Pl + 18 - 37 / 2;
  EXPECT_TRUE(differs(X + 18, 305)) << "bubble";
  EXPECT_FALSE(differs(X + 37 + 2, 300)) << "right of the bubble";
  EXPECT_FALSE(differs(X + 18, 290)) << "above the bubble";
  int dark = 0;
  for (int y = 296; y < 312; ++y)
    for (int x = X + 4; x < X + 33; ++x) {
      uint32_t p = painted.Pixel(x, y);
      if (((p >> 16) & 0xFF) < 0x50 && ((p >> 8) & 0xFF) < 0x70 && (p & 0xFF) > 0x40) ++dark;
    }
  EXPECT_GT(dark, 10);
}

INSTANTIATE_TEST_SUITE_P(Values, ProgressGeometry, testing::Values(1, 50, 99),
                         [](const auto& i) { return "Value" + std::to_string(i.param); });

TEST_F(Window, UninstallNoToTheQuestionNeverShowsTheWindow) {
  SetConfirmAnswerForTesting(win::mrNo);
  Open(L"C:\\Program Files (x86)\\Zarvi\\unins000.exe");
  EXPECT_TRUE(win::Application().Terminated());
  EXPECT_FALSE(window->Visible());
}

TEST_F(Window, UninstallChoicePageOffersRepairPreselected) {
  SetConfirmAnswerForTesting(win::mrYes);
  Open(L"C:\\Program Files (x86)\\Zarvi\\unins000.exe");
  EXPECT_FALSE(win::Application().Terminated());
  EXPECT_TRUE(window->Visible());
  auto* repair = static_cast<TRadioButton*>(Uninstall().Control(TUninstallControl::Repair));
  auto* remove = static_cast<TRadioButton*>(Uninstall().Control(TUninstallControl::Remove));
  for (const auto& p : UninstallPage(TUninstallStep::Choice).controls) {
    const POINT c = Centre(p.bounds);
    EXPECT_EQ(window->ControlAt(c.x, c.y), Uninstall().Control(p.control));
  }
  EXPECT_FALSE(Uninstall().Control(TUninstallControl::Finish)->Visible());
  EXPECT_TRUE(repair->Down());
  EXPECT_FALSE(remove->Down());
  Click({200, 225});
  EXPECT_TRUE(remove->Down());
  EXPECT_FALSE(repair->Down());
  Click({255, 328});  // 继续: removal; no uninstaller is recorded here, so nothing can be removed
  EXPECT_EQ(cannotRemove, 1);
  EXPECT_TRUE(win::Application().Terminated());

  window.reset();
  win::Application().ResetForTesting();
  Open(RecordedInstall());
  Click({200, 225});
  Click({255, 328});  // 继续: the recorded uninstaller runs, then the reasons
  EXPECT_EQ(window->Wizard()->UninstallFlow()->Step(), TUninstallStep::Removing);
  window->Wizard()->UninstallFlow()->UninstallerEnded({TOutcome::Ok, 0});
  EXPECT_EQ(window->Wizard()->UninstallFlow()->Step(), TUninstallStep::Questionnaire);
  EXPECT_FALSE(Uninstall().Control(TUninstallControl::Continue)->Visible());
  EXPECT_TRUE(Uninstall().Control(TUninstallControl::Finish)->Visible());
}

// The close cross on the installing page shows while the package downloads, and leaving there
// ends the program.
TEST_F(Window, TheCrossShowsWhileDownloadingAndGivingUpEnds) {
  SetInstallWorkersForTesting(true);  // a download that keeps trying: nothing listens on port 1
  SetConfirmAnswerForTesting(win::mrYes);
  Open(L"C:\\Downloads\\ZarviSetup.exe");
  TInstallFlow& flow = *window->Wizard()->InstallFlow();
  Click(Centre(Install().Control(TInstallControl::Install)->BoundsRect()));  // 立即安装
  ASSERT_EQ(flow.Step(), TInstallStep::Installing);
  ASSERT_TRUE(flow.Downloading());
  EXPECT_TRUE(Install().Control(TInstallControl::Close)->Visible());
  Click(Centre(Install().Control(TInstallControl::Close)->BoundsRect()));
  EXPECT_TRUE(win::Application().Terminated());
  EXPECT_FALSE(flow.Downloading());
}

TEST_F(Window, AWindowGoingAwayWhileDownloadingGoesAtOnce) {
  SetInstallWorkersForTesting(true);
  Open(L"C:\\Downloads\\ZarviSetup.exe");
  Click(Centre(Install().Control(TInstallControl::Install)->BoundsRect()));
  ASSERT_TRUE(window->Wizard()->InstallFlow()->Downloading());
  PumpFor(300);
  const DWORD t0 = ::GetTickCount();
  window.reset();
  EXPECT_LT(::GetTickCount() - t0, 2000u);
}

// ------------------------------------------------------------------ keyboard

TEST_F(Window, EnterPressesThePagesMainButton) {
  Open(L"C:\\Downloads\\ZarviSetup.exe");
  TInstallFlow& flow = *window->Wizard()->InstallFlow();
  EXPECT_EQ(window->DefaultControl(), Install().Control(TInstallControl::Install));
  Click({500, 352});  // custom install
  EXPECT_EQ(window->DefaultControl(), Install().Control(TInstallControl::Install));
  Install().FolderBox().SetText(dir / L"player\\");
  window->SetFocusedControl(&Install().FolderBox());
  ::SendMessageW(Install().FolderBox().Handle(), WM_KEYDOWN, VK_RETURN, 1);  // typed in the folder box
  ASSERT_EQ(flow.Step(), TInstallStep::Installing);
  EXPECT_EQ(window->DefaultControl(), nullptr);
  Key(VK_RETURN);  // nothing to press while installing
  EXPECT_EQ(flow.Step(), TInstallStep::Installing);
  WriteFileText(dir / L"player\\ZarviPlayer.exe", "the player");
  flow.PackageEnded({TOutcome::Ok, 0});
  EXPECT_EQ(window->DefaultControl(), Install().Control(TInstallControl::Run));

  window.reset();
  win::Application().ResetForTesting();
  SetConfirmAnswerForTesting(win::mrYes);
  Open(RecordedInstall());
  TUninstallFlow& removal = *window->Wizard()->UninstallFlow();
  EXPECT_EQ(window->DefaultControl(), Uninstall().Control(TUninstallControl::Continue));
  // Down to the removal, over to 继续, press it.
  window->SetFocusedControl(Uninstall().Control(TUninstallControl::Repair));
  Key(VK_DOWN);
  EXPECT_TRUE(static_cast<TRadioButton*>(Uninstall().Control(TUninstallControl::Remove))->Down());
  Key(VK_TAB);
  EXPECT_EQ(window->FocusedControl(), Uninstall().Control(TUninstallControl::Continue));
  Key(VK_RETURN);
  ASSERT_EQ(removal.Step(), TUninstallStep::Removing);
  removal.UninstallerEnded({TOutcome::Ok, 0});
  ASSERT_EQ(removal.Step(), TUninstallStep::Questionnaire);
  EXPECT_EQ(window->DefaultControl(), Uninstall().Control(TUninstallControl::Finish));
  EXPECT_EQ(window->FocusedControl(), Uninstall().Control(TUninstallControl::Finish))
      << "the focus went with 继续 and comes to the last page's main button";
}

TEST_F(Window, EscapeAndAltF4DoWhatTheCloseCrossDoes) {
  SetConfirmAnswerForTesting(win::mrNo);  // stay: on the welcome page the install starts instead
  Open(L"C:\\Downloads\\ZarviSetup.exe");
  Install().FolderBox().SetText(dir / L"player\\");
  Key(VK_ESCAPE);
  EXPECT_EQ(window->Wizard()->InstallFlow()->Step(), TInstallStep::Installing) << "asked, and stayed";
  EXPECT_FALSE(win::Application().Terminated());

  window.reset();
  win::Application().ResetForTesting();
  SetConfirmAnswerForTesting(win::mrYes);  // leave
  Open(L"C:\\Downloads\\ZarviSetup.exe");
  ::PostMessageW(window->Handle(), WM_SYSKEYDOWN, VK_F4, 1 | (1 << 29));
  EXPECT_TRUE(PumpUntil([] { return win::Application().Terminated(); }, 5000));
  EXPECT_FALSE(window->Visible());
}

// A focus that goes with a hidden control lands on the new page's main button, or on its first
// control when it has none; never on a hidden one.
TEST_F(Window, TheFocusNeverStaysOnAHiddenControl) {
  Open(L"C:\\Downloads\\ZarviSetup.exe");
  TInstallFlow& flow = *window->Wizard()->InstallFlow();
  Click({500, 352});  // custom install
  window->SetFocusedControl(Install().Control(TInstallControl::DesktopIcon));
  flow.GoBack();
  EXPECT_EQ(window->FocusedControl(), Install().Control(TInstallControl::Install));

  Install().FolderBox().SetText(dir / L"player\\");
  Key(VK_RETURN);  // 立即安装, which the installing page hides
  ASSERT_EQ(flow.Step(), TInstallStep::Installing);
  EXPECT_EQ(window->FocusedControl(), Install().Control(TInstallControl::Minimise));
  // Where it moved on to by itself, it goes on to the finished page's main button.
  WriteFileText(dir / L"player\\ZarviPlayer.exe", "the player");
  flow.PackageEnded({TOutcome::Ok, 0});
  EXPECT_EQ(window->FocusedControl(), Install().Control(TInstallControl::Run));

  // Where the user put it, it stays while it shows.
  window.reset();
  win::Application().ResetForTesting();
  Open(L"C:\\Downloads\\ZarviSetup.exe");
  Install().FolderBox().SetText(dir / L"player2\\");
  Key(VK_RETURN);
  Key(VK_TAB);  // round to 最小化 again: put there
  ASSERT_EQ(window->FocusedControl(), Install().Control(TInstallControl::Minimise));
  WriteFileText(dir / L"player2\\ZarviPlayer.exe", "the player");
  window->Wizard()->InstallFlow()->PackageEnded({TOutcome::Ok, 0});
  EXPECT_EQ(window->FocusedControl(), Install().Control(TInstallControl::Minimise));
}

// What the first frame does not need waits for it: the per-user working folders (the shell's
// folder lookups) and the window's icon.
TEST_F(Window, FoldersAndIconFollowTheFirstFrame) {
  const std::wstring data = TPlayerPackage::PlayerDataDir() + L"tmp\\", temp = TPlayerPackage::LocalTempDir();
  ASSERT_NE(data.find(L"\\RiDodado\\tmp\\"), std::wstring::npos);
  // Only when empty: another test may hold files there.
  const bool gone = (::RemoveDirectoryW(data.c_str()) || !DirectoryExists(data)) &&
                    (::RemoveDirectoryW(temp.c_str()) || !DirectoryExists(temp));
  Open(L"C:\\x\\ZarviSetup.exe");
  if (gone) {
    EXPECT_FALSE(DirectoryExists(data));
    EXPECT_FALSE(DirectoryExists(temp));
  }
  const HWND h = window->Handle();
  EXPECT_EQ(::SendMessageW(h, WM_GETICON, ICON_BIG, 0), 0);
  ::UpdateWindow(h);
  win::Application().ProcessMessages();
  EXPECT_TRUE(DirectoryExists(data));
  EXPECT_TRUE(DirectoryExists(temp));
  EXPECT_NE(::SendMessageW(h, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(::SendMessageW(h, WM_GETICON, ICON_SMALL, 0), 0);
}

SIZE IconSize(LRESULT icon) {
  ICONINFO info{};
  if (!::GetIconInfo(reinterpret_cast<HICON>(icon), &info)) return {};
  BITMAP bm{};
  ::GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
  if (info.hbmColor) ::DeleteObject(info.hbmColor);
  if (info.hbmMask) ::DeleteObject(info.hbmMask);
  return {bm.bmWidth, info.hbmColor ? bm.bmHeight : bm.bmHeight / 2};
}

// The system's mouse messages at a pixel of the client area.
void SystemClick(HWND h, POINT px) {
  const LPARAM at = MAKELPARAM(px.x, px.y);
  ::SendMessageW(h, WM_MOUSEMOVE, 0, at);
  ::SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, at);
  ::SendMessageW(h, WM_LBUTTONUP, 0, at);
}

// Moved to a monitor at 150 %: the window takes the rectangle the system suggests, its controls
// keep their places in 96-dpi units and answer the mouse at the scaled ones, the text box and the
// icons follow, and the page is painted at the new size.
TEST_F(Window, AMoveToAMonitorOfAnotherScaleScalesTheWholeWindow) {
  Open(L"C:\\Downloads\\ZarviSetup.exe");
  window->EndFadeIn();
  const HWND h = window->Handle();
  const RECT suggested{100, 60, 100 + 828, 60 + 548};
  ::SendMessageW(h, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(window->Dpi(), 144);
  RECT r{}, client{};
  ::GetWindowRect(h, &r);
  ::GetClientRect(h, &client);
  EXPECT_TRUE(::EqualRect(&r, &suggested));
  EXPECT_EQ(client.right, 828);
  EXPECT_EQ(client.bottom, 548);
  EXPECT_EQ(window->ClientWidth(), TMainWindow::kWidth);
  EXPECT_EQ(IconSize(::SendMessageW(h, WM_GETICON, ICON_BIG, 0)).cx, 48);
  EXPECT_EQ(IconSize(::SendMessageW(h, WM_GETICON, ICON_SMALL, 0)).cx, 24);

  // Every control of the first two pages answers the pointer at its scaled place.
  for (TInstallStep step : {TInstallStep::Welcome, TInstallStep::Custom}) {
    for (const auto& p : InstallPage(step).controls) {
      if (p.control == TInstallControl::FolderBox) continue;
      EXPECT_EQ(p.bounds.left, Install().Control(p.control)->Left());
      ::SendMessageW(h, WM_MOUSEMOVE, 0,
                     MAKELPARAM(Centre(window->ToPixels(p.bounds)).x, Centre(window->ToPixels(p.bounds)).y));
      EXPECT_EQ(window->HoveredForTesting(), Install().Control(p.control)) << "control " << static_cast<int>(p.control);
    }
    if (step == TInstallStep::Welcome) {
      // 自定义安装, at its scaled place.
      SystemClick(h, Centre(window->ToPixels({452, 344, 552, 365})));
      ASSERT_EQ(window->Wizard()->InstallFlow()->Step(), TInstallStep::Custom);
    }
  }
  // The folder box's window and font at 150 %.
  RECT box{};
  ::GetWindowRect(Install().FolderBox().Handle(), &box);
  ::MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&box), 2);
  const RECT want = window->ToPixels(Install().FolderBox().BoundsRect());
  EXPECT_TRUE(::EqualRect(&box, &want));
  LOGFONTW font{};
  ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(Install().FolderBox().Handle(), WM_GETFONT, 0, 0)), sizeof font,
               &font);
  EXPECT_EQ(font.lfHeight, -17);
  // 返回, then 立即安装, both at their scaled places.
  SystemClick(h, Centre(window->ToPixels({492, 344, 552, 365})));
  EXPECT_EQ(window->Wizard()->InstallFlow()->Step(), TInstallStep::Welcome);
  SystemClick(h, Centre(window->ToPixels({185, 197, 367, 267})));
  EXPECT_EQ(window->Wizard()->InstallFlow()->Step(), TInstallStep::Installing);

  // The page fills the larger window: its bottom-right corner is the poster's, not black.
  Snapshot at150(828, 548);
  window->PaintTo(at150.dc());
  EXPECT_NE(at150.Pixel(826, 546), 0u);
  EXPECT_NE(at150.Pixel(700, 30), 0u);
}

// The questions scale as the main window does.
TEST_F(Window, TheQuestionsScaleToo) {
  for (const wchar_t* kind : {L"install", L"uninstall"}) {
    TConfirmDialog dialog(kind, L"http://127.0.0.1:1/", nullptr);
    const int w = dialog.ClientWidth(), hgt = dialog.ClientHeight();
    const RECT suggested{0, 0, w * 2, hgt * 2};
    ::SendMessageW(dialog.Handle(), WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
    RECT client{};
    ::GetClientRect(dialog.Handle(), &client);
    EXPECT_EQ(client.right, w * 2);
    EXPECT_EQ(client.bottom, hgt * 2);
    // The close cross answers at twice its place.
    const RECT cross = dialog.CloseButton()->BoundsRect();
    ::SendMessageW(dialog.Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(cross.left * 2 + 5, cross.top * 2 + 5));
    EXPECT_EQ(dialog.HoveredForTesting(), dialog.CloseButton());
    SystemClick(dialog.Handle(), {cross.left * 2 + 5, cross.top * 2 + 5});
    EXPECT_EQ(dialog.ModalResult, win::mrNo);
  }
}

TEST_F(Window, StartupRolesBuildTheirWizard) {
  SetConfirmAnswerForTesting(win::mrYes);
  Open(L"C:\\x\\setup.exe", {L"uninstall"});
  EXPECT_NE(window->Wizard()->UninstallFlow(), nullptr);
  window.reset();
  win::Application().ResetForTesting();
  Open(L"C:\\x\\unins000.exe", {L"install "});
  EXPECT_NE(window->Wizard()->UninstallFlow(), nullptr) << "the file name decides without \"uninstall\"";
  window.reset();
  win::Application().ResetForTesting();
  Open(L"C:\\x\\Zarvi_update.exe", {L"install "});
  EXPECT_NE(window->Wizard()->InstallFlow(), nullptr);
  EXPECT_TRUE(window->Visible());
}

// /D= without /S: the install wizard shows, and starts with that folder in its box.
TEST_F(Window, TheFolderSwitchWithoutQuietStartsTheWizardThere) {
  Open(L"C:\\Downloads\\ZarviSetup.exe", {L"/D=E:\\My", L"Player"});
  EXPECT_TRUE(window->Visible());
  EXPECT_EQ(Install().FolderBox().Text(), L"E:\\My Player");
  EXPECT_FALSE(window->Wizard()->InstallFlow()->Quiet());
}

// The silent repair installs only into the recorded install folder, and only when the program runs
// from it: started anywhere else it ends at once, copies nothing and deletes nothing.
TEST_F(Window, TheSilentRepairStaysInTheRecordedInstall) {
  const std::wstring downloads = dir / L"Downloads\\";
  const std::wstring program = downloads + L"ZarviSetup.exe";
  WriteFileText(program, "this program");
  WriteFileText(downloads + L"mirtplayer\\keep.txt", "a user's file");
  for (const auto& recorded : {std::wstring(), dir / L"Zarvi\\"}) {
    package.ForgetInstallRecord();
    if (!recorded.empty()) {
      ASSERT_TRUE(package.WriteInstallRecord({recorded, true, recorded + L"uninstall.exe", {}}));
    }
    for (const auto& args : {std::vector<std::wstring>{L"fixsetup"}, std::vector<std::wstring>{L"fixsetup", L"run"}}) {
      win::Application().ResetForTesting();
      EXPECT_EQ(CreateMainWindow({args, program}, TestSettings(), package), nullptr);
      EXPECT_TRUE(win::Application().Terminated());
      EXPECT_FALSE(Exists(downloads + L"fixplayer.exe"));
      EXPECT_TRUE(Exists(downloads + L"mirtplayer\\keep.txt"));
    }
  }
  // A folder under the recorded name that is not the recorded one (another file id): no repair.
  win::Application().ResetForTesting();
  ASSERT_TRUE(
      package.WriteInstallRecord({downloads, true, downloads + L"uninstall.exe", {}, TFileId{0x1234, 0x5678}.Text()}));
  EXPECT_EQ(CreateMainWindow({{L"fixsetup", L"run"}, downloads + L"fixplayer.exe"}, TestSettings(), package), nullptr);
  EXPECT_TRUE(win::Application().Terminated());
  // From the recorded folder the hidden instance repairs.
  win::Application().ResetForTesting();
  const std::wstring id = OpenCheckedFolder(downloads, false).id.Text();
  ASSERT_TRUE(package.WriteInstallRecord({downloads, true, downloads + L"uninstall.exe", {}, id}));
  Open(downloads + L"fixplayer.exe", {L"fixsetup", L"run"});
  EXPECT_EQ(window->Wizard()->InstallFlow()->Step(), TInstallStep::Installing);
  EXPECT_EQ(window->Wizard()->InstallFlow()->InstallFolder(), downloads);
  EXPECT_FALSE(window->Visible());
}

}  // namespace
