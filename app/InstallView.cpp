#include "app/InstallView.h"

#include <shlobj.h>

#include <string>

#include "app/Questions.h"
#include "app/Startup.h"
#include "common/Log.h"
#include "common/Paths.h"
#include "skin/Controls.h"
#include "win/App.h"

namespace {

using C = TInstallControl;

constexpr RECT kBigButton{185, 197, 367, 267};  // install and run share it

const TInstallPage kPages[] = {
    {TInstallStep::Welcome,
     L"Bg_Step1",
     {L"澜星影音", {198, 70, 354, 110}},
     {{C::Close, kCloseButtonRect},
      {C::Minimise, kMinimiseButtonRect},
      {C::Install, kBigButton},
      {C::Link, {452, 344, 552, 365}, L"自定义安装"},
      {C::StartPage, {20, 338, 210, 361}}},
     C::Install},
    {TInstallStep::Custom,
     L"Bg_Step2",
     {L"自定义安装", {20, 58, 122, 84}},
     {{C::Close, kCloseButtonRect},
      {C::Minimise, kMinimiseButtonRect},
      {C::Install, kBigButton},
      {C::DefaultFolderLink, {370, 152, 450, 168}},
      {C::Link, {492, 344, 552, 365}, L"返回"},
      {C::ChangeFolder, {451, 114, 533, 146}},
      {C::FolderBox, {94, 123, 442, 140}},
      {C::DesktopIcon, {40, 295, 195, 318}},
      {C::Associate, {215, 295, 370, 318}},
      {C::Autorun, {370, 295, 525, 318}}},
     C::Install},
    // The close cross shows only while the package downloads (see ApplyPage).
    {TInstallStep::Installing,
     nullptr,
     {L"正在安装澜星影音，请稍候...", {10, 337, 170, 354}},
     {{C::Close, kCloseButtonRect}, {C::Minimise, kMinimiseButtonRect}}},
    {TInstallStep::Finished,
     L"Bg_Step4",
     {L"安装完成", {220, 120, 332, 152}},
     {{C::Close, kCloseButtonRect}, {C::Minimise, kMinimiseButtonRect}, {C::Run, kBigButton}},
     C::Run},
};

// Where the progress display's bar lies, for screen readers.
constexpr RECT kProgressBar{10, 317, TMainWindow::kWidth - 10, 327};

RECT Home(C c) { return HomeOf(kPages, c); }

std::function<void()> installErrorHook;

}  // namespace

const TInstallPage& InstallPage(TInstallStep step) { return FindPage(kPages, step); }

std::function<void()> SetInstallErrorForTesting(std::function<void()> hook) {
  std::swap(installErrorHook, hook);
  return hook;
}

std::wstring FolderFromBrowser(const std::wstring& chosen) {
  std::wstring dir = chosen;
  if (dir.find(L"Zarvi") == std::wstring::npos) dir += L"\\Zarvi\\";
  return ReplaceAll(dir, L"\\\\", L"\\");
}

TInstallView::TInstallView(TMainWindow& window, TInstallSettings settings, const TPlayerPackage& package,
                           std::wstring homeUrl)
    : window_(window),
      homeUrl_(std::move(homeUrl)),
      quiet_(settings.mode.presence == TPresence::Quiet),
      posters_([&window] { window.Invalidate(); }),
      flow_(std::move(settings), package, *this) {
  // Its window, an edit control, loads the common controls (about 25 ms and 4 MB under Wine): it
  // is made when the custom page first shows, and an install from the welcome page never needs it.
  const RECT box = Home(C::FolderBox);
  folderBox_ = std::make_unique<win::TEdit>(&window, box.left, box.top, box.right - box.left, box.bottom - box.top);
  folderBox_->SetText(flow_.Folder().empty() ? package.InstallDir() : flow_.Folder());
  folderBox_->SetAccessibleName(L"安装位置");

  // In the order they lie on top of each other: later ones first for the pointer.
  auto area = [&](C c, std::function<void()> onClick) {
    const RECT r = Home(c);
    auto* a = new win::TClickArea(&window, r.left, r.top, r.right - r.left, r.bottom - r.top);
    a->OnClick = [onClick](void*) { onClick(); };
    controls_[static_cast<size_t>(c)] = a;
  };
  area(C::Link, [this] {
    if (flow_.Step() == TInstallStep::Welcome)
      flow_.ChooseCustom();
    else
      flow_.GoBack();
  });
  area(C::DefaultFolderLink, [this] { flow_.RestoreDefaultFolder(); });

  auto button = [&](C c, int frames, const wchar_t* hover, const wchar_t* name, std::function<void()> onClick) {
    controls_[static_cast<size_t>(c)] = AddImageButton(window, Home(c), frames, hover, name, std::move(onClick));
  };
  button(C::Close, 6, L"btn_close_h", L"关闭", [&window] { window.Close(); });
  button(C::Minimise, 6, L"btn_min_h", L"最小化", [] { win::Application().Minimize(); });
  button(C::Run, 8, L"btn_run_h", L"立即体验", [this] { flow_.RunPlayer(); });
  button(C::Install, 8, L"btn_install_h", L"立即安装", [this] { flow_.StartInstall(); });
  button(C::ChangeFolder, 6, L"btn_viewpath_h", L"更改目录", [this] { BrowseForFolder(); });
  Control(C::DefaultFolderLink)->SetAccessibleName(L"恢复默认");
  heading_ = new win::TDescribedArea(&window, win::TAccessibleRole::StaticText);
  progressBar_ = new win::TDescribedArea(&window, win::TAccessibleRole::ProgressBar);
  progressBar_->SetBounds(kProgressBar.left, kProgressBar.top, kProgressBar.right - kProgressBar.left,
                          kProgressBar.bottom - kProgressBar.top);
  progressBar_->SetAccessibleName(L"安装进度");
  // Esc does what the close cross does.
  window.SetCancelControl(Control(C::Close));

  TInstallOptions& options = flow_.Options();
  auto check = [&](C c, const wchar_t* caption, bool& option) {
    auto* box = new TCheckBox(Home(c), &window, 12, L"checkbg_n", L"checkbg_h", L"checkcheck");
    box->SetCaption(caption);
    box->SetChecked(option);
    box->OnClick = [box, &option](void*) { option = box->Checked(); };
    controls_[static_cast<size_t>(c)] = box;
  };
  check(C::DesktopIcon, L"创建桌面快捷方式", options.desktopIcon);
  check(C::Associate, L"关联常见视频文件", options.associateVideoFiles);
  check(C::Autorun, L"开机启动运行播放器", options.autorun);
  check(C::StartPage, L"设置青禾上网导航", options.startPage);

  for (const auto& page : kPages)
    if (page.background) backgrounds_[static_cast<size_t>(page.step) - 1] = LoadResImage(page.background);
  ApplyPage(InstallPage(TInstallStep::Welcome));
  if (!quiet_) window_.StartFadeIn();
}

TInstallView::~TInstallView() = default;

void TInstallView::Started() {
  if (quiet_) flow_.StartQuiet();
}

// ---------------------------------------------------------------- pages

void TInstallView::ApplyPage(const TInstallPage& page) {
  const auto shown = ApplyPlacements(page, controls_);
  // Leaving is possible while the package downloads, never while it runs. The posters have no
  // close mark of their own: the button draws it there.
  auto* close = static_cast<TImageButton*>(Control(C::Close));
  const bool closeOnPosters = page.step == TInstallStep::Installing && flow_.Downloading();
  if (page.step == TInstallStep::Installing && !closeOnPosters) close->Hide();
  close->SetPicture(TSkinControl::TPicture::Normal, closeOnPosters ? LoadResImage(L"btn_close_light") : nullptr);
  folderBox_->SetVisible(shown[static_cast<size_t>(C::FolderBox)]);
  progressBar_->SetVisible(page.step == TInstallStep::Installing);
  ShowProgressValue();
  ApplyPageDescription(page, controls_, window_, *heading_);
  background_ = page.background ? backgrounds_[static_cast<size_t>(page.step) - 1].get() : nullptr;
  // Only the page on screen and the next one keep their pictures' pixels; the others decode
  // again should the wizard go back to them.
  const size_t shownIndex = static_cast<size_t>(page.step) - 1;
  for (size_t i = 0; i < backgrounds_.size(); ++i)
    if (backgrounds_[i] && i != shownIndex && i != shownIndex + 1) backgrounds_[i]->Drop();
  if (page.step == TInstallStep::Installing)
    posters_.Start();
  else
    posters_.Stop();
  window_.Invalidate();
}

void TInstallView::Paint(win::TCanvas& c) {
  if (flow_.Step() == TInstallStep::Installing) {
    posters_.Draw(c);
    progress_.Draw(c, window_.ClientWidth(), flow_.Progress());
  } else {
    DrawPicture(c, background_, 0, 0);
  }
}

// ---------------------------------------------------------------- the flow's host

void TInstallView::ShowStep(TInstallStep step) {
  // A page change ends the fade-in: the window never stays see-through.
  window_.EndFadeIn();
  ApplyPage(InstallPage(step));
}

void TInstallView::ShowProgress() {
  ShowProgressValue();
  window_.Invalidate();
}

void TInstallView::ShowProgressValue() { progressBar_->SetValue(DecimalText(flow_.Progress()) + L"%"); }

std::wstring TInstallView::FolderText() { return folderBox_->Text(); }

void TInstallView::SetFolderText(const std::wstring& text) { folderBox_->SetText(text); }

bool TInstallView::AskGiveUp() { return AskGiveUpInstall(window_.Handle(), homeUrl_); }

void TInstallView::ShowInstallError() {
  if (installErrorHook) {
    installErrorHook();
    return;
  }
  ::MessageBoxW(window_.Handle(), L"安装出错，请尝试重新进行安装！", L"澜星高清影视", MB_OK | MB_ICONERROR);
}

void TInstallView::ShowFolderRefused(const std::wstring& message) {
  if (installErrorHook) {
    installErrorHook();
    return;
  }
  ::MessageBoxW(window_.Handle(), message.c_str(), L"澜星高清影视", MB_OK | MB_ICONWARNING);
}

void TInstallView::HideWindow() { window_.Hide(); }

void TInstallView::CloseWindow() { window_.Close(); }

void TInstallView::Quit() { win::Application().Terminate(); }

void TInstallView::Wait(DWORD ms) {
  for (DWORD waited = 0; waited < ms; waited += 100) {
    win::Application().ProcessMessages();
    ::Sleep(100);
  }
}

void TInstallView::BrowseForFolder() {
  EnsureOle();  // the browser's new style needs it
  BROWSEINFOW bi{};
  bi.hwndOwner = window_.Handle();
  bi.lpszTitle = L"请选择安装路径";
  bi.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS | BIF_NONEWFOLDERBUTTON;
  PIDLIST_ABSOLUTE pidl = ::SHBrowseForFolderW(&bi);
  if (!pidl) return;
  wchar_t path[MAX_PATH + 1] = {};
  const BOOL ok = ::SHGetPathFromIDListW(pidl, path);
  ::CoTaskMemFree(pidl);
  if (ok && path[0]) folderBox_->SetText(FolderFromBrowser(path));
}
