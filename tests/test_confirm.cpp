// The confirmation dialog on real windows: layout of both kinds, the answer of every button
// clicked through the dialog's own window while ShowModal runs, the home page opened through a
// recording program, the disabled window behind it, and what it paints (saved as screenshots).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "common/Files.h"
#include "dialogs/ConfirmDialog.h"
#include "win/App.h"
#include "win/Timer.h"

using namespace testsupport;

namespace {

// Returned by RunModal when nothing ended the dialog in time.
constexpr int kTimedOut = -1;

// Shows the dialog modally; `during` runs from a timer once the modal loop runs. A dialog still
// open after 10 s is ended with kTimedOut, so a missed click fails instead of hanging.
int RunModal(TConfirmDialog& dlg, const std::function<void()>& during = {}) {
  win::TTimer start(50, true);
  start.OnTimer = [&] {
    start.SetEnabled(false);
    if (during) during();
  };
  win::TTimer guard(10000, true);
  guard.OnTimer = [&] {
    guard.SetEnabled(false);
    if (dlg.ModalResult == win::mrNone) dlg.ModalResult = kTimedOut;
  };
  return dlg.ShowModal();
}

// A left click at client coordinates, posted to the window as the system would deliver it.
void PostClick(HWND h, POINT p) {
  LPARAM at = MAKELPARAM(p.x, p.y);
  ::PostMessageW(h, WM_MOUSEMOVE, 0, at);
  ::PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, at);
  ::PostMessageW(h, WM_LBUTTONUP, 0, at);
}

RECT Rect(const TImageButton* b) { return b ? b->BoundsRect() : RECT{}; }

testing::AssertionResult SameRect(RECT got, RECT want) {
  if (EqualRect(&got, &want)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "got (" << got.left << "," << got.top << ")-(" << got.right << "," << got.bottom
                                     << "), want (" << want.left << "," << want.top << ")-(" << want.right << ","
                                     << want.bottom << ")";
}

// ------------------------------------------------------------------ layout

struct LayoutCase {
  const char* name;
  const wchar_t* kind;
  const wchar_t* caption;
  int w, h;
  RECT close, ok, cancel;
  bool okHover, cancelHover;  // whether the skin holds the button's hover picture
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ConfirmLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(ConfirmLayout, SizeButtonsAndPictures) {
  const LayoutCase& c = GetParam();
  TConfirmDialog dlg(c.kind, L"", nullptr);
  ASSERT_NE(dlg.Handle(), nullptr);
  EXPECT_FALSE(dlg.Visible());
  EXPECT_EQ(dlg.Caption(), c.caption);

  ASSERT_TRUE(dlg.Background());
  EXPECT_EQ(dlg.Background()->Width(), c.w);
  EXPECT_EQ(dlg.Background()->Height(), c.h);
  EXPECT_EQ(dlg.ClientWidth(), c.w);
  EXPECT_EQ(dlg.ClientHeight(), c.h);
  RECT client{};
  ::GetClientRect(dlg.Handle(), &client);
  EXPECT_TRUE(SameRect(client, {0, 0, c.w, c.h}));

  // Borderless; no owner was given.
  LONG style = ::GetWindowLongW(dlg.Handle(), GWL_STYLE);
  EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME | WS_BORDER | WS_DLGFRAME), 0);
  EXPECT_EQ(::GetWindow(dlg.Handle(), GW_OWNER), nullptr);

  ASSERT_TRUE(dlg.CloseButton() && dlg.LeftButton() && dlg.RightButton());
  EXPECT_EQ(dlg.Controls().size(), 3u);
  EXPECT_TRUE(SameRect(Rect(dlg.CloseButton()), c.close));
  EXPECT_TRUE(SameRect(Rect(dlg.LeftButton()), c.ok));
  EXPECT_TRUE(SameRect(Rect(dlg.RightButton()), c.cancel));
  using P = TSkinControl::TPicture;
  for (const TImageButton* b : {dlg.CloseButton(), dlg.LeftButton(), dlg.RightButton()}) {
    EXPECT_EQ(b->Frame(), 5) << "six fade frames";
    EXPECT_FALSE(b->Picture(P::Normal)) << "no normal-state picture";
    EXPECT_EQ(b->Alpha(), 0.0f);
  }
  EXPECT_TRUE(dlg.CloseButton()->Picture(P::Hover));
  EXPECT_EQ(dlg.LeftButton()->Picture(P::Hover) != nullptr, c.okHover);
  EXPECT_EQ(dlg.RightButton()->Picture(P::Hover) != nullptr, c.cancelHover);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConfirmLayout,
                         testing::Values(LayoutCase{"install",
                                                    L"install",
                                                    L"退出安装",
                                                    442,
                                                    193,
                                                    {409, 7, 427, 25},
                                                    {117, 119, 204, 156},
                                                    {260, 119, 347, 156},
                                                    true,
                                                    false},
                                         LayoutCase{"uninstall",
                                                    L"uninstall",
                                                    L"卸载",
                                                    552,
                                                    200,
                                                    {525, 8, 543, 26},
                                                    {235, 132, 329, 158},
                                                    {349, 132, 423, 156},
                                                    true,
                                                    false}),
                         [](const testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

TEST(ConfirmOtherKinds, BuildNothingMore) {
  // Kinds are compared exactly: letter case and blanks count.
  for (const wchar_t* kind : {L"", L"Install", L"UNINSTALL", L"uninstall ", L"bg_confirm"}) {
    TConfirmDialog dlg(kind, L"", nullptr);
    EXPECT_TRUE(dlg.Controls().empty()) << Narrow(kind);
    EXPECT_FALSE(dlg.Background()) << Narrow(kind);
    EXPECT_EQ(dlg.CloseButton(), nullptr);
    EXPECT_EQ(dlg.ClientWidth(), 442);
    EXPECT_EQ(dlg.ClientHeight(), 193);
  }
}

// The process keeps one taskbar button: an owned dialog has none of its own while its owner shows.
TEST(ConfirmOwner, NoTaskbarButtonOfItsOwnWhileTheOwnerShows) {
  win::TForm main;
  main.CreateWindowed(L"澜星影音安装程序", 552, 365);
  {
    TConfirmDialog hiddenOwner(L"install", L"", main.Handle());
    EXPECT_EQ(::GetWindow(hiddenOwner.Handle(), GW_OWNER), main.Handle());
    EXPECT_NE(::GetWindowLongW(hiddenOwner.Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW, 0)
        << "the only window on screen keeps a button";
    EXPECT_NE(::SendMessageW(hiddenOwner.Handle(), WM_GETICON, ICON_BIG, 0), 0) << "and the program's icon on it";
    EXPECT_NE(::SendMessageW(hiddenOwner.Handle(), WM_GETICON, ICON_SMALL, 0), 0);
  }
  main.Show();
  TConfirmDialog dlg(L"install", L"", main.Handle());
  EXPECT_EQ(::GetWindow(dlg.Handle(), GW_OWNER), main.Handle());
  EXPECT_EQ(::GetWindowLongW(dlg.Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
  TConfirmDialog alone(L"install", L"", nullptr);
  EXPECT_NE(::GetWindowLongW(alone.Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
}

// ------------------------------------------------------------------ answers

struct AnswerCase {
  const char* name;
  const wchar_t* kind;
  POINT at;  // where the painted button is
  int answer;
  bool opensHomePage;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class ConfirmAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(ConfirmAnswer, ClickEndsTheModalLoop) {
  const AnswerCase& c = GetParam();
  TempDir dir(L"confirm");
  Record record(dir);
  // 再了解下 must never start a real browser here: it opens a recording program instead.
  ASSERT_TRUE(PlaceRecorder(dir.path(), L"browser.exe"));
  TConfirmDialog dlg(c.kind, dir / L"browser.exe", nullptr);

  int r = RunModal(dlg, [&] { PostClick(dlg.Handle(), c.at); });
  EXPECT_EQ(r, c.answer);
  EXPECT_FALSE(dlg.Visible());
  if (c.opensHomePage) {
    EXPECT_EQ(record.WaitLines(1), std::vector<std::string>{"browser.exe"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, ConfirmAnswer,
    testing::Values(AnswerCase{"install_close", L"install", {418, 16}, win::mrNo, false},
                    AnswerCase{"install_giveUp", L"install", {160, 137}, win::mrYes, false},
                    // No hover picture ("btn_ok2_h" is not in the skin): still a working click area.
                    AnswerCase{"install_continue", L"install", {303, 137}, win::mrNo, false},
                    AnswerCase{"uninstall_close", L"uninstall", {534, 17}, win::mrNo, false},
                    AnswerCase{"uninstall_tryAgain", L"uninstall", {282, 145}, win::mrNo, true},
                    AnswerCase{"uninstall_remove", L"uninstall", {386, 144}, win::mrYes, false}),
    [](const testing::TestParamInfo<AnswerCase>& i) { return std::string(i.param.name); });

// The keyboard: Enter presses the button the picture shows in blue, which starts with the focus;
// Esc leaves (取消安装) on the install question and is the close cross on the uninstall question;
// Tab goes round the buttons.
struct KeyCase {
  const char* name;
  const wchar_t* kind;
  std::vector<UINT> keys;  // as the dialog receives them, in turn
  int answer;
  bool opensHomePage;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class ConfirmKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(ConfirmKeys, AnswerAsThePictureShows) {
  const KeyCase& c = GetParam();
  TempDir dir(L"confirm keys");
  Record record(dir);
  ASSERT_TRUE(PlaceRecorder(dir.path(), L"browser.exe"));
  TConfirmDialog dlg(c.kind, dir / L"browser.exe", nullptr);
  const int r = RunModal(dlg, [&] {
    for (UINT key : c.keys) ::PostMessageW(dlg.Handle(), WM_KEYDOWN, key, 1);
  });
  EXPECT_EQ(r, c.answer);
  if (c.opensHomePage) {
    EXPECT_EQ(record.WaitLines(1), std::vector<std::string>{"browser.exe"});
  } else {
    PumpFor(200);
    EXPECT_TRUE(record.Lines().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ConfirmKeys,
    testing::Values(KeyCase{"install_enter_ok", L"install", {VK_RETURN}, win::mrNo, false},
                    KeyCase{"install_space_ok", L"install", {VK_SPACE}, win::mrNo, false},
                    KeyCase{"install_escape_giveUp", L"install", {VK_ESCAPE}, win::mrYes, false},
                    // From 确定 round past the close cross to 取消安装.
                    KeyCase{"install_tab_giveUp", L"install", {VK_TAB, VK_TAB, VK_RETURN}, win::mrYes, false},
                    KeyCase{"uninstall_enter_tryAgain", L"uninstall", {VK_RETURN}, win::mrNo, true},
                    KeyCase{"uninstall_escape", L"uninstall", {VK_ESCAPE}, win::mrNo, false},
                    KeyCase{"uninstall_tab_remove", L"uninstall", {VK_TAB, VK_RETURN}, win::mrYes, false}),
    [](const testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

// Alt+F4 answers as Esc does: 取消安装 on the install question, the close cross on the uninstall
// question; only a close from elsewhere (WM_CLOSE) ends with cancel.
TEST(ConfirmModal, AltF4AnswersAsEsc) {
  for (const auto& [kind, answer] : {std::pair{L"install", win::mrYes}, std::pair{L"uninstall", win::mrNo}}) {
    TConfirmDialog dlg(kind, L"", nullptr);
    int r = RunModal(dlg, [&] { ::PostMessageW(dlg.Handle(), WM_SYSKEYDOWN, VK_F4, 1 | (1 << 29)); });
    EXPECT_EQ(r, answer) << Narrow(kind);
  }
}

TEST(ConfirmModal, ClosingByOtherMeansEndsWithCancel) {
  for (const wchar_t* kind : {L"install", L"uninstall"}) {
    TConfirmDialog dlg(kind, L"", nullptr);
    int r = RunModal(dlg, [&] { ::PostMessageW(dlg.Handle(), WM_CLOSE, 0, 0); });
    EXPECT_EQ(r, win::mrCancel) << Narrow(kind);
  }
}

// A window of the program behind the dialog, with a click area over its whole surface.
class MainWindow : public win::TForm {
 public:
  MainWindow() {
    CreateWindowed(L"main", 552, 365);
    area = new win::TClickArea(this, 0, 0, 552, 365);
    area->OnClick = [this](void*) { ++clicks; };
    Show();
  }
  win::TClickArea* area;
  int clicks = 0;
};

// A real left click at screen coordinates, through the system's input queue.
void RealClick(POINT screen) {
  ::SetCursorPos(screen.x, screen.y);
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  ::SendInput(2, in, sizeof(INPUT));
}

TEST(ConfirmModal, WindowBehindTakesNoInputAndDialogIsCentred) {
  MainWindow main;
  PumpFor(200);
  // A point of the main window that the dialog does not cover: 20 px below its top edge.
  POINT onMain{276, 20};
  ::ClientToScreen(main.Handle(), &onMain);

  TConfirmDialog dlg(L"uninstall", L"", main.Handle());
  bool mainEnabled = true, dlgEnabled = false, dlgVisible = false;
  RECT shown{};
  int clicksDuring = -1;
  int r = RunModal(dlg, [&] {
    mainEnabled = ::IsWindowEnabled(main.Handle());
    dlgEnabled = ::IsWindowEnabled(dlg.Handle());
    dlgVisible = dlg.Visible();
    ::GetWindowRect(dlg.Handle(), &shown);
    RealClick(onMain);
    PumpFor(500);
    clicksDuring = main.clicks;
    PostClick(dlg.Handle(), {386, 144});
  });
  EXPECT_EQ(r, win::mrYes);
  EXPECT_FALSE(mainEnabled);
  EXPECT_TRUE(dlgEnabled);
  EXPECT_TRUE(dlgVisible);
  EXPECT_EQ(clicksDuring, 0) << "a real click reached the window behind the dialog";

  RECT wa{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &wa, 0);
  const int x = wa.left + (wa.right - wa.left - 552) / 2, y = wa.top + (wa.bottom - wa.top - 200) / 2;
  EXPECT_TRUE(SameRect(shown, {x, y, x + 552, y + 200})) << "centred on the desktop at its final size";

  // Afterwards the window behind takes input again: the same real click now reaches it.
  EXPECT_TRUE(::IsWindowEnabled(main.Handle()));
  RealClick(onMain);
  EXPECT_TRUE(PumpUntil([&] { return main.clicks == 1; }, 3000)) << "the control click never arrived";
}

// ------------------------------------------------------------------ painting and screenshots

// Writes the snapshot as a 24-bit BMP.
void SaveBmp(const Snapshot& s, const std::wstring& path) {
  const int stride = (s.w() * 3 + 3) & ~3;
  std::string bytes(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + static_cast<size_t>(stride) * s.h(), '\0');
  auto* fh = reinterpret_cast<BITMAPFILEHEADER*>(bytes.data());
  auto* ih = reinterpret_cast<BITMAPINFOHEADER*>(bytes.data() + sizeof(BITMAPFILEHEADER));
  fh->bfType = 0x4D42;
  fh->bfSize = static_cast<DWORD>(bytes.size());
  fh->bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  *ih = {sizeof(BITMAPINFOHEADER), s.w(), s.h(), 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  for (int y = 0; y < s.h(); ++y) {
    char* row = bytes.data() + fh->bfOffBits + static_cast<size_t>(s.h() - 1 - y) * stride;
    for (int x = 0; x < s.w(); ++x) {
      uint32_t p = s.Pixel(x, y);
      row[x * 3] = static_cast<char>(p & 0xFF);
      row[x * 3 + 1] = static_cast<char>((p >> 8) & 0xFF);
      row[x * 3 + 2] = static_cast<char>((p >> 16) & 0xFF);
    }
  }
  WriteFileText(path, bytes);
}

bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

class ConfirmPaint : public testing::TestWithParam<const char*> {};

TEST_P(ConfirmPaint, BackgroundAtRestHoverPicturesOnlyOverTheirButtons) {
  const std::string kind = GetParam();
  TConfirmDialog dlg(std::wstring(kind.begin(), kind.end()), L"", nullptr);
  ASSERT_TRUE(dlg.Background());
  const int w = dlg.ClientWidth(), h = dlg.ClientHeight();

  // The background picture alone, drawn at its own size.
  Snapshot bg(w, h);
  {
    auto picture = LoadResImage(kind == "install" ? L"bg_confirm" : L"bg_confirm_uninstall");
    ASSERT_TRUE(picture);
    Gdiplus::Graphics g(bg.dc());
    g.DrawImage(picture->get(), 0, 0, picture->Width(), picture->Height());
  }

  // At rest the buttons draw nothing: the dialog is exactly its background.
  Snapshot rest(w, h);
  dlg.PaintTo(rest.dc());
  int restDiffs = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) restDiffs += rest.Pixel(x, y) != bg.Pixel(x, y);
  EXPECT_EQ(restDiffs, 0);

  // Every hover picture at full strength: changes appear inside the buttons that have one and
  // nowhere else.
  for (TImageButton* b : {dlg.CloseButton(), dlg.LeftButton(), dlg.RightButton()}) {
    b->SetFrameIndex(b->Frame());  // the top of the fade, which the next tick shows
    b->Timer().Tick();
    ASSERT_EQ(b->Alpha(), 1.0f);
  }
  Snapshot hover(w, h);
  dlg.PaintTo(hover.dc());
  std::vector<int> inside(3, 0);
  int outside = 0;
  const TImageButton* buttons[] = {dlg.CloseButton(), dlg.LeftButton(), dlg.RightButton()};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (hover.Pixel(x, y) == bg.Pixel(x, y)) continue;
      bool in = false;
      for (int i = 0; i < 3; ++i)
        if (Inside(buttons[i]->BoundsRect(), x, y)) ++inside[i], in = true;
      outside += !in;
    }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside[0], 0) << "close cross";
  EXPECT_GT(inside[1], 0) << "left-hand button";
  EXPECT_EQ(inside[2], 0) << "the right-hand button has no hover picture";

  const std::wstring dirPath = BuildDir() + L"screenshots\\";
  EnsureDirectory(dirPath);
  const std::wstring base = dirPath + L"confirm-" + std::wstring(kind.begin(), kind.end());
  SaveBmp(rest, base + L".bmp");
  SaveBmp(hover, base + L"-hover.bmp");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConfirmPaint, testing::Values("install", "uninstall"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
