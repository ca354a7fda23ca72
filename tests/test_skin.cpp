// The skin's controls on a real form: fades, pressed sequence, mouse routing, check box and radio
// group behaviour, and what they paint, read back from a bitmap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

#include "TestSupport.h"
#include "base/Handles.h"
#include "skin/Controls.h"
#include "skin/Picture.h"
#include "win/Form.h"

namespace {

using win::TMouseButton;
using P = TSkinControl::TPicture;

// A form whose background is one known colour; counts its paints.
class GroundForm : public win::TForm {
 public:
  // Every pixel check below compares against 0x0000FF because this colour, with its alpha byte
  // dropped, is what any spot that no control paints reads back as.
  Gdiplus::ARGB ground = 0xFF0000FF;  // opaque blue
  // A test sets this to 0 just before the action it measures, so only the paints caused by that
  // action are counted.
  int paints = 0;

 protected:
  // Each paint clears the whole canvas. A control that draws nothing therefore leaves exactly the
  // ground colour, which several painting checks expect with zero tolerance.
  void FormPaint(win::TCanvas& c) override {
    ++paints;
    c.Graphics().Clear(Gdiplus::Color(ground));
  }
};

// A 32-bit top-down DIB the form paints into, for reading pixels back.
class Canvas {
 public:
  // Tests make it the form's 160 x 100, or just large enough for the pictures they draw straight
  // onto it.
  Canvas(int w, int h) : dib_(w, h) {}
  HDC dc() const { return dib_.dc(); }
  // 0x00RRGGBB
  uint32_t At(int x, int y) const {
    ::GdiFlush();
    // GdiFlush lets queued GDI drawing reach the bits before they are read. A 32-bit row needs no
    // padding, and top-down means row y starts at y * width. Example: At(20, 20) on a 160-wide
    // canvas reads entry 3220. The mask keeps only the colour.
    return dib_.bits()[y * dib_.width() + x] & 0xFFFFFF;
  }

 private:
  base::TDibSection dib_;
};

// Each of the three channels must lie within tol of the wanted one, and the default of 2 absorbs
// rounding in alpha blending. Example: got 0x7F0081 against want 0x800080 differs by 1, 0 and 1,
// so it passes. A tol of 0 asks for the exact colour.
testing::AssertionResult NearRgb(uint32_t got, uint32_t want, int tol = 2) {
  for (int shift : {16, 8, 0}) {
    int g = static_cast<int>((got >> shift) & 0xFF), w = static_cast<int>((want >> shift) & 0xFF);
    if (std::abs(g - w) > tol) return testing::AssertionFailure() << std::hex << "got 0x" << got << ", want 0x" << want;
  }
  return testing::AssertionSuccess();
}

// src drawn over dst with alpha a, per channel (0x00RRGGBB).
uint32_t Blend(uint32_t src, uint32_t dst, double a) {
  // Each channel is mixed on its own and rounded with lround. Example: red 0xFF0000 over blue
  // 0x0000FF at 0.5 gives 127.5 -> 128 in both red and blue, so 0x800080. Green over blue at 0.7
  // gives 178.5 -> 179 and 76.5 -> 77, so 0x00B34D.
  uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    double s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
    out |= static_cast<uint32_t>(std::lround(s * a + d * (1 - a))) << shift;
  }
  return out;
}

// An opaque picture of one colour, standing in for a skin picture.
SkinImagePtr Solid(int w, int h, Gdiplus::ARGB color) {
  // The Graphics object lives in its own scope so that drawing into the bitmap has ended before
  // the bitmap is moved on. The colour is ARGB, so a low alpha byte gives a see-through picture,
  // as the GDI blending cases use.
  auto bmp = std::make_unique<Gdiplus::Bitmap>(w, h, PixelFormat32bppARGB);
  {
    Gdiplus::Graphics g(bmp.get());
    g.Clear(Gdiplus::Color(color));
  }
  return std::make_unique<TSkinImage>(std::move(bmp), nullptr);
}

// Ticks until the control's timer stops; returns the alpha after each tick.
template <typename C>
std::vector<float> TickUntilStopped(C& c, int limit = 40) {
  // Enabled is read first, so a timer that is already stopped gives an empty list and uses none of
  // the limit. The limit of 40 ticks ends the loop for a timer that never stops itself, and the
  // overlong list then fails the comparison.
  std::vector<float> seen;
  while (c.Timer().Enabled() && limit-- > 0) {
    c.Timer().Tick();
    seen.push_back(c.Alpha());
  }
  return seen;
}

// Lengths must match first, so a fade with one frame too many or too few fails even when the
// shared values agree. Values are compared within 1e-6 because Alpha is a float and the expected
// frames are doubles. On failure both lists are printed.
testing::AssertionResult SameAlphas(const std::vector<float>& got, const std::vector<double>& want) {
  bool same = got.size() == want.size();
  for (size_t i = 0; same && i < got.size(); ++i) same = std::fabs(got[i] - want[i]) < 1e-6;
  if (same) return testing::AssertionSuccess();
  auto out = testing::AssertionFailure() << "got {";
  for (float v : got) out << " " << v;
  out << " }, want {";
  for (double v : want) out << " " << v;
  return out << " }";
}

// Frames first..last (stepping by +1 or -1) of an n-frame fade, as alpha values.
std::vector<double> Frames(int n, int first, int last) {
  // Both ends are included, and the step follows the direction. Example: Frames(6, 1, 5) gives
  // 0.2, 0.4, 0.6, 0.8 and 1.0; Frames(8, 6, 0) gives 6/7 down to 0. If first equals last, the
  // result is a single value. Every caller passes n of at least 2.
  std::vector<double> v;
  for (int i = first;; i += first <= last ? 1 : -1) {
    v.push_back(static_cast<double>(i) / (n - 1));
    if (i == last) break;
  }
  return v;
}

// kIn is the button's centre. kOut lies on the 160 x 100 form but outside every control the tests
// place, so moving there always means leaving.
constexpr RECT kBtn{10, 10, 30, 30};  // 20 x 20
constexpr POINT kIn{20, 20};
constexpr POINT kOut{100, 80};

class SkinTest : public testing::Test {
 protected:
  // Controls are made with new and this form as parent, and the tests do not delete them. The
  // window size matches the Canvas that the painting tests read.
  void SetUp() override { form.CreateWindowed(L"skin test", 160, 100); }
  GroundForm form;
};

// ------------------------------------------------------------------ fade tables

struct TableCase {
  // frames is the count handed to the constructor or to SetFrame; table is the whole expected fade
  // table, one alpha per frame.
  int frames;
  std::vector<double> table;
  int frame;      // what Frame reads back
  int restFrame;  // DownRestFrame
};

// gtest finds this overload by argument lookup and uses it to describe a failing parameter instead
// of dumping the struct's bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.frames << " frames"; }

class FadeTable : public SkinTest, public testing::WithParamInterface<TableCase> {};

TEST_P(FadeTable, BuiltAtCreationAndOnFrameWrite) {
  const TableCase& c = GetParam();
  auto* b = new TImageButton(kBtn, &form, c.frames, L"", L"");
  auto* r = new TRadioButton({40, 10, 60, 30}, &form, c.frames, L"", L"");
  auto* w = new TImageButton({70, 10, 90, 30}, &form, 6, L"", L"");
  w->SetFrameIndex(3);
  w->SetFrame(c.frames);
  for (const std::vector<double>* t : {&b->FadeTable(), &r->FadeTable(), &w->FadeTable()}) {
    ASSERT_EQ(t->size(), c.table.size());
    for (size_t i = 0; i < t->size(); ++i) EXPECT_NEAR((*t)[i], c.table[i], 1e-12) << "entry " << i;
  }
  EXPECT_EQ(b->Frame(), c.frame);
  EXPECT_EQ(r->Frame(), c.frame);
  EXPECT_EQ(w->Frame(), c.frame);
  EXPECT_EQ(w->FrameIndex(), 3);  // a new table keeps the current frame
  EXPECT_EQ(b->DownRestFrame(), c.restFrame);
}

// Frame reads back one less than the frame count, with counts below two raised to two. Each rest
// frame is the highest frame whose alpha is at most 0.3, the last pressed value. With 6 frames
// that is frame 1 (0.2), since frame 2 is 0.4. With 8 frames it is frame 2 (2/7), since frame 3 is
// 3/7. With 2 frames it is frame 0.
INSTANTIATE_TEST_SUITE_P(Frames, FadeTable,
                         testing::Values(TableCase{6, {0, 0.2, 0.4, 0.6, 0.8, 1.0}, 5, 1},
                                         TableCase{8, Frames(8, 0, 7), 7, 2},
                                         // 3/10 equals the last pressed value: the rest frame takes it.
                                         TableCase{11, {0, .1, .2, .3, .4, .5, .6, .7, .8, .9, 1.0}, 10, 3},
                                         // Fewer than two frames are taken as two.
                                         TableCase{1, {0, 1.0}, 1, 0}, TableCase{0, {0, 1.0}, 1, 0}),
                         [](const testing::TestParamInfo<TableCase>& i) {
                           // Names come from the frame count, which differs in every case, so
                           // Frames0 and Frames1 stay distinct.
                           return "Frames" + std::to_string(i.param.frames);
                         });

// ------------------------------------------------------------------ image button fades

class ButtonFade : public SkinTest, public testing::WithParamInterface<int> {};

// Moving in starts the timer at 35 ms, and each tick steps one frame, from 1 up to n - 1. Moving
// out steps from n - 2 down to 0. Example with 6 frames: 0.2 up to 1.0 going in, then 0.8 down to
// 0 going out.
TEST_P(ButtonFade, HoverFadesInAndOut) {
  const int n = GetParam();
  auto* b = new TImageButton(kBtn, &form, n, L"", L"");
  EXPECT_FALSE(b->Timer().Enabled());
  EXPECT_EQ(b->Timer().Interval(), 35u);
  EXPECT_EQ(b->Alpha(), 0.0f);

  form.MouseMoveAt(kIn.x, kIn.y);
  EXPECT_EQ(b->Timer().Interval(), 35u);
  EXPECT_TRUE(SameAlphas(TickUntilStopped(*b), Frames(n, 1, n - 1)));
  EXPECT_EQ(b->FrameIndex(), n - 1);

  form.MouseMoveAt(kOut.x, kOut.y);
  EXPECT_TRUE(SameAlphas(TickUntilStopped(*b), Frames(n, n - 2, 0)));
  EXPECT_EQ(b->FrameIndex(), 0);
}

// The press plays its own four alphas at 45 ms a tick, whatever the frame count. The timer then
// returns to 35 ms and stops. Leaving afterwards drops the pressed state and puts the index at the
// rest frame from the fade table test, 1 for 6 frames and 2 for 8. The fade then goes down one
// frame a tick from the frame below it.
TEST_P(ButtonFade, PressDimsInFourStepsAndLeaveFadesFromRestFrame) {
  const int n = GetParam();
  auto* b = new TImageButton(kBtn, &form, n, L"", L"");
  form.MouseMoveAt(kIn.x, kIn.y);
  TickUntilStopped(*b);

  form.MouseDownAt(TMouseButton::mbLeft, kIn.x, kIn.y);
  EXPECT_TRUE(b->Pressed());
  std::vector<float> seen;
  // The interval is checked before every tick, and the loop stops after 10 values. A sequence that
  // never ends fails on length instead of hanging.
  while (b->Timer().Enabled() && seen.size() < 10) {
    EXPECT_EQ(b->Timer().Interval(), 45u) << "before tick " << seen.size() + 1;
    b->Timer().Tick();
    seen.push_back(b->Alpha());
  }
  EXPECT_TRUE(SameAlphas(seen, {0.8, 0.6, 0.4, 0.3}));
  EXPECT_EQ(b->Timer().Interval(), 35u);

  form.MouseUpAt(TMouseButton::mbLeft, kIn.x, kIn.y);
  EXPECT_FALSE(b->Timer().Enabled());
  EXPECT_FLOAT_EQ(b->Alpha(), 0.3f);  // the pressed look stays while the pointer is inside

  form.MouseMoveAt(kOut.x, kOut.y);
  EXPECT_FALSE(b->Pressed());
  const int rest = n == 6 ? 1 : 2;
  EXPECT_EQ(b->FrameIndex(), rest);
  EXPECT_TRUE(SameAlphas(TickUntilStopped(*b), Frames(n, rest - 1, 0)));
}

INSTANTIATE_TEST_SUITE_P(Frames, ButtonFade, testing::Values(6, 8),
                         [](const testing::TestParamInfo<int>& i) { return "Frames" + std::to_string(i.param); });

// After two ticks the press shows 0.6. The release outside moves the index straight to rest frame
// 2 of 8 and fades from 1/7. The slower 45 ms carries over into that fade, and only the full
// four-step sequence of the next press brings back 35 ms.
TEST_F(SkinTest, ButtonLeaveCutsPressedSequenceShortAndKeepsSlowInterval) {
  auto* b = new TImageButton(kBtn, &form, 8, L"", L"");
  form.MouseDownAt(TMouseButton::mbRight, kIn.x, kIn.y);  // any button starts the sequence
  b->Timer().Tick();
  b->Timer().Tick();
  EXPECT_FLOAT_EQ(b->Alpha(), 0.6f);
  form.MouseUpAt(TMouseButton::mbRight, kOut.x, kOut.y);  // released outside: the pointer leaves
  EXPECT_FALSE(b->Pressed());
  EXPECT_EQ(b->FrameIndex(), 2);
  EXPECT_EQ(b->Timer().Interval(), 45u);
  EXPECT_TRUE(SameAlphas(TickUntilStopped(*b), {1.0 / 7, 0}));
  EXPECT_EQ(b->Timer().Interval(), 45u);  // until a pressed sequence completes

  form.MouseDownAt(TMouseButton::mbLeft, kIn.x, kIn.y);
  EXPECT_TRUE(SameAlphas(TickUntilStopped(*b), {0.8, 0.6, 0.4, 0.3}));
  EXPECT_EQ(b->Timer().Interval(), 35u);
}

// Example with 8 frames: three ticks in give 1/7, 2/7 and 3/7. Leaving then gives 6/7 down to 0,
// not 2/7 down. Later, two ticks out from the top give 6/7 and 5/7, and entering goes on from
// there with 6/7 and then 1.
TEST_F(SkinTest, ButtonFadeReversals) {
  auto* b = new TImageButton(kBtn, &form, 8, L"", L"");
  // Leaving half-way through a fade-in restarts the fade-out from the top frame.
  form.MouseMoveAt(kIn.x, kIn.y);
  for (int i = 0; i < 3; ++i) b->Timer().Tick();
  EXPECT_FLOAT_EQ(b->Alpha(), 3.0f / 7);
  form.MouseMoveAt(kOut.x, kOut.y);
  EXPECT_TRUE(SameAlphas(TickUntilStopped(*b), Frames(8, 6, 0)));

  // Entering half-way through a fade-out turns back at the current frame.
  form.MouseMoveAt(kIn.x, kIn.y);
  TickUntilStopped(*b);
  form.MouseMoveAt(kOut.x, kOut.y);
  b->Timer().Tick();
  b->Timer().Tick();
  EXPECT_FLOAT_EQ(b->Alpha(), 5.0f / 7);
  form.MouseMoveAt(kIn.x, kIn.y);
  EXPECT_TRUE(SameAlphas(TickUntilStopped(*b), {6.0 / 7, 1.0}));
}

// The index is kept as written and brought into range only on the next tick. Writing 40 with the
// pointer inside ends at alpha 1 after one tick. Writing -7 with the pointer outside ends at 0
// after one tick.
TEST_F(SkinTest, ButtonFrameIndexWrittenOutOfRangeIsClampedByNextTick) {
  auto* b = new TImageButton(kBtn, &form, 6, L"", L"");
  form.MouseMoveAt(kIn.x, kIn.y);
  b->SetFrameIndex(40);
  EXPECT_TRUE(SameAlphas(TickUntilStopped(*b), {1.0}));
  form.MouseMoveAt(kOut.x, kOut.y);
  b->SetFrameIndex(-7);
  EXPECT_TRUE(SameAlphas(TickUntilStopped(*b), {0.0}));
}

// ------------------------------------------------------------------ mouse routing and events

struct RouteCase {
  // name labels the case in gtest output. drive plays mouse actions on the form in form
  // coordinates. events is the log the handlers below must build.
  const char* name;
  std::function<void(win::TForm&)> drive;
  const char* events;  // as recorded below
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class ButtonEvents : public SkinTest, public testing::WithParamInterface<RouteCase> {};

// Each handler appends one word and a space. Mouse events carry coordinates relative to the
// button, that is, the form point minus the button's top-left corner (10, 10).
TEST_P(ButtonEvents, ClickOnlyForLeftPressAndReleaseInsideBeforeRelease) {
  auto* b = new TImageButton(kBtn, &form, 6, L"", L"");
  std::string log;
  // A handler called with another sender writes "!sender:" before its word, so a wrong sender
  // shows up as a mismatch in the log.
  auto note = [&](void* sender, const std::string& what) { log += (sender == b ? "" : "!sender:") + what + " "; };
  b->OnEnter = [&](void* s) { note(s, "enter"); };
  b->OnLeave = [&](void* s) { note(s, "leave"); };
  b->OnClick = [&](void* s) { note(s, "click"); };
  auto mouse = [&](const char* what) {
    // what is captured by value because the handler runs after mouse() has returned. note, and
    // through it b and log, live for the whole test. The button letter is L, R or M, matching the
    // expected strings.
    return [&, what](void* s, TMouseButton btn, win::TShiftState, int x, int y) {
      const char* name = btn == TMouseButton::mbLeft ? "L" : btn == TMouseButton::mbRight ? "R" : "M";
      note(s, std::string(what) + name + "@" + std::to_string(x) + "," + std::to_string(y));
    };
  };
  b->OnPress = mouse("down");
  b->OnRelease = mouse("up");
  GetParam().drive(form);
  EXPECT_EQ(log, GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(Route, ButtonEvents,
                         testing::Values(RouteCase{"LeftInside",
                                                   [](win::TForm& f) {
                                                     // The move to (12, 15) enters. The press logs 2,5,
                                                     // and the release at (25, 28) logs 15,18, still
                                                     // inside. So the click comes, and it is logged
                                                     // before the release.
                                                     f.MouseMoveAt(12, 15);
                                                     f.MouseDownAt(TMouseButton::mbLeft, 12, 15);
                                                     f.MouseUpAt(TMouseButton::mbLeft, 25, 28);
                                                   },
                                                   "enter downL@2,5 click upL@15,18 "},
                                         RouteCase{"LeftReleasedOutside",
                                                   [](win::TForm& f) {
                                                     // The press alone, with no move first, is enough to
                                                     // enter. The move out logs leave while the button is
                                                     // still held. The release at (100, 80) still reaches
                                                     // the button, as 90,70, and gives no click.
                                                     f.MouseDownAt(TMouseButton::mbLeft, 20, 20);
                                                     f.MouseMoveAt(kOut.x, kOut.y);
                                                     f.MouseUpAt(TMouseButton::mbLeft, kOut.x, kOut.y);
                                                   },
                                                   "enter downL@10,10 leave upL@90,70 "},
                                         RouteCase{"RightInside",
                                                   [](win::TForm& f) {
                                                     // Right and middle presses and releases are
                                                     // reported, but neither gives a click.
                                                     f.MouseDownAt(TMouseButton::mbRight, 20, 20);
                                                     f.MouseUpAt(TMouseButton::mbRight, 20, 20);
                                                   },
                                                   "enter downR@10,10 upR@10,10 "},
                                         RouteCase{"MiddleInside",
                                                   [](win::TForm& f) {
                                                     f.MouseDownAt(TMouseButton::mbMiddle, 20, 20);
                                                     f.MouseUpAt(TMouseButton::mbMiddle, 20, 20);
                                                   },
                                                   "enter downM@10,10 upM@10,10 "},
                                         RouteCase{"DoubleClickClicksOnce",
                                                   [](win::TForm& f) {
                                                     // The true marks the second press as a double click.
                                                     // The pair still logs its press and release, but
                                                     // there is no second click.
                                                     f.MouseDownAt(TMouseButton::mbLeft, 20, 20);
                                                     f.MouseUpAt(TMouseButton::mbLeft, 20, 20);
                                                     f.MouseDownAt(TMouseButton::mbLeft, 20, 20, true);
                                                     f.MouseUpAt(TMouseButton::mbLeft, 20, 20);
                                                   },
                                                   "enter downL@10,10 click upL@10,10 downL@10,10 upL@10,10 "}),
                         [](const testing::TestParamInfo<RouteCase>& i) { return std::string(i.param.name); });

// A button that its own click hides (an install error on the custom page) comes back at rest,
// not dimmed and pressed; so does a check box hidden while held.
TEST_F(SkinTest, ControlsHiddenWhilePressedComeBackAtRest) {
  // The click hides the button while it shows the finished press at 0.3. After the release the
  // button must be at rest: not pressed, timer stopped, alpha 0, and the 35 ms interval rather
  // than the pressed 45 ms.
  auto* b = new TImageButton(kBtn, &form, 8, L"", L"");
  b->OnClick = [b](void*) { b->Hide(); };
  form.MouseMoveAt(kIn.x, kIn.y);
  TickUntilStopped(*b);
  form.MouseDownAt(TMouseButton::mbLeft, kIn.x, kIn.y);
  TickUntilStopped(*b);
  ASSERT_FLOAT_EQ(b->Alpha(), 0.3f);
  form.MouseUpAt(TMouseButton::mbLeft, kIn.x, kIn.y);
  EXPECT_FALSE(b->Visible());
  EXPECT_FALSE(b->Pressed());
  EXPECT_FALSE(b->Timer().Enabled());
  EXPECT_EQ(b->Alpha(), 0.0f);
  EXPECT_EQ(b->Timer().Interval(), 35u);
  b->Show();
  form.MouseMoveAt(kIn.x, kIn.y);
  EXPECT_TRUE(SameAlphas(TickUntilStopped(*b), Frames(8, 1, 7))) << "an ordinary hover again";

  // The check box is pressed at (60, 20) and then hidden with the button still down. Hiding must
  // clear Pressed and Hot so that the later release finds nothing to toggle.
  auto* cb = new TCheckBox({40, 10, 120, 33}, &form, 12, L"", L"", L"");
  form.MouseDownAt(TMouseButton::mbLeft, 60, 20);
  ASSERT_TRUE(cb->Pressed());
  cb->Hide();
  EXPECT_FALSE(cb->Pressed());
  EXPECT_FALSE(cb->Hot());
  form.MouseUpAt(TMouseButton::mbLeft, 60, 20);
  EXPECT_FALSE(cb->Checked()) << "a hidden box takes no click";
}

// ------------------------------------------------------------------ painting

TEST_F(SkinTest, ButtonDrawsHoverPictureStretchedWithItsAlpha) {
  // With 3 frames, one tick of hover gives 0.5, and red over blue at half is 0x800080, as Blend
  // shows. (30, 30) and (9, 20) sit just past the bottom-right corner and the left edge, because a
  // RECT's right and bottom lie outside it.
  auto* b = new TImageButton(kBtn, &form, 3, L"", L"");  // frames 0, 0.5, 1.0
  b->SetPicture(P::Hover, Solid(10, 10, 0xFFFF0000));    // stretched over the 20 x 20 control
  Canvas c(160, 100);
  const uint32_t blue = 0x0000FF, red = 0xFF0000;

  form.PaintTo(c.dc());
  EXPECT_TRUE(NearRgb(c.At(20, 20), blue)) << "at rest only the form shows";

  form.MouseMoveAt(kIn.x, kIn.y);
  b->Timer().Tick();
  ASSERT_FLOAT_EQ(b->Alpha(), 0.5f);
  form.PaintTo(c.dc());
  // Inside the picture's own 10 x 10 and beyond it (stretched); the outermost pixels of a
  // stretched picture may be smoothed, so they are left out.
  for (POINT p : {POINT{13, 13}, POINT{20, 20}, POINT{26, 26}})
    EXPECT_TRUE(NearRgb(c.At(p.x, p.y), 0x800080)) << p.x << "," << p.y;
  EXPECT_TRUE(NearRgb(c.At(30, 30), blue)) << "clipped to the control";
  EXPECT_TRUE(NearRgb(c.At(9, 20), blue));

  // The second tick reaches alpha 1.0, so the picture hides the form completely.
  b->Timer().Tick();
  form.PaintTo(c.dc());
  EXPECT_TRUE(NearRgb(c.At(20, 20), red));
}

// The first Update paints whatever showing the form left pending, so the count starts clean. A
// button tick paints during Tick itself. A check box tick paints nothing until Update handles what
// it invalidated.
TEST_F(SkinTest, ButtonTickRepaintsAtOnceCheckBoxTickOnlyInvalidates) {
  auto* b = new TImageButton(kBtn, &form, 6, L"", L"");
  auto* cb = new TCheckBox({40, 10, 120, 33}, &form, 12, L"", L"", L"");
  form.Show();
  form.Update();
  form.MouseMoveAt(kIn.x, kIn.y);
  form.paints = 0;
  b->Timer().Tick();
  EXPECT_EQ(form.paints, 1);

  // Moving to (60, 20) enters the check box and leaves the button. The Update after it paints
  // anything already pending, so only the tick's effect is counted.
  form.MouseMoveAt(60, 20);
  form.Update();
  form.paints = 0;
  cb->Timer().Tick();
  EXPECT_EQ(form.paints, 0);
  form.Update();
  EXPECT_EQ(form.paints, 1);
}

// A key as the system delivers it to the form that has the keyboard focus.
void Key(win::TForm& form, UINT vk) { ::SendMessageW(form.Handle(), WM_KEYDOWN, vk, 1); }

// ------------------------------------------------------------------ check box

// Enter and Space on the focused control do what a left click does.
TEST_F(SkinTest, EnterAndSpaceActAsALeftClick) {
  // Focus is set with SetFocusedControl, and keys arrive through the form's window. The box's
  // OnClick sees Checked already changed, so Space ticks it and Enter then unticks it.
  auto* button = new TImageButton(kBtn, &form, 6, L"", L"");
  auto* box = new TCheckBox({40, 10, 140, 33}, &form, 12, L"", L"", L"");
  box->SetCaption(L"关联常见视频文件");
  std::vector<std::string> seen;
  button->OnClick = [&](void*) { seen.push_back("button"); };
  box->OnClick = [&](void*) { seen.push_back(box->Checked() ? "ticked" : "unticked"); };
  form.SetFocusedControl(button);
  Key(form, VK_RETURN);
  form.SetFocusedControl(box);
  Key(form, VK_SPACE);
  Key(form, VK_RETURN);
  EXPECT_EQ(seen, (std::vector<std::string>{"button", "ticked", "unticked"}));
  EXPECT_EQ(box->AccessibleName(), L"关联常见视频文件") << "a check box is called by its caption";
  EXPECT_EQ(box->Role(), win::TAccessibleRole::CheckBox);
  EXPECT_EQ(button->Role(), win::TAccessibleRole::PushButton);
}

constexpr RECT kBox{10, 10, 110, 33};  // 100 x 23

// Right and middle clicks still press and release the box, but only a left click toggles it and
// raises OnClick.
TEST_F(SkinTest, CheckBoxTogglesOnLeftClickOnly) {
  auto* cb = new TCheckBox(kBox, &form, 12, L"", L"", L"");
  std::vector<bool> seen;
  cb->OnClick = [&](void* s) {
    EXPECT_EQ(s, cb);
    seen.push_back(cb->Checked());
  };
  auto click = [&](TMouseButton btn, bool dbl = false) {
    form.MouseDownAt(btn, 30, 20, dbl);
    EXPECT_TRUE(cb->Pressed());
    form.MouseUpAt(btn, 30, 20);
    EXPECT_FALSE(cb->Pressed());
  };
  click(TMouseButton::mbLeft);
  EXPECT_TRUE(cb->Checked());
  click(TMouseButton::mbRight);
  click(TMouseButton::mbMiddle);
  EXPECT_TRUE(cb->Checked());
  click(TMouseButton::mbLeft);
  click(TMouseButton::mbLeft, true);  // second press of a double click
  EXPECT_FALSE(cb->Checked());
  // There are only two events. The double-click press neither toggled the box nor raised OnClick,
  // so it stayed unticked after the fourth click.
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));

  cb->SetChecked(true);  // no event
  EXPECT_TRUE(cb->Checked());
  EXPECT_EQ(seen.size(), 2u);

  // Released outside: no toggle.
  form.MouseDownAt(TMouseButton::mbLeft, 30, 20);
  form.MouseUpAt(TMouseButton::mbLeft, kOut.x, kOut.y);
  EXPECT_TRUE(cb->Checked());
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(SkinTest, CheckBoxTimerRunsUntilATickFindsNothingChanged) {
  auto* cb = new TCheckBox(kBox, &form, 12, L"", L"", L"");
  EXPECT_FALSE(cb->Timer().Enabled());
  cb->SetChecked(true);
  EXPECT_FALSE(cb->Timer().Enabled()) << "Checked invalidates without the timer";

  // The changes run in this order. So "press" and "release" happen with the pointer already inside
  // from "enter", and "leave" is the only move out. Each change must show the same two-tick
  // pattern.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"Caption", [&] { cb->SetCaption(L"x"); }},
      {"CaptionColor", [&] { cb->SetCaptionColor(0xFF1C4692); }},
      {"enter", [&] { form.MouseMoveAt(30, 20); }},
      {"press", [&] { form.MouseDownAt(TMouseButton::mbRight, 30, 20); }},
      {"release", [&] { form.MouseUpAt(TMouseButton::mbRight, 30, 20); }},
      {"leave", [&] { form.MouseMoveAt(kOut.x, kOut.y); }},
  };
  for (const auto& [name, change] : changes) {
    change();
    EXPECT_TRUE(cb->Timer().Enabled()) << name;
    EXPECT_EQ(cb->Timer().Interval(), 35u) << name;
    cb->Timer().Tick();  // shows the change
    EXPECT_TRUE(cb->Timer().Enabled()) << name;
    cb->Timer().Tick();  // nothing new: invalidates once more and stops
    EXPECT_FALSE(cb->Timer().Enabled()) << name;
  }
  // A change between ticks keeps it running.
  cb->SetCaption(L"y");
  cb->Timer().Tick();
  // The colour change between the two ticks gives the second tick something new, so the timer does
  // not stop.
  cb->SetCaptionColor(0xFF666666);
  cb->Timer().Tick();
  EXPECT_TRUE(cb->Timer().Enabled());
}

// The pixel (30, 30) lies inside the 23 x 23 box at the control's top-left. Each box picture is
// drawn at 0.7 over the ground. The hover picture shows while the pointer is inside; with a button
// held, the normal one returns. The tick picture goes on top at 0.7 again. Example: green over
// blue at 0.7 reads 0x00B34D.
TEST_F(SkinTest, CheckBoxDrawsHotOrNormalBoxAndTickAtSeventyPercent) {
  auto* cb = new TCheckBox(kBox, &form, 12, L"", L"", L"");
  const uint32_t blue = 0x0000FF, green = 0x00FF00, red = 0xFF0000, white = 0xFFFFFF;
  cb->SetPicture(P::Normal, Solid(23, 23, 0xFF00FF00));
  cb->SetPicture(P::Hover, Solid(23, 23, 0xFFFF0000));
  cb->SetPicture(P::Mark, Solid(23, 23, 0xFFFFFFFF));
  Canvas c(160, 100);
  auto boxPixel = [&] {
    form.PaintTo(c.dc());
    return c.At(10 + 20, 10 + 20);
  };
  EXPECT_TRUE(NearRgb(boxPixel(), Blend(green, blue, 0.7))) << "new";
  EXPECT_TRUE(NearRgb(c.At(10 + 23, 20), blue)) << "nothing right of the box without a caption";
  form.MouseMoveAt(20, 20);
  EXPECT_TRUE(NearRgb(boxPixel(), Blend(red, blue, 0.7))) << "hot";
  form.MouseDownAt(TMouseButton::mbRight, 20, 20);
  EXPECT_TRUE(NearRgb(boxPixel(), Blend(green, blue, 0.7))) << "button held";
  form.MouseUpAt(TMouseButton::mbRight, 20, 20);
  EXPECT_TRUE(NearRgb(boxPixel(), Blend(red, blue, 0.7))) << "released";
  cb->SetChecked(true);
  EXPECT_TRUE(NearRgb(boxPixel(), Blend(white, Blend(red, blue, 0.7), 0.7))) << "ticked";
  form.MouseMoveAt(kOut.x, kOut.y);
  EXPECT_TRUE(NearRgb(boxPixel(), Blend(white, Blend(green, blue, 0.7), 0.7))) << "left";

  // Without a box picture neither box nor tick is drawn.
  cb->SetPicture(P::Normal, nullptr);
  EXPECT_TRUE(NearRgb(boxPixel(), blue)) << "no box";
}

// captionX is where the caption's first ink may start, counted from the control's left edge. 28 is
// the 23-pixel box plus 5; without a box it is 5.
struct CaptionCase {
  const char* name;
  bool withBox;
  int captionX;
};

void PrintTo(const CaptionCase& c, std::ostream* os) { *os << c.name; }

class CheckBoxCaption : public SkinTest, public testing::WithParamInterface<CaptionCase> {};

// The test is skipped when GDI+ cannot find the font family. Every pixel that is not exactly the
// ground colour counts toward the caption's bounds, smoothed glyph edges included. The left edge
// may fall up to 4 pixels past the expected start, leaving room for the glyphs' own side space.
TEST_P(CheckBoxCaption, StartsFivePixelsRightOfTheBox) {
  {
    Gdiplus::FontFamily ff(L"宋体");
    if (ff.GetLastStatus() != Gdiplus::Ok) GTEST_SKIP() << "no font for 宋体 in this prefix";
  }
  auto* cb = new TCheckBox(kBox, &form, 12, L"", L"", L"");
  // A fully transparent box leaves no ink, so only the caption's position shows that the box was
  // allowed for.
  if (GetParam().withBox) cb->SetPicture(P::Normal, Solid(23, 23, 0x00000000));  // fully transparent box
  cb->SetCaption(L"测试");
  cb->SetCaptionColor(0xFF000000);
  Canvas c(160, 100);
  form.PaintTo(c.dc());
  int minX = 1000, maxX = -1, minY = 1000, maxY = -1;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 160; ++x)
      if (c.At(x, y) != 0x0000FF) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
  ASSERT_GE(maxX, 0) << "no caption drawn";
  const int left = kBox.left + GetParam().captionX;
  EXPECT_GE(minX, left);
  EXPECT_LE(minX, left + 4);
  EXPECT_LT(maxX, kBox.right);
  // Vertically centred on the control, one pixel low: centre line at 11.5 + 1.
  EXPECT_NEAR((minY + maxY) / 2.0, kBox.top + 12.5, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Caption, CheckBoxCaption,
                         testing::Values(CaptionCase{"BesideBox", true, 28}, CaptionCase{"NoBox", false, 5}),
                         [](const testing::TestParamInfo<CaptionCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------------ radio buttons

class RadioTest : public SkinTest {
 protected:
  // a joins twice on purpose, so the member list can show that a repeated join is listed once.
  // Every member's OnClick records its sender, so a test can tell which member clicked and in what
  // order.
  void SetUp() override {
    SkinTest::SetUp();
    a = new TRadioButton({10, 10, 70, 30}, &form, 10, L"", L"");
    b = new TRadioButton({10, 40, 70, 60}, &form, 10, L"", L"");
    a->JoinGroup(&group);
    b->JoinGroup(&group);
    a->JoinGroup(&group);
    for (TRadioButton* r : {a, b}) r->OnClick = [this](void* s) { clicks.push_back(s); };
  }
  TRadioGroup group;
  TRadioButton* a = nullptr;
  TRadioButton* b = nullptr;
  std::vector<void*> clicks;
};

TEST_F(RadioTest, JoiningTwiceListsOnce) {
  EXPECT_EQ(group.Members(), (std::vector<TRadioButton*>{a, b}));
  EXPECT_EQ(a->Group(), &group);
}

// Pressing b selects it on the press itself, before any release, and a stops being down. Ticking
// both timers together shows the two fades run in step, each over 9 steps. The click is recorded
// only after the release.
TEST_F(RadioTest, PressSelectsAndRaisesTheOthers) {
  a->SetDown(true);
  EXPECT_TRUE(SameAlphas(TickUntilStopped(*a), Frames(10, 1, 9)));

  form.MouseDownAt(TMouseButton::mbLeft, 20, 50);
  EXPECT_TRUE(b->Down());
  EXPECT_FALSE(a->Down());
  // Both fade in step: b's dot in, a's dot out.
  std::vector<float> in, out;
  // The ASSERT ends the loop after 20 values if either timer never stops.
  while (a->Timer().Enabled() || b->Timer().Enabled()) {
    ASSERT_LT(in.size(), 20u);
    a->Timer().Tick();
    b->Timer().Tick();
    in.push_back(b->Alpha());
    out.push_back(a->Alpha());
  }
  EXPECT_TRUE(SameAlphas(in, Frames(10, 1, 9)));
  EXPECT_TRUE(SameAlphas(out, Frames(10, 8, 0)));
  form.MouseUpAt(TMouseButton::mbLeft, 20, 50);
  EXPECT_EQ(clicks, (std::vector<void*>{b}));

  // Pressing the selected button again changes nothing visible.
  form.MouseDownAt(TMouseButton::mbLeft, 20, 50);
  form.MouseUpAt(TMouseButton::mbLeft, 20, 50);
  EXPECT_TRUE(b->Down());
  EXPECT_FALSE(a->Down());
  // The second press still wakes both timers, but each runs for just one tick, which keeps b at 1
  // and a at 0.
  EXPECT_TRUE(SameAlphas(TickUntilStopped(*b), {1.0}));
  EXPECT_TRUE(SameAlphas(TickUntilStopped(*a), {0.0}));
}

// (20, 20) is inside a. A right press moves the selection there but raises no click.
TEST_F(RadioTest, RightPressSelectsWithoutClick) {
  b->SetDown(true);
  form.MouseDownAt(TMouseButton::mbRight, 20, 20);
  form.MouseUpAt(TMouseButton::mbRight, 20, 20);
  EXPECT_TRUE(a->Down());
  EXPECT_FALSE(b->Down());
  EXPECT_TRUE(clicks.empty());
}

// SetDown(false) on the selected member selects no other one. A later middle press on b selects b.
TEST_F(RadioTest, DownFalseLeavesNoneDownUntilAPress) {
  a->SetDown(true);
  a->SetDown(false);
  EXPECT_FALSE(a->Down());
  EXPECT_FALSE(b->Down());
  EXPECT_TRUE(SameAlphas(TickUntilStopped(*a), {0.0})) << "the dot fades out";
  form.MouseDownAt(TMouseButton::mbMiddle, 20, 50);
  EXPECT_TRUE(b->Down());
  EXPECT_FALSE(a->Down());
}

// The view owns the group and the form owns the buttons: either may go first.
TEST_F(RadioTest, GroupAndButtonsMayGoInEitherOrder) {
  // The inner group is destroyed first, and c's pointer to it is cleared. Deleting b then takes it
  // off the fixture's group list. b is set to null so nothing later uses the deleted button.
  auto* c = new TRadioButton({10, 70, 70, 90}, &form, 10, L"", L"");
  {
    TRadioGroup shortLived;
    c->JoinGroup(&shortLived);
    EXPECT_EQ(c->Group(), &shortLived);
  }
  EXPECT_EQ(c->Group(), nullptr);
  c->SetDown(true);  // touches no group
  delete b;
  EXPECT_EQ(group.Members(), (std::vector<TRadioButton*>{a}));
  b = nullptr;
}

// A button that has joined no group changes on its own: setting it down leaves a down as well.
TEST_F(RadioTest, ButtonOutsideTheGroupChangesAlone) {
  auto* loner = new TRadioButton({10, 70, 70, 90}, &form, 10, L"", L"");
  a->SetDown(true);
  loner->SetDown(true);
  EXPECT_TRUE(a->Down());
  EXPECT_TRUE(loner->Down());
  EXPECT_EQ(loner->Group(), nullptr);
}

// The keyboard as Windows radio groups have it: Tab stops only at the selected member, the arrows
// move the focus round the group's visible members and select as they go.
TEST_F(RadioTest, ArrowsMoveAndSelectTabStopsAtTheSelectedOne) {
  // c joins late, as the third member. The arrows wrap: from b, Down goes to c, Right wraps to a,
  // Up wraps back to c, and Left goes to b. Each move selects a member and raises OnClick. After c
  // is hidden, Down from b goes to a. Space on the already selected a still clicks, so the four
  // arrow clicks, that move and Space make 6.
  auto* c = new TRadioButton({10, 70, 70, 90}, &form, 10, L"", L"");
  c->JoinGroup(&group);
  c->OnClick = [this](void* s) { clicks.push_back(s); };
  EXPECT_EQ(form.TabOrder(), (std::vector<win::TControl*>{a, b, c})) << "none selected: every one";
  b->SetDown(true);
  EXPECT_EQ(form.TabOrder(), (std::vector<win::TControl*>{b}));
  form.SetFocusedControl(b);

  std::vector<win::TControl*> focus;
  for (UINT key : {VK_DOWN, VK_RIGHT, VK_UP, VK_LEFT}) {
    Key(form, key);
    focus.push_back(form.FocusedControl());
    int down = 0;
    for (TRadioButton* r : {a, b, c}) down += r->Down();
    EXPECT_EQ(down, 1);
    EXPECT_TRUE(static_cast<TRadioButton*>(form.FocusedControl())->Down());
  }
  EXPECT_EQ(focus, (std::vector<win::TControl*>{c, a, c, b}));
  EXPECT_EQ(clicks, (std::vector<void*>{c, a, c, b}));

  c->Hide();
  Key(form, VK_DOWN);
  EXPECT_EQ(form.FocusedControl(), a) << "a hidden member is passed over";
  Key(form, VK_SPACE);
  EXPECT_TRUE(a->Down());
  EXPECT_EQ(clicks.size(), 6u);
  // On a radio button, Checked reads the same as Down.
  EXPECT_TRUE(a->Checked());
  EXPECT_FALSE(b->Checked());

  // A press of the mouse focuses a member that Tab passes over, as it selects it.
  ASSERT_FALSE(b->TabStop());
  form.MouseDownAt(TMouseButton::mbLeft, 20, 50);
  EXPECT_EQ(form.FocusedControl(), b);
  EXPECT_TRUE(b->Down());
}

// Entering and leaving change only Hot. Each one wakes the timer for a single tick that keeps the
// selected dot at 1.
TEST_F(RadioTest, EnterAndLeaveSetHotAndKeepThePicture) {
  std::string log;
  a->OnEnter = [&](void* s) { log += s == a ? "enter " : "!enter "; };
  a->OnLeave = [&](void* s) { log += s == a ? "leave " : "!leave "; };
  a->SetDown(true);
  TickUntilStopped(*a);
  form.MouseMoveAt(20, 20);
  EXPECT_TRUE(a->Hot());
  EXPECT_TRUE(SameAlphas(TickUntilStopped(*a), {1.0}));
  form.MouseMoveAt(kOut.x, kOut.y);
  EXPECT_FALSE(a->Hot());
  EXPECT_TRUE(SameAlphas(TickUntilStopped(*a), {1.0}));
  EXPECT_EQ(log, "enter leave ");
}

// With 3 frames, one tick after SetDown gives 0.5. The ring is 10 x 10 at the control's top-left
// and is drawn opaque. The 20 x 20 dot covers x 100 to 119 at its own size, so (125, 15), though
// inside the 40-wide control, stays ground. Example: green over red at 0.5 is 0x808000.
TEST_F(RadioTest, DrawsRingOpaqueAndDotFaded) {
  auto* r = new TRadioButton({100, 10, 140, 30}, &form, 3, L"", L"");  // frames 0, 0.5, 1.0
  r->SetPicture(P::Normal, Solid(10, 10, 0xFFFF0000));
  r->SetPicture(P::Mark, Solid(20, 20, 0xFF00FF00));  // drawn at its own size, not stretched
  Canvas c(160, 100);
  const uint32_t blue = 0x0000FF, red = 0xFF0000, green = 0x00FF00;
  form.PaintTo(c.dc());
  EXPECT_TRUE(NearRgb(c.At(105, 15), red));
  EXPECT_TRUE(NearRgb(c.At(115, 15), blue));

  r->SetDown(true);
  r->Timer().Tick();
  form.PaintTo(c.dc());
  EXPECT_TRUE(NearRgb(c.At(105, 15), Blend(green, red, 0.5)));
  EXPECT_TRUE(NearRgb(c.At(115, 15), Blend(green, blue, 0.5)));
  EXPECT_TRUE(NearRgb(c.At(125, 15), blue));
}

// ------------------------------------------------------------------ skin pictures

TEST(SkinPictures, MissingNamesGiveNoPicture) {
  // An unknown name and an empty name both give an empty pointer.
  EXPECT_FALSE(LoadResImage(L"btn_ok2_h"));
  EXPECT_FALSE(LoadResImage(L""));
}

// sizeof junk counts the closing null, so 14 bytes are handed over.
TEST(SkinPictures, DataThatDoesNotDecodeDrawsNothing) {
  static const char junk[] = "not a picture";
  TSkinImage img(junk, sizeof junk);
  EXPECT_EQ(img.get(), nullptr);
  EXPECT_EQ(img.Width(), 0);
  EXPECT_EQ(img.Height(), 0);
  Canvas c(8, 8);
  EXPECT_FALSE(DrawSkinImage(c.dc(), img, 0, 0));
}

// The GDI form of a picture blends like GDI+ draws it: its own alpha times the given one, over
// what is there; a one-pixel column stretches without smoothing.
TEST(SkinPictures, GdiFormBlendsWithItsOwnAlphaTimesTheGivenOne) {
  // Each case draws a 4 x 4 Solid on a canvas filled blue with a GDI brush. Example: green at
  // alpha 128 means 128/255, about 0.502, so the result is 0x00807F. A half-alpha red drawn at 128
  // multiplies the two alphas to about 0.252. A picture with alpha 0 leaves the ground as it was.
  const uint32_t blue = 0x0000FF, red = 0xFF0000, green = 0x00FF00;
  struct Case {
    Gdiplus::ARGB picture;
    BYTE alpha;
    uint32_t want;
  } cases[] = {
      {0xFF00FF00, 255, green},
      {0xFF00FF00, 128, Blend(green, blue, 128 / 255.0)},
      {0x80FF0000, 255, Blend(red, blue, 128 / 255.0)},
      {0x80FF0000, 128, Blend(red, blue, 128 / 255.0 * 128 / 255.0)},
      {0x00FF0000, 255, blue},
  };
  for (const Case& k : cases) {
    Canvas c(40, 4);
    HBRUSH b = ::CreateSolidBrush(RGB(0, 0, 0xFF));
    RECT all{0, 0, 40, 4};
    ::FillRect(c.dc(), &all, b);
    ::DeleteObject(b);
    SkinImagePtr pic = Solid(4, 4, k.picture);
    ASSERT_TRUE(DrawSkinImage(c.dc(), *pic, 0, 0, k.alpha));
    EXPECT_TRUE(NearRgb(c.At(2, 2), k.want, 2)) << std::hex << k.picture << " at " << int(k.alpha);
    // Tolerance 0: the pixel beside the picture must be exactly as it was.
    EXPECT_TRUE(NearRgb(c.At(5, 2), blue, 0)) << "outside the picture";
    // One column stretched over 30 pixels, from x = 8.
    ASSERT_TRUE(DrawSkinImage(c.dc(), *pic, 8, 0, 30, 4, 1, 0, 1, 4, k.alpha));
    for (int x : {8, 20, 37}) EXPECT_TRUE(NearRgb(c.At(x, 1), k.want, 2)) << "stretched, x=" << x;
    EXPECT_TRUE(NearRgb(c.At(38, 1), blue, 0)) << "past the stretch";
  }
}

// A PNG file of w x h opaque pixels, colour(x, y) = 0xRRGGBB.
std::string PngOf(int w, int h, const std::function<uint32_t(int, int)>& colour) {
  std::vector<unsigned char> rgba;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = colour(x, y);
      rgba.insert(rgba.end(), {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                               static_cast<unsigned char>(c), 255});
    }
  std::string out;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
      &out, w, h, 4, rgba.data(), w * 4);
  return out;
}

// Above 100 % a picture comes from its set at twice the size: as it is at 200 %, drawn down with
// a filter that weighs every pixel below that (one-pixel stripes turn to an even grey, where a
// nearest-neighbour or a plain bilinear shrink keeps stripes), a flat colour staying flat; at
// 100 % it is the picture itself.
TEST(SkinPictures, AboveOneHundredPercentTheSetAtTwiceTheSizeIsDrawnDown) {
  // The 8 x 8 grey is the 100 % picture. The 16 x 16 ones are twice-size sets, one with one-pixel
  // black and white columns and one flat. Width and Height report the 100 % size.
  const std::string one = PngOf(8, 8, [](int, int) { return 0x808080u; });
  const std::string stripes = PngOf(16, 16, [](int x, int) { return x % 2 ? 0xFFFFFFu : 0x000000u; });
  const std::string flat = PngOf(16, 16, [](int, int) { return 0xC86432u; });
  TSkinImage striped(one.data(), static_cast<DWORD>(one.size()), stripes.data(), static_cast<DWORD>(stripes.size()));
  EXPECT_EQ(striped.Width(), 8);
  EXPECT_EQ(striped.Height(), 8);
  // Reads the raw 32-bit pixel. Callers mask it down to colour or take its low byte.
  const auto at = [](const TSkinImage::TPixels* p, int x, int y) { return p->dib->bits()[y * p->dib->width() + x]; };

  const TSkinImage::TPixels* base = striped.PixelsAt(96);
  ASSERT_TRUE(base);
  EXPECT_EQ(base->dib->width(), 8);
  EXPECT_EQ(at(base, 3, 3) & 0xFFFFFF, 0x808080u);

  // At 192 dpi the twice-size set is used as it is: 16 wide, with even columns black and odd ones
  // white.
  const TSkinImage::TPixels* twice = striped.PixelsAt(192);
  ASSERT_TRUE(twice);
  ASSERT_EQ(twice->dib->width(), 16);
  EXPECT_EQ(at(twice, 4, 5) & 0xFFFFFF, 0x000000u);
  EXPECT_EQ(at(twice, 5, 5) & 0xFFFFFF, 0xFFFFFFu);

  // At 144 dpi, 8 pixels become 12, that is 8 x 1.5. Every inner pixel of the one-pixel stripes
  // must come out near grey 128, within 40. The outer two columns on each side are left out.
  const TSkinImage::TPixels* mid = striped.PixelsAt(144);
  ASSERT_TRUE(mid);
  ASSERT_EQ(mid->dib->width(), 12);
  ASSERT_EQ(mid->dib->height(), 12);
  EXPECT_TRUE(mid->opaque);
  for (int y = 0; y < 12; ++y)
    for (int x = 2; x < 10; ++x) {
      const int g = static_cast<int>(at(mid, x, y) & 0xFF);
      EXPECT_NEAR(g, 128, 40) << x << "," << y;
    }

  TSkinImage even(one.data(), static_cast<DWORD>(one.size()), flat.data(), static_cast<DWORD>(flat.size()));
  // Each size must equal win::Scaled(8, dpi), and a flat colour must stay within 1 of itself at
  // every pixel.
  for (int dpi : {120, 144, 168}) {
    const TSkinImage::TPixels* p = even.PixelsAt(dpi);
    ASSERT_TRUE(p) << dpi;
    EXPECT_EQ(p->dib->width(), win::Scaled(8, dpi));
    for (int y = 0; y < p->dib->height(); ++y)
      for (int x = 0; x < p->dib->width(); ++x) ASSERT_TRUE(NearRgb(at(p, x, y) & 0xFFFFFF, 0xC86432, 1)) << dpi;
  }
}

TEST_F(SkinTest, PictureNamesIgnoreLetterCase) {
  // Skipped when this resource is not part of the test program. All three spellings must load the
  // same 18 x 18 picture.
  if (!::FindResourceW(nullptr, L"BTN_CLOSE_H", RT_RCDATA)) GTEST_SKIP() << "skin pictures not built in yet";
  for (const wchar_t* name : {L"BTN_CLOSE_H", L"btn_close_h", L"Btn_Close_H"}) {
    SkinImagePtr img = LoadResImage(name);
    ASSERT_TRUE(img) << testsupport::Narrow(name);
    EXPECT_EQ(img->Width(), 18);
    EXPECT_EQ(img->Height(), 18);
  }
  // A button with that picture loads it but shows only the form until the pointer enters; at
  // alpha 0.5 each pixel is the picture's colour at half its own alpha over the form.
  auto* b = new TImageButton({0, 0, 18, 18}, &form, 3, L"", L"btn_close_h");
  ASSERT_TRUE(b->Picture(P::Hover));
  Canvas c(160, 100);
  form.PaintTo(c.dc());
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 18; ++x) ASSERT_TRUE(NearRgb(c.At(x, y), 0x0000FF, 0)) << x << "," << y;

  // Drawing the picture into a fresh 18 x 18 ARGB bitmap reads back each pixel's colour and alpha
  // as GDI+ decodes it, and the expected values are built from those.
  Gdiplus::Bitmap own(18, 18, PixelFormat32bppARGB);
  {
    Gdiplus::Graphics g(&own);
    g.DrawImage(b->Picture(P::Hover)->get(), 0, 0, 18, 18);
  }
  form.MouseMoveAt(5, 5);
  b->Timer().Tick();
  ASSERT_FLOAT_EQ(b->Alpha(), 0.5f);
  form.PaintTo(c.dc());
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 18; ++x) {
      Gdiplus::Color px;
      own.GetPixel(x, y, &px);
      const uint32_t want = Blend(px.GetValue() & 0xFFFFFF, 0x0000FF, px.GetA() / 255.0 * 0.5);
      ASSERT_TRUE(NearRgb(c.At(x, y), want)) << x << "," << y;
    }
}

}  // namespace
