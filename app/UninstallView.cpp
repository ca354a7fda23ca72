#include "app/UninstallView.h"

#include "app/Questions.h"
#include "skin/Controls.h"
#include "win/App.h"

namespace {

using C = TUninstallControl;

const TUninstallPage kPages[] = {
    {TUninstallStep::Choice,
     L"Bg_UnInstall_Step1",
     {{C::Close, kCloseButtonRect},
      {C::Minimise, kMinimiseButtonRect},
      {C::Continue, {217, 315, 293, 341}},
      {C::Cancel, {303, 315, 377, 339}},
      {C::Repair, {192, 185, 352, 205}},
      {C::Remove, {192, 215, 362, 235}}}},
    {TUninstallStep::Removing,
     L"Bg_UnInstall_Step2",
     {{C::Close, kCloseButtonRect}, {C::Minimise, kMinimiseButtonRect}}},
    {TUninstallStep::Questionnaire,
     L"Bg_UnInstall_Step3",
     {{C::Close, kCloseButtonRect},
      {C::Minimise, kMinimiseButtonRect},
      {C::Finish, {185, 229, 367, 299}},
      {C::Reason1, {78, 145, 233, 168}},
      {C::Reason2, {222, 145, 377, 168}},
      {C::Reason3, {370, 145, 525, 168}},
      {C::Reason4, {78, 178, 233, 201}},
      {C::Reason5, {222, 178, 377, 201}},
      {C::Reason6, {370, 178, 525, 201}}}},
};

RECT Home(C c) { return HomeOf(kPages, c); }

}  // namespace

const TUninstallPage& UninstallPage(TUninstallStep step) { return FindPage(kPages, step); }

TUninstallView::TUninstallView(TMainWindow& window, TUninstallSettings settings, const TPlayerPackage& package,
                               std::wstring homeUrl)
    : window_(window), homeUrl_(std::move(homeUrl)), flow_(std::move(settings), package, *this) {
  auto button = [&](C c, int frames, const wchar_t* hover, std::function<void()> onClick) {
    controls_[static_cast<size_t>(c)] = AddImageButton(window, Home(c), frames, hover, std::move(onClick));
  };
  button(C::Close, 6, L"btn_close_h", [&window] { window.Close(); });
  button(C::Minimise, 6, L"btn_min_h", [] { win::Application().Minimize(); });
  button(C::Continue, 6, L"btn_goon",
         [this] { flow_.Continue(static_cast<TRadioButton*>(Control(C::Repair))->Down()); });
  button(C::Cancel, 6, L"", [&window] { window.Close(); });
  button(C::Finish, 8, L"btn_UnInstall_h", [this] { flow_.Finish(); });

  choice_ = std::make_unique<TRadioGroup>();
  for (C c : {C::Repair, C::Remove}) {
    auto* r = new TRadioButton(Home(c), &window, 10, L"rdunc", L"rdc");
    r->JoinGroup(choice_.get());
    controls_[static_cast<size_t>(c)] = r;
  }
  static_cast<TRadioButton*>(Control(C::Repair))->SetDown(true);

  static const wchar_t* const kReasons[kReasonCount] = {L"播放器不稳定", L"内容不够丰富", L"功能不完善",
                                                        L"播放不流畅",   L"就是不想用",   L"安装新版本"};
  for (int i = 0; i < kReasonCount; ++i) {
    const C c = static_cast<C>(static_cast<int>(C::Reason1) + i);
    auto* box = new TCheckBox(Home(c), &window, 12, L"checkbg_n", L"checkbg_h", L"checkcheck");
    box->SetCaptionColor(0xFF1C4692);
    box->SetCaption(kReasons[i]);
    box->OnClick = [this, box, i](void*) { flow_.SetReason(static_cast<TReason>(i), box->Checked()); };
    controls_[static_cast<size_t>(c)] = box;
  }
  for (auto& c : controls_)
    if (c) c->Hide();
}

TUninstallView::~TUninstallView() {
  // The window's controls outlive the view: the radio buttons leave the group before it goes.
  for (C c : {C::Repair, C::Remove})
    if (auto* b = static_cast<TRadioButton*>(Control(c))) b->JoinGroup(nullptr);
}

void TUninstallView::Started() {
  if (flow_.Start()) {
    window_.CenterOnDesktop();
    window_.Show();
  }
}

void TUninstallView::Paint(HDC dc) {
  DrawPicture(dc, background_, 0, 0);
  if (flow_.Step() == TUninstallStep::Removing) progress_.Draw(dc, window_.ClientWidth(), flow_.Progress());
}

void TUninstallView::ShowStep(TUninstallStep step) {
  const TUninstallPage& page = UninstallPage(step);
  ApplyPlacements(page, controls_);
  auto& bg = backgrounds_[static_cast<size_t>(step) - 1];
  if (!bg) bg = LoadResImage(page.background);
  background_ = bg.get();
  window_.Invalidate();
}

void TUninstallView::ShowProgress() { window_.Invalidate(); }

bool TUninstallView::AskGoOn() { return AskGoOnUninstalling(window_.Handle(), homeUrl_); }

void TUninstallView::HideWindow() { window_.Hide(); }

void TUninstallView::CloseWindow() { window_.Close(); }

void TUninstallView::Quit() { win::Application().Terminate(); }
