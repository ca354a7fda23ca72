/*
 * Implements the skin's windowless controls on a shared fade engine. Fade only sets a direction
 * and starts the timer, and each tick calls the subclass's OnTick, which turns the frame index
 * into Alpha and repaints for Paint to use. The image button reuses the frame index during a press
 * to walk kPressSteps. The check box uses the timer only to batch invalidations. Radio buttons
 * keep TRadioGroup's list and their own group pointer in step.
 */
#include "skin/Controls.h"

#include <algorithm>

namespace {

constexpr UINT kTickMs = 35;
constexpr UINT kPressTickMs = 45;
// Read by frame index while pressed_ is set; kLastPressStep is 4, the index where the press
// sequence stops.
constexpr double kPressSteps[] = {1.0, 0.8, 0.6, 0.4, 0.3};
constexpr int kLastPressStep = static_cast<int>(std::size(kPressSteps)) - 1;

// An empty name leaves the slot null instead of asking the loader for a picture.
SkinImagePtr LoadIfNamed(const std::wstring& name) { return name.empty() ? nullptr : LoadResImage(name); }

}  // namespace

// ---------------------------------------------------------------- TSkinControl

TSkinControl::TSkinControl(RECT bounds, win::TForm* parent, int frames, const std::wstring& normal,
                           const std::wstring& hover, const std::wstring& mark)
    : win::TControl(parent),
      pictures_{LoadIfNamed(normal), LoadIfNamed(hover), LoadIfNamed(mark)},
      timer_(kTickMs, false) {
  // RECT holds edges and SetBounds takes a size: {117, 119, 204, 156} becomes an 87 x 37 control
  // at (117, 119).
  SetBounds(bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top);
  SetFrame(frames);
  SetHandCursor();
  timer_.OnTimer = [this] { OnTick(); };
}

// The timer stops before the pictures it draws go.
TSkinControl::~TSkinControl() {
  timer_.SetEnabled(false);
  timer_.OnTimer = nullptr;
}

void TSkinControl::SetPicture(TPicture which, SkinImagePtr picture) {
  pictures_[static_cast<size_t>(which)] = std::move(picture);
  Invalidate();
}

void TSkinControl::SetFrame(int n) {
  n = std::max(n, 2);  // fewer would divide by zero: taken as off and on
  lastFrame_ = n - 1;
  fadeTable_.resize(static_cast<size_t>(n));
  // For n = 6, lastFrame_ is 5 and the table reads 0, 0.2, 0.4, 0.6, 0.8, 1.0.
  for (int i = 0; i < n; ++i) fadeTable_[static_cast<size_t>(i)] = static_cast<double>(i) / lastFrame_;
}

void TSkinControl::Fade(int direction) {
  direction_ = direction;
  // The frame does not move here; the first step comes on the next tick, so with 6 frames a fade
  // from 0 reaches the top after 5 ticks.
  timer_.SetEnabled(true);
}

void TSkinControl::StepFade() {
  frame_ += direction_;
  // Also catches indexes below 0, from fading out at 0 or from SetFrameIndex; with lastFrame_ 5,
  // frames 1 to 4 keep the timer running.
  if (frame_ < 1) {
    frame_ = 0;
    timer_.SetEnabled(false);
  }
  if (frame_ > lastFrame_ - 1) {
    frame_ = lastFrame_;
    timer_.SetEnabled(false);
  }
}

void TSkinControl::DrawFaded(win::TCanvas& c, const TSkinImage* img, int w, int h, float a) {
  // The alpha is clamped to 0..1 and rounded to a byte, so 0.5 gives 128.
  if (img)
    DrawPicturePart(c, *img, 0, 0, w, h, 0, 0, img->Width(), img->Height(),
                    static_cast<BYTE>(std::clamp(a, 0.0f, 1.0f) * 255.0f + 0.5f));
}

// ---------------------------------------------------------------- TImageButton

TImageButton::TImageButton(RECT bounds, win::TForm* parent, int frames, const std::wstring& normal,
                           const std::wstring& hover)
    : TSkinControl(bounds, parent, frames, normal, hover, L"") {}

int TImageButton::DownRestFrame() const {
  const double rest = kPressSteps[kLastPressStep];
  const auto& table = FadeTable();
  // Scans from the top so the highest frame at or below the last press step wins; with 6 frames
  // that is index 1 (0.2).
  for (int i = static_cast<int>(table.size()) - 1; i >= 0; --i)
    if (table[static_cast<size_t>(i)] <= rest) return i;
  return static_cast<int>(table.size()) - 1;
}

void TImageButton::MouseEnter() {
  Fade(1);
  win::Raise(OnEnter, this);
}

void TImageButton::MouseLeave() {
  // After a press the fade-out starts from that low frame; without a press it starts from the top
  // frame, wherever the fade-in had reached.
  if (pressed_) {
    pressed_ = false;
    SetFrameIndex(DownRestFrame());
  } else {
    SetFrameIndex(Frame());
  }
  Fade(-1);
  win::Raise(OnLeave, this);
}

void TImageButton::MouseDown(win::TMouseButton b, win::TShiftState s, int x, int y) {
  pressed_ = true;
  // StepFade runs before the alpha is read, so with 6 frames the ticks give indexes 1 to 4 and
  // alphas 0.8, 0.6, 0.4 and 0.3.
  SetFrameIndex(0);
  Timer().SetInterval(kPressTickMs);
  Fade(1);
  win::Raise(OnPress, this, b, s, x, y);
}

void TImageButton::MouseUp(win::TMouseButton b, win::TShiftState s, int x, int y) {
  win::Raise(OnRelease, this, b, s, x, y);
}

void TImageButton::Hidden() {
  pressed_ = false;
  Timer().SetEnabled(false);
  // A press cut short by hiding would otherwise leave the 45 ms interval for the next hover fade.
  Timer().SetInterval(kTickMs);
  SetFrameIndex(0);
  SetAlpha(0.0);
}

void TImageButton::Click() { win::Raise(OnClick, this); }

void TImageButton::OnTick() {
  StepFade();
  double alpha;
  if (pressed_) {
    // Index 4 ends the press sequence, and the hover interval returns for the next fade.
    if (FrameIndex() > kLastPressStep - 1) {
      SetFrameIndex(kLastPressStep);
      Timer().SetEnabled(false);
      Timer().SetInterval(kTickMs);
    }
    alpha = kPressSteps[FrameIndex()];
  } else {
    alpha = FadeTable()[static_cast<size_t>(FrameIndex())];
  }
  SetAlpha(alpha);
  Repaint();
}

void TImageButton::Paint(win::TCanvas& c) {
  DrawPicture(c, Picture(TPicture::Normal), 0, 0);
  // At rest the hover picture has alpha 0 and would draw nothing.
  if (Alpha() > 0) DrawFaded(c, Picture(TPicture::Hover), Width(), Height(), Alpha());
}

// ---------------------------------------------------------------- TCheckBox

TCheckBox::TCheckBox(RECT bounds, win::TForm* parent, int /*frames*/, const std::wstring& box,
                     const std::wstring& hotBox, const std::wstring& mark)
    : TSkinControl(bounds, parent, 2, box, hotBox, mark) {}

void TCheckBox::Changed() {
  changedSinceTick_ = true;
  Timer().SetEnabled(true);
}

void TCheckBox::SetCaption(const std::wstring& s) {
  caption_ = s;
  Changed();
}

void TCheckBox::SetCaptionColor(Gdiplus::ARGB c) {
  captionColor_ = c;
  Changed();
}

std::wstring TCheckBox::AccessibleName() const {
  std::wstring name = TSkinControl::AccessibleName();
  // A name given through the base wins; an empty one falls back to the caption.
  return name.empty() ? caption_ : name;
}

void TCheckBox::SetChecked(bool v) {
  checked_ = v;
  Invalidate();
}

void TCheckBox::MouseEnter() {
  hot_ = true;
  Changed();
}

void TCheckBox::MouseLeave() {
  hot_ = false;
  Changed();
}

void TCheckBox::MouseDown(win::TMouseButton, win::TShiftState, int, int) {
  pressed_ = true;
  Changed();
}

void TCheckBox::MouseUp(win::TMouseButton, win::TShiftState, int, int) {
  pressed_ = false;
  Changed();
}

void TCheckBox::PressCancelled() {
  pressed_ = false;
  Changed();
}

void TCheckBox::Click() {
  // Toggled before the handler runs, so OnClick sees the new state.
  checked_ = !checked_;
  // Start the timer even when the handler throws; the form swallows the exception.
  struct AfterClick {
    TCheckBox* self;
    ~AfterClick() { self->Changed(); }
  } after{this};
  win::Raise(OnClick, this);
}

void TCheckBox::OnTick() {
  Invalidate();
  // Cleared after the check, so only changes made after this tick keep the timer for the next one.
  if (!changedSinceTick_) Timer().SetEnabled(false);
  changedSinceTick_ = false;
}

void TCheckBox::Paint(win::TCanvas& c) {
  const TSkinImage* box = (hot_ && !pressed_) ? Picture(TPicture::Hover) : Picture(TPicture::Normal);
  int w = 0;
  if (box) {
    w = box->Width();
    DrawFaded(c, box, box->Width(), box->Height(), 0.7f);
    if (checked_) DrawFaded(c, Picture(TPicture::Mark), box->Width(), box->Height(), 0.7f);
  }
  // The caption starts 5 pixels past the box picture's width, or at x 5 when there is no box
  // picture.
  GPDrawText(c.Graphics(), L"宋体", caption_, captionColor_, 0, 12.0f,
             Gdiplus::RectF(static_cast<Gdiplus::REAL>(w + 5), 0.0f, static_cast<Gdiplus::REAL>(Width() - w),
                            static_cast<Gdiplus::REAL>(Height())));
}

// ---------------------------------------------------------------- TRadioButton

TRadioButton::TRadioButton(RECT bounds, win::TForm* parent, int frames, const std::wstring& ring,
                           const std::wstring& dot)
    : TSkinControl(bounds, parent, frames, ring, L"", dot) {}

TRadioGroup::~TRadioGroup() {
  // A button outliving its group then skips erasing itself from the destroyed list.
  for (TRadioButton* b : members_) b->group_ = nullptr;
}

TRadioButton::~TRadioButton() {
  if (group_) std::erase(group_->members_, this);
}

void TRadioButton::JoinGroup(TRadioGroup* group) {
  // Leaving the old group first keeps a button in one group's list at a time.
  if (group_ && group_ != group) std::erase(group_->members_, this);
  group_ = group;
  if (!group) return;
  auto& list = group->members_;
  if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
}

void TRadioButton::SetDown(bool v) {
  down_ = v;
  Fade(v ? 1 : -1);
  if (!v || !group_) return;
  // SetDown(false) returns before touching the group, so this recursion goes one level deep.
  for (TRadioButton* other : std::vector<TRadioButton*>(group_->members_))
    if (other != this) other->SetDown(false);
}

bool TRadioButton::TabStop() const {
  // An up member is skipped only while a visible member is down.
  if (down_ || !group_) return true;
  for (const TRadioButton* b : group_->members_)
    if (b->Down() && b->Visible()) return false;
  return true;
}

void TRadioButton::Activate() {
  SetDown(true);
  Click();
}

bool TRadioButton::KeyDown(UINT key) {
  const int step = key == VK_RIGHT || key == VK_DOWN ? 1 : key == VK_LEFT || key == VK_UP ? -1 : 0;
  if (!step || !group_) return false;
  std::vector<TRadioButton*> shown;
  for (TRadioButton* b : group_->members_)
    if (b->Visible()) shown.push_back(b);
  const auto at = std::find(shown.begin(), shown.end(), this);
  if (at == shown.end()) return false;
  // Adding n before subtracting keeps the size_t index from wrapping: with 3 shown and i = 0,
  // going back gives (0 + 3 - 1) % 3 = 2.
  const size_t n = shown.size(), i = static_cast<size_t>(at - shown.begin());
  TRadioButton* next = shown[step > 0 ? (i + 1) % n : (i + n - 1) % n];
  if (Parent()) Parent()->SetFocusedControl(next);
  next->Activate();
  return true;
}

void TRadioButton::MouseEnter() {
  hot_ = true;
  // The tick reruns StepFade in the current direction; at either end it only clamps, stops and
  // repaints.
  Timer().SetEnabled(true);
  win::Raise(OnEnter, this);
}

void TRadioButton::MouseLeave() {
  hot_ = false;
  Timer().SetEnabled(true);
  win::Raise(OnLeave, this);
}

void TRadioButton::MouseDown(win::TMouseButton b, win::TShiftState s, int x, int y) {
  SetDown(true);
  win::Raise(OnPress, this, b, s, x, y);
}

void TRadioButton::MouseUp(win::TMouseButton b, win::TShiftState s, int x, int y) {
  win::Raise(OnRelease, this, b, s, x, y);
}

void TRadioButton::Click() { win::Raise(OnClick, this); }

void TRadioButton::OnTick() {
  StepFade();
  // The dot's alpha rises toward 1 after SetDown(true) and falls to 0 after SetDown(false).
  SetAlpha(FadeTable()[static_cast<size_t>(FrameIndex())]);
  Repaint();
}

void TRadioButton::Paint(win::TCanvas& c) {
  DrawPicture(c, Picture(TPicture::Normal), 0, 0);
  if (const TSkinImage* dot = Picture(TPicture::Mark); dot && Alpha() > 0)
    DrawFaded(c, dot, dot->Width(), dot->Height(), Alpha());
}
