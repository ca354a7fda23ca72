/*
 * Implements three skinned controls that animate with a timer. TAButton and TRDAButton fade an
 * overlay picture in and out: each tick moves FFrameIndex through a fade table, writes that entry
 * into the alpha scale m[3][3] of ColorMatrix and repaints. Paint then draws the overlay through
 * ImageAttributes with that matrix. TACheckBox uses its timer only to batch repaints after state
 * changes. TRDAButtons that share a TRDAGroup act as radio buttons, where pressing one releases
 * the others.
 */
#include "skin/UUI.h"

#include <algorithm>

namespace {

constexpr UINT kTickMs = 35;
constexpr UINT kPressTickMs = 45;

// One tick of a fade: the frame moves one step in its direction; at either end it is clamped
// and the timer stops.
void StepFade(int& frame, int direction, int lastFrame, win::TTimer& timer) {
  // The timer stops on the tick that reaches an end. With lastFrame 4, going up stops at 4, and
  // going down from 2 passes 1 and stops at 0.
  frame += direction;
  if (frame < 1) {
    frame = 0;
    timer.SetEnabled(false);
  }
  if (frame > lastFrame - 1) {
    frame = lastFrame;
    timer.SetEnabled(false);
  }
}

// Fade table for n frames: entry i is i / (n - 1). Fewer than 2 frames would divide by zero, so
// they are taken as 2 (off, on).
void BuildFadeTable(int n, int& lastFrame, std::vector<double>& table) {
  // For example, n = 5 gives lastFrame 4 and the table 0, 0.25, 0.5, 0.75, 1.
  n = std::max(n, 2);
  lastFrame = n - 1;
  table.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) table[static_cast<size_t>(i)] = static_cast<double>(i) / lastFrame;
}

// An empty name leaves the picture null, so every Paint checks a picture before drawing it.
SkinImagePtr LoadIfNamed(const std::wstring& name) { return name.empty() ? nullptr : LoadResImage(name); }

// Draws the whole picture into (0, 0, w, h) through the attributes.
void DrawWithAttributes(Gdiplus::Graphics& g, const TSkinImage& img, int w, int h, Gdiplus::ImageAttributes* attrs) {
  // The whole source picture is stretched to w by h.
  g.DrawImage(img.get(), Gdiplus::Rect(0, 0, w, h), 0, 0, img.Width(), img.Height(), Gdiplus::UnitPixel, attrs);
}

void FillBackground(Gdiplus::Graphics& g, Gdiplus::ARGB color, int w, int h) {
  // The alpha byte is the top byte of an ARGB value.
  if ((color >> 24) == 0) return;  // fully transparent: nothing to fill
  Gdiplus::SolidBrush brush{Gdiplus::Color(color)};
  g.FillRectangle(&brush, 0, 0, w, h);
}

}  // namespace

// ---------------------------------------------------------------- TAButton

TAButton::TAButton(RECT boundRect, win::TForm* parent, int fm, const std::wstring& imgBResName,
                   const std::wstring& imgFResName)
    : win::TControl(parent) {
  SetBounds(boundRect.left, boundRect.top, boundRect.right - boundRect.left, boundRect.bottom - boundRect.top);
  FFrameIndex = 0;
  FImgB = LoadIfNamed(imgBResName);
  FImgF = LoadIfNamed(imgFResName);
  // The overlay starts fully transparent, and the timer stays off until the mouse acts.
  ImageAttributes = std::make_unique<Gdiplus::ImageAttributes>();
  FBackGroundColor = 0;
  ColorMatrix = AlphaMatrix(0.0f);
  BuildFadeTable(fm, FFrame, FBianArray);
  // The alpha values a press steps through. The timer shows them from index 1 on, ending at the
  // last one.
  DownArray = {1.0, 0.8, 0.6, 0.4, 0.3};
  SetHandCursor();
  FTM.OnTimer = [this] { FTMTimer(); };
  FTM.SetEnabled(false);
  FTM.SetInterval(kTickMs);
}

TAButton::~TAButton() {
  // Stopping the timer and dropping its callback first keeps a late tick from reaching members
  // that are being freed.
  FTM.SetEnabled(false);
  FTM.OnTimer = nullptr;
  FImgF.reset();
  FImgB.reset();
  ImageAttributes.reset();
}

void TAButton::SetFrame(int n) { BuildFadeTable(n, FFrame, FBianArray); }

// Returns the highest fade frame whose alpha is no greater than the press's final alpha, so the
// fade-out after a press starts near the brightness the press left. With the table 0, 0.25, 0.5,
// 0.75, 1 and a rest of 0.3, it returns frame 1.
int TAButton::GetDownRestFrame() const {
  const double rest = DownArray.empty() ? 0.0 : DownArray.back();
  for (int i = static_cast<int>(FBianArray.size()) - 1; i >= 0; --i)
    if (FBianArray[static_cast<size_t>(i)] <= rest) return i;
  return static_cast<int>(FBianArray.size()) - 1;
}

void TAButton::MouseEnter() {
  FTM.SetEnabled(true);
  Direction = 1;
  win::Raise(FbtEnter, this);
}

void TAButton::MouseLeave() {
  FTM.SetEnabled(true);
  Direction = -1;
  if (FMDown) {
    FMDown = false;
    // Only a leave clears FMDown; MouseUp leaves it set, so after a click the overlay stays at the
    // press alpha until the mouse leaves.
    FFrameIndex = GetDownRestFrame();
  } else {
    FFrameIndex = FFrame;
  }
  win::Raise(FbtLeave, this);
}

void TAButton::MouseDown(win::TMouseButton b, win::TShiftState s, int x, int y) {
  FMDown = true;
  Direction = 1;
  FFrameIndex = 0;
  // A press ticks more slowly. FTMTimer restores kTickMs when the press sequence ends.
  FTM.SetInterval(kPressTickMs);
  FTM.SetEnabled(true);
  win::Raise(FbtDown, this, b, s, x, y);
}

void TAButton::MouseUp(win::TMouseButton b, win::TShiftState s, int x, int y) { win::Raise(FbtUp, this, b, s, x, y); }

void TAButton::Click() { win::Raise(FbtClick, this); }

void TAButton::FTMTimer() {
  StepFade(FFrameIndex, Direction, FFrame, FTM);
  double alpha;
  if (FMDown) {
    const int last = static_cast<int>(DownArray.size()) - 1;
    // StepFade also bounds the index by FFrame. With fewer fade frames than DownArray entries it
    // stops first, and the press ends on DownArray[FFrame].
    if (FFrameIndex > last - 1) {
      FFrameIndex = last;
      FTM.SetEnabled(false);
      FTM.SetInterval(kTickMs);
    }
    alpha = DownArray[static_cast<size_t>(FFrameIndex)];
  } else {
    alpha = FBianArray[static_cast<size_t>(FFrameIndex)];
  }
  ColorMatrix.m[3][3] = static_cast<float>(alpha);
  Repaint();
}

void TAButton::Paint(Gdiplus::Graphics& g) {
  FillBackground(g, FBackGroundColor, Width(), Height());
  // The matrix is set on every paint so that the alpha from the latest tick applies.
  ImageAttributes->SetColorMatrix(&ColorMatrix, Gdiplus::ColorMatrixFlagsDefault, Gdiplus::ColorAdjustTypeDefault);
  // The base picture is drawn at its own size without fading, and the overlay is stretched over
  // the whole control.
  if (FImgB) g.DrawImage(FImgB->get(), 0, 0, FImgB->Width(), FImgB->Height());
  // At rest the hover picture has alpha 0 and would draw nothing.
  if (FImgF && ColorMatrix.m[3][3] > 0) DrawWithAttributes(g, *FImgF, Width(), Height(), ImageAttributes.get());
}

// ---------------------------------------------------------------- TACheckBox

TACheckBox::TACheckBox(RECT boundRect, win::TForm* parent, int /*fm*/, const std::wstring& imgBResName,
                       const std::wstring& imgFResName, const std::wstring& imgCResName)
    : win::TControl(parent) {
  SetBounds(boundRect.left, boundRect.top, boundRect.right - boundRect.left, boundRect.bottom - boundRect.top);
  FImgB = LoadIfNamed(imgBResName);
  FImgF = LoadIfNamed(imgFResName);
  FImgC = LoadIfNamed(imgCResName);
  ImageAttributes = std::make_unique<Gdiplus::ImageAttributes>();
  FBackGroundColor = 0;
  ColorMatrix = AlphaMatrix(0.0f);
  SetHandCursor();
  FTM.OnTimer = [this] { FTMTimer(); };
  FTM.SetEnabled(false);
  FTM.SetInterval(kTickMs);
  FTextColor = 0xFF666666;
  // fm is ignored: the check box does not fade.
  FMDown = false;
  FHot = false;
}

TACheckBox::~TACheckBox() {
  FImgC.reset();
  FTM.SetEnabled(false);
  FTM.OnTimer = nullptr;
  FImgB.reset();
  FImgF.reset();
  ImageAttributes.reset();
}

void TACheckBox::Changed() {
  // Changes are batched. Each change marks the flag and starts the timer, and the tick repaints
  // once however many changes came in between.
  changedSinceTick_ = true;
  FTM.SetEnabled(true);
}

void TACheckBox::SetText(const std::wstring& s) {
  FText = s;
  Changed();
}

void TACheckBox::SetChecked(bool v) {
  FChecked = v;
  Invalidate();
}

void TACheckBox::SetHot(bool v) {
  FHot = v;
  Changed();
}

void TACheckBox::SetMDown(bool v) {
  FMDown = v;
  Changed();
}

void TACheckBox::SetTextColor(Gdiplus::ARGB c) {
  FTextColor = c;
  Changed();
}

void TACheckBox::MouseEnter() {
  FHot = true;
  Changed();
}

void TACheckBox::MouseLeave() {
  FHot = false;
  Changed();
}

void TACheckBox::MouseDown(win::TMouseButton, win::TShiftState, int, int) {
  FMDown = true;
  Changed();
}

void TACheckBox::MouseUp(win::TMouseButton, win::TShiftState, int, int) {
  FMDown = false;
  Changed();
}

void TACheckBox::Click() {
  // The toggle happens before the handler runs, so the handler already sees the new state.
  FChecked = !FChecked;
  // Enable the timer even when the handler throws; the form swallows the exception.
  struct AfterClick {
    TACheckBox* self;
    ~AfterClick() { self->Changed(); }
  } after{this};
  win::Raise(FbtClick, this);
}

void TACheckBox::FTMTimer() {
  Invalidate();
  // The timer stops on the first tick with no change since the previous tick, so a burst of
  // changes costs one extra repaint.
  if (!changedSinceTick_) FTM.SetEnabled(false);
  changedSinceTick_ = false;
}

void TACheckBox::Paint(Gdiplus::Graphics& g) {
  // The hover picture shows only while hot and not pressed.
  const TSkinImage* box = (FHot && !FMDown) ? FImgF.get() : FImgB.get();
  ColorMatrix.m[3][3] = 0.7f;
  ImageAttributes->SetColorMatrix(&ColorMatrix, Gdiplus::ColorMatrixFlagsDefault, Gdiplus::ColorAdjustTypeDefault);
  int w = 0;
  if (box) {
    w = box->Width();
    DrawWithAttributes(g, *box, box->Width(), box->Height(), ImageAttributes.get());
    // The check mark is drawn only over a box picture and at that box's size.
    if (FImgC && FChecked) DrawWithAttributes(g, *FImgC, box->Width(), box->Height(), ImageAttributes.get());
  }
  GPDrawText(g, L"宋体", FText, FTextColor, 0, 12.0f,
             Gdiplus::RectF(static_cast<Gdiplus::REAL>(w + 5), 0.0f, static_cast<Gdiplus::REAL>(Width() - w),
                            static_cast<Gdiplus::REAL>(Height())));
}

// ---------------------------------------------------------------- TRDAButton

TRDAButton::TRDAButton(RECT boundRect, win::TForm* parent, int fm, const std::wstring& imgNResName,
                       const std::wstring& imgDResName)
    : win::TControl(parent) {
  SetBounds(boundRect.left, boundRect.top, boundRect.right - boundRect.left, boundRect.bottom - boundRect.top);
  FFrameIndex = 0;
  FImgN = LoadIfNamed(imgNResName);
  FImgD = LoadIfNamed(imgDResName);
  ImageAttributes = std::make_unique<Gdiplus::ImageAttributes>();
  FBackGroundColor = 0;
  ColorMatrix = AlphaMatrix(0.0f);
  BuildFadeTable(fm, FFrame, FBianArray);
  SetHandCursor();
  FTM.OnTimer = [this] { FTMTimer(); };
  FTM.SetEnabled(false);
  FTM.SetInterval(kTickMs);
}

TRDAButton::~TRDAButton() {
  FTM.SetEnabled(false);
  FTM.OnTimer = nullptr;
  FImgN.reset();
  FImgD.reset();
  ImageAttributes.reset();
}

void TRDAButton::AddToRdAGroup(TRDAGroup* rdg) {
  FRDAGroup = rdg;
  if (!rdg) return;
  auto& list = rdg->RbAButtonList;
  // A button is listed only once, however often it is added. A null group leaves the button out of
  // any release in SetDown.
  if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
}

void TRDAButton::SetDown(bool v) {
  FTM.SetEnabled(true);
  FDown = v;
  Direction = v ? 1 : -1;
  // Releasing a button, or pressing one outside a group, only changes its own fade.
  if (!v || !FRDAGroup) return;
  const auto& list = FRDAGroup->RbAButtonList;
  const size_t count = list.size();
  // Each other button is released through SetDown(false), which returns before reaching this loop,
  // so the calls do not recurse. The index is checked against both the starting count and the
  // current size.
  for (size_t i = 0; i < count && i < list.size(); ++i) {
    TRDAButton* other = list[i];
    if (other && other != this) other->SetDown(false);
  }
}

void TRDAButton::SetFrame(int n) { BuildFadeTable(n, FFrame, FBianArray); }

void TRDAButton::SetBackGroundColor(Gdiplus::ARGB c) {
  FBackGroundColor = c;
  Invalidate();
}

void TRDAButton::MouseEnter() {
  // Hovering only restarts the timer: the fade follows Direction, which only SetDown sets.
  FHot = true;
  FTM.SetEnabled(true);
  win::Raise(FbtEnter, this);
}

void TRDAButton::MouseLeave() {
  FHot = false;
  FTM.SetEnabled(true);
  win::Raise(FbtLeave, this);
}

void TRDAButton::MouseDown(win::TMouseButton b, win::TShiftState s, int x, int y) {
  SetDown(true);
  FTM.SetEnabled(true);
  win::Raise(FbtDown, this, b, s, x, y);
}

void TRDAButton::MouseUp(win::TMouseButton b, win::TShiftState s, int x, int y) { win::Raise(FbtUp, this, b, s, x, y); }

void TRDAButton::Click() { win::Raise(FbtClick, this); }

void TRDAButton::FTMTimer() {
  StepFade(FFrameIndex, Direction, FFrame, FTM);
  // A pressed button fades toward FFrame, and a released one fades toward 0.
  ColorMatrix.m[3][3] = static_cast<float>(FBianArray[static_cast<size_t>(FFrameIndex)]);
  Repaint();
}

void TRDAButton::Paint(Gdiplus::Graphics& g) {
  FillBackground(g, FBackGroundColor, Width(), Height());
  ImageAttributes->SetColorMatrix(&ColorMatrix, Gdiplus::ColorMatrixFlagsDefault, Gdiplus::ColorAdjustTypeDefault);
  if (FImgN) g.DrawImage(FImgN->get(), 0, 0, FImgN->Width(), FImgN->Height());
  // Unlike TAButton, the pressed picture is drawn at its own size and not stretched to the
  // control.
  if (FImgD && ColorMatrix.m[3][3] > 0)
    DrawWithAttributes(g, *FImgD, FImgD->Width(), FImgD->Height(), ImageAttributes.get());
}
