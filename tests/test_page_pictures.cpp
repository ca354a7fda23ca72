// Every page of both wizards painted with the pictures decoded by our own decoders, as the program
// does, against the same page painted with the pictures decoded through GDI+, as the program did
// first, and through WIC, as it did next: the look must not change. All are rendered in this run
// (PaintTo into a DIB), so the references follow the fonts and the Wine of the machine.
//
// Tolerance against GDI+: one step per colour channel. Opaque pictures (the JPEG backgrounds and
// posters) decode to the same bytes either way; the semi-transparent edges of the PNG controls
// may round their premultiplied colour differently by one. Against WIC: none.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "TestSupport.h"
#include "app/InstallView.h"
#include "app/MainWindow.h"
#include "app/Questions.h"
#include "app/Settings.h"
#include "app/Startup.h"
#include "app/UninstallView.h"
#include "skin/Picture.h"
#include "win/App.h"

using namespace testsupport;

namespace {

constexpr int kTolerance = 1;

TSettings TestSettings() {
  return {L"http://127.0.0.1:1/down/setup_new.exe", L"http://127.0.0.1:1/?src=lm&ls=test", L"http://127.0.0.1:1/", ""};
}

struct Frame {
  std::string name;
  std::unique_ptr<Snapshot> pixels;
};

// Drives one wizard through its pages and paints each one.
class PageWalk {
 public:
  explicit PageWalk(const TPlayerPackage& package) : package_(package) {}
  ~PageWalk() {
    window_.reset();
    win::Application().ResetForTesting();
  }

  void Open(const std::wstring& programPath) {
    window_ = CreateMainWindow({{}, programPath}, TestSettings(), package_);
    ASSERT_NE(window_, nullptr);
    window_->EndFadeIn();
  }
  TMainWindow& Window() { return *window_; }
  void Click(int x, int y) {
    window_->MouseMoveAt(x, y);
    window_->MouseDownAt(win::TMouseButton::mbLeft, x, y);
    window_->MouseUpAt(win::TMouseButton::mbLeft, x, y);
  }
  void Shoot(const std::string& name, std::vector<Frame>& out) {
    auto s = std::make_unique<Snapshot>(TMainWindow::kWidth, TMainWindow::kHeight);
    window_->PaintTo(s->dc());
    out.push_back({name, std::move(s)});
  }

 private:
  const TPlayerPackage& package_;
  std::unique_ptr<TMainWindow> window_;
};

void TickTimes(win::TTimer& t, int n) {
  for (int i = 0; i < n && t.Enabled(); ++i) t.Tick();
}

// The install wizard: welcome (at rest and with the install button half faded in), custom (boxes
// hot, checked and not), installing (posters, a cross-fade, the progress display), finished.
void WalkInstall(const TPlayerPackage& package, std::vector<Frame>& out) {
  PageWalk w(package);
  w.Open(L"C:\\Downloads\\ZarviSetup.exe");
  auto& view = *dynamic_cast<TInstallView*>(w.Window().Wizard());
  TInstallFlow& flow = view.Flow();
  w.Shoot("welcome", out);
  w.Window().MouseMoveAt(276, 232);
  TickTimes(static_cast<TSkinControl*>(view.Control(TInstallControl::Install))->Timer(), 3);
  w.Shoot("welcome, install button hovered", out);
  w.Window().MouseMoveAt(100, 60);
  TickTimes(static_cast<TSkinControl*>(view.Control(TInstallControl::Install))->Timer(), 10);
  w.Click(520, 354);  // custom install
  EXPECT_EQ(flow.Step(), TInstallStep::Custom);
  w.Shoot("custom", out);
  w.Click(50, 306);  // desktop icon box: unchecked, pointer over it
  TickTimes(static_cast<TSkinControl*>(view.Control(TInstallControl::DesktopIcon))->Timer(), 3);
  w.Shoot("custom, a box unchecked and hot", out);
  // A folder with a player in it: the package that "ran" there installed one.
  TempDir folder(L"page pictures");
  WriteFileText(folder / L"ZRX.exe", "player");
  view.FolderBox().SetText(folder.path());
  w.Window().MouseMoveAt(276, 232);
  TickTimes(static_cast<TSkinControl*>(view.Control(TInstallControl::Install))->Timer(), 2);
  w.Click(276, 232);
  EXPECT_EQ(flow.Step(), TInstallStep::Installing);
  w.Window().MouseMoveAt(100, 60);
  flow.DownloadProgress(50);
  w.Shoot("installing at 45 %", out);
  view.Posters().ChangeTimer().Tick();
  TickTimes(view.Posters().FrameTimer(), 3);
  flow.DownloadProgress(100);
  w.Shoot("installing, posters cross-fading, at 90 %", out);
  TickTimes(view.Posters().FrameTimer(), 10);
  for (int i = 0; i < 10; ++i) flow.CreepTick();
  w.Shoot("installing at 99 %", out);
  flow.PackageEnded({TOutcome::Ok, 0});
  EXPECT_EQ(flow.Step(), TInstallStep::Finished);
  w.Shoot("finished", out);
}

// The uninstall wizard: the choice page (repair, then removal chosen) and the questionnaire.
void WalkUninstall(const TPlayerPackage& package, std::vector<Frame>& out) {
  const int previous = SetConfirmAnswerForTesting(win::mrYes);
  const bool worker = SetUninstallWorkerForTesting(false);
  // An install the record knows, with the package's uninstaller kept there.
  TempDir dir(L"page pictures");
  const std::wstring folder = dir / L"Zarvi\\";
  WriteFileText(folder + L"uninstall.exe", "the package's uninstaller");
  ASSERT_TRUE(package.WriteInstallRecord({folder, true, folder + L"uninstall.exe", {}}));
  PageWalk w(package);
  w.Open(folder + L"unins000.exe");
  auto& view = *dynamic_cast<TUninstallView*>(w.Window().Wizard());
  w.Shoot("uninstall choice", out);
  w.Click(200, 225);
  TickTimes(static_cast<TSkinControl*>(view.Control(TUninstallControl::Remove))->Timer(), 20);
  TickTimes(static_cast<TSkinControl*>(view.Control(TUninstallControl::Repair))->Timer(), 20);
  w.Shoot("uninstall choice, removal chosen", out);
  w.Click(255, 328);
  w.Window().Wizard()->UninstallFlow()->UninstallerEnded({TOutcome::Ok, 0});
  EXPECT_EQ(w.Window().Wizard()->UninstallFlow()->Step(), TUninstallStep::Questionnaire);
  w.Shoot("questionnaire", out);
  package.ForgetInstallRecord();
  SetUninstallWorkerForTesting(worker);
  SetConfirmAnswerForTesting(previous);
}

std::vector<Frame> Walk(TPictureDecoder decoder, const TPlayerPackage& package) {
  const TPictureDecoder previous = SetPictureDecoderForTesting(decoder);
  const bool workers = SetInstallWorkersForTesting(false);
  auto errorHook = SetInstallErrorForTesting([] {});
  std::vector<Frame> frames;
  WalkInstall(package, frames);
  WalkUninstall(package, frames);
  SetInstallErrorForTesting(errorHook);
  SetInstallWorkersForTesting(workers);
  SetPictureDecoderForTesting(previous);
  return frames;
}

// Compares two walks frame by frame; every colour channel may differ by up to tolerance.
void ExpectSameLook(const std::vector<Frame>& expected, const std::vector<Frame>& actual, int tolerance,
                    const char* what) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Snapshot &a = *expected[i].pixels, &b = *actual[i].pixels;
    int differing = 0, worst = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < a.h(); ++y)
      for (int x = 0; x < a.w(); ++x) {
        const uint32_t p = a.Pixel(x, y), q = b.Pixel(x, y);
        if (p == q) continue;
        ++differing;
        for (int shift : {0, 8, 16}) {
          const int d = std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF));
          if (d > worst) {
            worst = d;
            firstX = x;
            firstY = y;
          }
        }
      }
    EXPECT_LE(worst, tolerance) << what << ", " << expected[i].name << ": " << differing << " pixels differ, up to "
                                << worst << " at " << firstX << "," << firstY;
    if (differing)
      std::printf("%s, %s: %d pixels differ by up to %d\n", what, expected[i].name.c_str(), differing, worst);
  }
}

TEST(PagePictures, EveryPageLooksAsWithTheSystemDecoders) {
  if (!::FindResourceW(nullptr, L"BG_STEP1", RT_RCDATA)) GTEST_SKIP() << "skin pictures not built in yet";
  win::Application().ResetForTesting();
  ScratchKey key;
  const TPlayerPackage package{ScratchRegistry(key)};
  const std::vector<Frame> gdiplus = Walk(TPictureDecoder::GdiPlus, package);
  const std::vector<Frame> wic = Walk(TPictureDecoder::Wic, package);
  const std::vector<Frame> own = Walk(TPictureDecoder::Own, package);
  ExpectSameLook(gdiplus, own, kTolerance, "GDI+ against our decoders");
  ExpectSameLook(wic, own, 0, "WIC against our decoders");
}

}  // namespace
