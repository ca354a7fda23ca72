// Every page of both wizards painted with the pictures decoded by stb_image, as the program
// does, against the same page painted with the pictures decoded through GDI+, as the program did
// first, through WIC, as it did next, and by our own decoders, as it did before stb_image. All
// are rendered in this run (PaintTo into a DIB), so the references follow the fonts and the Wine
// of the machine; the pages at 100 % are also held against committed pictures of how they looked
// before the program knew of display scales.
//
// Tolerance against GDI+, WIC and ours: two steps per colour channel (three in a pixel or two of
// a page, see kAtThree). The JPEG backgrounds and posters differ in the rounding of the IDCT and
// of the colour conversion; the semi-transparent edges of the PNG controls may round their
// premultiplied colour differently by one.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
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
#include "dialogs/ConfirmDialog.h"
#include "skin/OwnDecoders.h"
#include "skin/Picture.h"
#include "win/App.h"

using namespace testsupport;

namespace {

constexpr int kTolerance = 2;
// stb_image turns a JPEG's colours into RGB with other rounding than libjpeg (WIC, and our own
// decoders, which copied it): one pixel of a poster and one of the uninstall page's background
// come out 3 steps apart.
constexpr int kAtThree = 2;

// A folder the build names with forward slashes, as Windows writes it.
std::wstring Folder(const char* path) {
  std::wstring out;
  for (const char* p = path; *p; ++p) out += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return out;
}

TSettings TestSettings() {
  return {L"http://127.0.0.1:1/down/setup_new.exe", L"http://127.0.0.1:1/?src=lm&ls=test", L"http://127.0.0.1:1/", ""};
}

struct Frame {
  std::string name;
  std::unique_ptr<Snapshot> pixels;
};

// The scale the walks paint at: their windows are moved to a monitor of these dots per inch.
int walkDpi = win::kBaseDpi;

void MoveToWalkScale(win::TForm& form) {
  if (walkDpi == win::kBaseDpi) return;
  const RECT r{0, 0, win::Scaled(form.ClientWidth(), walkDpi), win::Scaled(form.ClientHeight(), walkDpi)};
  ::SendMessageW(form.Handle(), WM_DPICHANGED, MAKEWPARAM(walkDpi, walkDpi), reinterpret_cast<LPARAM>(&r));
}

std::unique_ptr<Snapshot> Paint(win::TForm& form) {
  auto s = std::make_unique<Snapshot>(win::Scaled(form.ClientWidth(), form.Dpi()),
                                      win::Scaled(form.ClientHeight(), form.Dpi()));
  form.PaintTo(s->dc());
  return s;
}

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
    MoveToWalkScale(*window_);
  }
  TMainWindow& Window() { return *window_; }
  void Click(int x, int y) {
    window_->MouseMoveAt(x, y);
    window_->MouseDownAt(win::TMouseButton::mbLeft, x, y);
    window_->MouseUpAt(win::TMouseButton::mbLeft, x, y);
  }
  void Shoot(const std::string& name, std::vector<Frame>& out) { out.push_back({name, Paint(*window_)}); }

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
  w.Shoot("installing, posters cross-fading, at 89 %", out);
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

// The two questions, at rest.
void WalkQuestions(std::vector<Frame>& out) {
  for (const wchar_t* kind : {L"install", L"uninstall"}) {
    TConfirmDialog dialog(kind, L"http://127.0.0.1:1/", nullptr);
    MoveToWalkScale(dialog);
    out.push_back(
        {std::string(kind == std::wstring(L"install") ? "install" : "uninstall") + " question", Paint(dialog)});
  }
}

std::vector<Frame> Walk(TPictureDecoder decoder, const TPlayerPackage& package, bool questions = false) {
  const TPictureDecoder previous =
      SetPictureDecoderForTesting(decoder, decoder == TPictureDecoder::Other ? &DecodeWithOwnDecoders : nullptr);
  const bool workers = SetInstallWorkersForTesting(false);
  auto errorHook = SetInstallErrorForTesting([] {});
  std::vector<Frame> frames;
  WalkInstall(package, frames);
  WalkUninstall(package, frames);
  if (questions) WalkQuestions(frames);
  SetInstallErrorForTesting(errorHook);
  SetInstallWorkersForTesting(workers);
  SetPictureDecoderForTesting(previous);
  return frames;
}

// Compares two walks frame by frame; every colour channel may differ by up to tolerance, and by
// one more in at most oneMore pixels of a frame.
void ExpectSameLook(const std::vector<Frame>& expected, const std::vector<Frame>& actual, int tolerance,
                    const char* what, int oneMore = 0) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Snapshot &a = *expected[i].pixels, &b = *actual[i].pixels;
    int differing = 0, beyondTwo = 0, worst = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < a.h(); ++y)
      for (int x = 0; x < a.w(); ++x) {
        const uint32_t p = a.Pixel(x, y), q = b.Pixel(x, y);
        if (p == q) continue;
        ++differing;
        int most = 0;
        for (int shift : {0, 8, 16})
          most =
              std::max(most, std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF)));
        beyondTwo += most > 2;
        for (int shift : {0, 8, 16}) {
          const int d = std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF));
          if (d > worst) {
            worst = d;
            firstX = x;
            firstY = y;
          }
        }
      }
    int beyond = 0;
    for (int y = 0; y < a.h() && oneMore; ++y)
      for (int x = 0; x < a.w(); ++x)
        for (int shift : {0, 8, 16})
          if (std::abs(static_cast<int>((a.Pixel(x, y) >> shift) & 0xFF) -
                       static_cast<int>((b.Pixel(x, y) >> shift) & 0xFF)) > tolerance) {
            ++beyond;
            break;
          }
    EXPECT_LE(beyond, oneMore) << what << ", " << expected[i].name;
    EXPECT_LE(worst, tolerance + (oneMore ? 1 : 0))
        << what << ", " << expected[i].name << ": " << differing << " pixels differ, up to " << worst << " at "
        << firstX << "," << firstY;
    if (differing)
      std::printf("%s, %s: %d pixels differ by up to %d (%d by more than 2)\n", what, expected[i].name.c_str(),
                  differing, worst, beyondTwo);
  }
}

TEST(PagePictures, EveryPageLooksAsWithTheSystemDecoders) {
  if (!::FindResourceW(nullptr, L"BG_STEP1", RT_RCDATA)) GTEST_SKIP() << "skin pictures not built in yet";
  win::Application().ResetForTesting();
  ScratchKey key;
  const TPlayerPackage package{ScratchRegistry(key)};
  const std::vector<Frame> gdiplus = Walk(TPictureDecoder::GdiPlus, package);
  const std::vector<Frame> wic = Walk(TPictureDecoder::Wic, package);
  const std::vector<Frame> own = Walk(TPictureDecoder::Other, package);
  const std::vector<Frame> stb = Walk(TPictureDecoder::Stb, package);
  ExpectSameLook(gdiplus, stb, kTolerance, "GDI+ against stb_image", kAtThree);
  ExpectSameLook(wic, stb, kTolerance, "WIC against stb_image", kAtThree);
  ExpectSameLook(own, stb, kTolerance, "our decoders against stb_image", kAtThree);
}

// A frame's file name (without extension): its name with every blank a dash.
std::wstring FileName(const std::string& name) {
  std::wstring out;
  for (char c : name)
    if (c != ',' && c != '%') out += c == ' ' ? L'-' : static_cast<wchar_t>(c);
  return out;
}

// A 24-bit BMP of the snapshot (GDI+ under Wine cannot encode PNG files); scripts turn it into PNG.
bool SaveBmp(const Snapshot& s, const std::wstring& path) {
  const int row = (s.w() * 3 + 3) & ~3;
  BITMAPFILEHEADER fh{};
  BITMAPINFOHEADER ih{sizeof(ih), s.w(), s.h(), 1, 24, BI_RGB};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof(fh) + sizeof(ih);
  fh.bfSize = fh.bfOffBits + static_cast<DWORD>(row * s.h());
  std::string bytes(reinterpret_cast<const char*>(&fh), sizeof(fh));
  bytes.append(reinterpret_cast<const char*>(&ih), sizeof(ih));
  for (int y = s.h() - 1; y >= 0; --y) {
    std::string line(static_cast<size_t>(row), '\0');
    for (int x = 0; x < s.w(); ++x) {
      const uint32_t p = s.Pixel(x, y);
      line[x * 3] = static_cast<char>(p & 0xFF);
      line[x * 3 + 1] = static_cast<char>((p >> 8) & 0xFF);
      line[x * 3 + 2] = static_cast<char>((p >> 16) & 0xFF);
    }
    bytes += line;
  }
  WriteFileText(path, bytes);
  return true;
}

std::unique_ptr<Snapshot> LoadPng(const std::wstring& path) {
  const std::string bytes = ReadFileBytes(path);
  if (bytes.empty()) return nullptr;
  TSkinImage img(bytes.data(), static_cast<DWORD>(bytes.size()));
  if (img.Width() <= 0) return nullptr;
  auto s = std::make_unique<Snapshot>(img.Width(), img.Height());
  if (!DrawSkinImage(s->dc(), img, 0, 0)) return nullptr;
  return s;
}

// Every page of both wizards and both questions at 100 % against how they looked before the
// program knew of display scales (tests/reference/pages; ZARVI_WRITE_PAGE_REFERENCES=1 makes the
// test write them as BMP files to build/screenshots/reference-pages, which `mogrify -format png`
// turns into the references): up to two steps a colour channel.
TEST(PagePictures, EveryPageAt100PercentAsBefore) {
  if (!::FindResourceW(nullptr, L"BG_STEP1", RT_RCDATA)) GTEST_SKIP() << "skin pictures not built in yet";
  win::Application().ResetForTesting();
  ScratchKey key;
  const TPlayerPackage package{ScratchRegistry(key)};
  const std::vector<Frame> frames = Walk(TPictureDecoder::Stb, package, true);
  const std::wstring dir = Folder(ZARVI_PAGE_REFERENCES);
  if (std::getenv("ZARVI_WRITE_PAGE_REFERENCES")) {
    for (const Frame& f : frames)
      ASSERT_TRUE(SaveBmp(*f.pixels, Folder(ZARVI_SCREENSHOTS) + L"\\reference-pages\\" + FileName(f.name) + L".bmp"))
          << f.name;
    GTEST_SKIP() << "references written";
  }
  std::vector<Frame> references;
  for (const Frame& f : frames) {
    auto ref = LoadPng(dir + L"\\" + FileName(f.name) + L".png");
    ASSERT_TRUE(ref) << "no reference for " << f.name;
    ASSERT_EQ(ref->w(), f.pixels->w()) << f.name;
    ASSERT_EQ(ref->h(), f.pixels->h()) << f.name;
    references.push_back({f.name, std::move(ref)});
  }
  ExpectSameLook(references, frames, kTolerance, "before against now", kAtThree);
}

// The average of the pixels of big that cover pixel (x, y) of a picture scale times smaller.
uint32_t Shrunk(const Snapshot& big, int x, int y, double scale) {
  const int x0 = static_cast<int>(x * scale), x1 = std::max(x0 + 1, static_cast<int>((x + 1) * scale));
  const int y0 = static_cast<int>(y * scale), y1 = std::max(y0 + 1, static_cast<int>((y + 1) * scale));
  int sum[3] = {}, n = 0;
  for (int yy = y0; yy < y1 && yy < big.h(); ++yy)
    for (int xx = x0; xx < x1 && xx < big.w(); ++xx, ++n)
      for (int c = 0; c < 3; ++c) sum[c] += static_cast<int>((big.Pixel(xx, yy) >> (c * 8)) & 0xFF);
  n = std::max(n, 1);
  return static_cast<uint32_t>(sum[0] / n) | static_cast<uint32_t>(sum[1] / n) << 8 |
         static_cast<uint32_t>(sum[2] / n) << 16;
}

// Every page of both wizards and both questions at 150 % and 200 %: the window is that much
// larger, and shrunk back it is the page at 100 % (the same pictures in the same places, the
// texts at the same size), save for what drawing at more pixels makes finer. The pages are
// written to build/screenshots/pages-144 and pages-192 (BMP; scripts turn them into PNG).
TEST(PagePictures, EveryPageAt150And200PercentIsThePageAt100PercentLarger) {
  if (!::FindResourceW(nullptr, L"BG_STEP1", RT_RCDATA)) GTEST_SKIP() << "skin pictures not built in yet";
  win::Application().ResetForTesting();
  ScratchKey key;
  const TPlayerPackage package{ScratchRegistry(key)};
  const std::vector<Frame> at100 = Walk(TPictureDecoder::Stb, package, true);
  for (int dpi : {144, 192}) {
    walkDpi = dpi;
    const std::vector<Frame> frames = Walk(TPictureDecoder::Stb, package, true);
    walkDpi = win::kBaseDpi;
    ASSERT_EQ(frames.size(), at100.size());
    const double scale = dpi / 96.0;
    for (size_t i = 0; i < frames.size(); ++i) {
      const Snapshot &big = *frames[i].pixels, &small = *at100[i].pixels;
      SaveBmp(big, Folder(ZARVI_SCREENSHOTS) + L"\\pages-" + std::to_wstring(dpi) + L"\\" + FileName(frames[i].name) +
                       L".bmp");
      EXPECT_EQ(big.w(), win::Scaled(small.w(), dpi)) << frames[i].name;
      EXPECT_EQ(big.h(), win::Scaled(small.h(), dpi)) << frames[i].name;
      long long total = 0;
      int offPixels = 0;
      for (int y = 0; y < small.h(); ++y)
        for (int x = 0; x < small.w(); ++x) {
          const uint32_t p = Shrunk(big, x, y, scale), q = small.Pixel(x, y);
          int worst = 0;
          for (int c = 0; c < 3; ++c)
            worst = std::max(
                worst, std::abs(static_cast<int>((p >> (c * 8)) & 0xFF) - static_cast<int>((q >> (c * 8)) & 0xFF)));
          total += worst;
          offPixels += worst > 64;
        }
      const double mean = static_cast<double>(total) / (small.w() * small.h());
      const double farShare = static_cast<double>(offPixels) / (small.w() * small.h());
      std::printf("%d dpi, %s: mean difference %.2f, %.2f %% of pixels off by more than 64\n", dpi,
                  frames[i].name.c_str(), mean, farShare * 100);
      EXPECT_LT(mean, 6.0) << dpi << " dpi, " << frames[i].name;
      EXPECT_LT(farShare, 0.02) << dpi << " dpi, " << frames[i].name;
    }
  }
}

}  // namespace
