/*
 * Builds the uninstall window's three pages and turns the user's input into calls on the uninstall
 * flow. kPages holds each step's background, heading and control rectangles. The constructor
 * creates every control once, hidden, and wires its clicks to flow_. The flow then calls back
 * through the host methods: ShowStep lays out and shows a page, ShowProgress refreshes the
 * percentage, and the rest ask questions or end the window. A swappable hook stands in for the
 * message box that says removal is impossible.
 */
#include "app/UninstallView.h"

#include <string>
#include <utility>

#include "app/Questions.h"
#include "common/Log.h"
#include "skin/Controls.h"
#include "win/App.h"

namespace {

using C = TUninstallControl;

// Only the Choice and Questionnaire entries end with a control of their own; the Removing page
// carries just the close and minimise buttons.
const TUninstallPage kPages[] = {
    {TUninstallStep::Choice,
     L"Bg_UnInstall_Step1",
     {L"卸载澜星影音", {199, 80, 353, 110}},
     {{C::Close, kCloseButtonRect},
      {C::Minimise, kMinimiseButtonRect},
      {C::Continue, {217, 315, 293, 341}},
      {C::Cancel, {303, 315, 377, 339}},
      {C::Repair, {192, 185, 352, 205}},
      {C::Remove, {192, 215, 362, 235}}},
     C::Continue},
    {TUninstallStep::Removing,
     L"Bg_UnInstall_Step2",
     {L"正在卸载中", {210, 58, 342, 88}},
     {{C::Close, kCloseButtonRect}, {C::Minimise, kMinimiseButtonRect}}},
    {TUninstallStep::Questionnaire,
     L"Bg_UnInstall_Step3",
     {L"澜星影音已成功卸载", {169, 52, 383, 80}},
     {{C::Close, kCloseButtonRect},
      {C::Minimise, kMinimiseButtonRect},
      {C::Finish, {185, 229, 367, 299}},
      {C::Reason1, {78, 145, 233, 168}},
      {C::Reason2, {222, 145, 377, 168}},
      {C::Reason3, {370, 145, 525, 168}},
      {C::Reason4, {78, 178, 233, 201}},
      {C::Reason5, {222, 178, 377, 201}},
      {C::Reason6, {370, 178, 525, 201}}},
     C::Finish},
};

// Where the progress display's bar lies, for screen readers.
constexpr RECT kProgressBar{10, 317, TMainWindow::kWidth - 10, 327};

// Looks a control's rectangle up in kPages; the constructor creates each control there, hidden,
// before any page is shown.
RECT Home(C c) { return HomeOf(kPages, c); }

// Empty until a test sets it, so ShowCannotRemove shows its message box.
std::function<void()> cannotRemoveHook;

}  // namespace

// The swap installs the new hook and leaves the old one in hook for the caller; passing an empty
// function brings the message box back.
std::function<void()> SetCannotRemoveForTesting(std::function<void()> hook) {
  std::swap(cannotRemoveHook, hook);
  return hook;
}

const TUninstallPage& UninstallPage(TUninstallStep step) { return FindPage(kPages, step); }

// flow_ is declared last, so it is built after every other member, and this view is its host.
TUninstallView::TUninstallView(TMainWindow& window, TUninstallSettings settings, const TPlayerPackage& package,
                               std::wstring homeUrl)
    : window_(window), homeUrl_(std::move(homeUrl)), flow_(std::move(settings), package, *this) {
  // Stores each new button in the controls_ slot of its enum value, which Control reads back.
  auto button = [&](C c, int frames, const wchar_t* hover, const wchar_t* name, std::function<void()> onClick) {
    controls_[static_cast<size_t>(c)] = AddImageButton(window, Home(c), frames, hover, name, std::move(onClick));
  };
  button(C::Close, 6, L"btn_close_h", L"关闭", [&window] { window.Close(); });
  button(C::Minimise, 6, L"btn_min_h", L"最小化", [] { win::Application().Minimize(); });
  // Passes true when the Repair radio button is down and false when Remove is.
  button(C::Continue, 6, L"btn_goon", L"继续",
         [this] { flow_.Continue(static_cast<TRadioButton*>(Control(C::Repair))->Down()); });
  button(C::Cancel, 6, L"", L"取消", [&window] { window.Close(); });
  button(C::Finish, 8, L"btn_UnInstall_h", L"卸载完成", [this] { flow_.Finish(); });

  // The view owns the group while the window owns the radio buttons, which is why the destructor
  // takes the buttons out of the group.
  choice_ = std::make_unique<TRadioGroup>();
  for (auto [c, name] :
       {std::pair{C::Repair, L"使用遇到问题我要修复"}, std::pair{C::Remove, L"直接卸载澜星影音播放器"}}) {
    auto* r = new TRadioButton(Home(c), &window, 10, L"rdunc", L"rdc");
    r->SetAccessibleName(name);
    r->JoinGroup(choice_.get());
    controls_[static_cast<size_t>(c)] = r;
  }
  // Repair starts selected, so pressing Continue without choosing passes true.
  static_cast<TRadioButton*>(Control(C::Repair))->SetDown(true);

  static const wchar_t* const kReasons[kReasonCount] = {L"播放器不稳定", L"内容不够丰富", L"功能不完善",
                                                        L"播放不流畅",   L"就是不想用",   L"安装新版本"};
  // Reason1 to Reason6 are consecutive in the enum, so i = 0..5 maps to Reason1..Reason6 here and
  // to TReason i in the click handler.
  for (int i = 0; i < kReasonCount; ++i) {
    const C c = static_cast<C>(static_cast<int>(C::Reason1) + i);
    auto* box = new TCheckBox(Home(c), &window, 12, L"checkbg_n", L"checkbg_h", L"checkcheck");
    box->SetCaptionColor(0xFF1C4692);
    box->SetCaption(kReasons[i]);
    // Checked() is read inside the handler, so the flow receives the state the click left behind.
    box->OnClick = [this, box, i](void*) { flow_.SetReason(static_cast<TReason>(i), box->Checked()); };
    controls_[static_cast<size_t>(c)] = box;
  }
  // Only radio buttons, check boxes and buttons made above fill slots; a null entry is skipped.
  for (auto& c : controls_)
    if (c) c->Hide();
  heading_ = new win::TDescribedArea(&window, win::TAccessibleRole::StaticText);
  progressBar_ = new win::TDescribedArea(&window, win::TAccessibleRole::ProgressBar);
  // The rectangle becomes a width of kWidth minus 20 and a height of 10.
  progressBar_->SetBounds(kProgressBar.left, kProgressBar.top, kProgressBar.right - kProgressBar.left,
                          kProgressBar.bottom - kProgressBar.top);
  progressBar_->SetAccessibleName(L"卸载进度");
  progressBar_->Hide();
  // Esc does what the close cross does.
  window.SetCancelControl(Control(C::Close));
}

TUninstallView::~TUninstallView() {
  // The window's controls outlive the view: the radio buttons leave the group before it goes.
  for (C c : {C::Repair, C::Remove})
    if (auto* b = static_cast<TRadioButton*>(Control(c))) b->JoinGroup(nullptr);
}

void TUninstallView::Started() {
  if (flow_.Quiet()) {
    flow_.StartQuiet();
    return;
  }
  if (flow_.Start()) {
    window_.CenterOnDesktop();
    window_.Show();
  }
}

void TUninstallView::Paint(win::TCanvas& c) {
  DrawPicture(c, background_, 0, 0);
  // The progress display is drawn only while the step is Removing.
  if (flow_.Step() == TUninstallStep::Removing) progress_.Draw(c, window_.ClientWidth(), flow_.Progress());
}

void TUninstallView::ShowStep(TUninstallStep step) {
  const TUninstallPage& page = UninstallPage(step);
  ApplyPlacements(page, controls_);
  progressBar_->SetVisible(step == TUninstallStep::Removing);
  ShowProgressValue();
  ApplyPageDescription(page, controls_, window_, *heading_);
  // backgrounds_ is indexed by the step's value minus one. Each picture is loaded on its page's
  // first visit and reused on later ones.
  auto& bg = backgrounds_[static_cast<size_t>(step) - 1];
  if (!bg) bg = LoadResImage(page.background);
  background_ = bg.get();
  window_.Invalidate();
}

void TUninstallView::ShowProgress() {
  ShowProgressValue();
  window_.Invalidate();
}

// Formats the flow's progress as text followed by "%", for example 45 becomes "45%".
void TUninstallView::ShowProgressValue() { progressBar_->SetValue(DecimalText(flow_.Progress()) + L"%"); }

bool TUninstallView::AskGoOn() { return AskGoOnUninstalling(window_.Handle(), homeUrl_); }

// A test hook, when set, replaces the warning entirely.
void TUninstallView::ShowCannotRemove() {
  if (cannotRemoveHook) {
    cannotRemoveHook();
    return;
  }
  ::MessageBoxW(window_.Handle(), L"卸载程序不完整，请重新安装澜星影音后再卸载。", L"澜星高清影视",
                MB_OK | MB_ICONWARNING);
}

void TUninstallView::HideWindow() { window_.Hide(); }

void TUninstallView::CloseWindow() { window_.Close(); }

void TUninstallView::Quit() { win::Application().Terminate(); }
