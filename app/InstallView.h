#pragma once
// The install wizard's face: its pages as data, the controls and pictures, the posters and the
// progress display. It shows what the install flow says, turns clicks into the flow's events and
// answers the flow's questions; it does no work of its own.
#include <windows.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "app/InstallFlow.h"
#include "app/MainWindow.h"
#include "app/Pages.h"
#include "app/Posters.h"
#include "app/ProgressDisplay.h"
#include "skin/Picture.h"
#include "win/Form.h"

enum class TInstallControl {
  Close,
  Minimise,
  Run,
  Install,
  ChangeFolder,
  DesktopIcon,
  Associate,
  Autorun,
  StartPage,
  FolderBox,
  Link,               // custom install on the welcome page, back on the custom page
  DefaultFolderLink,  // restores the default folder
  Count
};

// One page per step: its background picture (none on the installing step, which shows the
// posters) and the controls it shows, where.
using TInstallPage = TPage<TInstallStep, TInstallControl>;

// The install window's pages: every rectangle of the window is here. Enter presses 立即安装 on the
// welcome and custom pages and 立即体验 on the finished page.
const TInstallPage& InstallPage(TInstallStep step);

class TInstallView : public TWizard, private TInstallFlow::THost {
 public:
  // Builds the controls on window, all hidden until the first page is applied. A quiet run
  // (settings.mode) shows nothing and installs or repairs as soon as it is started.
  TInstallView(TMainWindow& window, TInstallSettings settings, const TPlayerPackage& package, std::wstring homeUrl);
  ~TInstallView() override;

  TInstallFlow& Flow() { return flow_; }
  TPosterRotation& Posters() { return posters_; }
  // The control of that kind; the folder box is not a TControl and gives null.
  win::TControl* Control(TInstallControl c) const { return controls_[static_cast<size_t>(c)]; }
  win::TEdit& FolderBox() { return *folderBox_; }

  // ---- TWizard
  void Paint(HDC dc) override;
  bool CloseQuery() override { return flow_.CloseRequested(); }
  void Started() override;
  TInstallFlow* InstallFlow() override { return &flow_; }
  int ExitCode() const override { return static_cast<int>(flow_.ExitCode()); }

 private:
  // ---- TInstallFlow::THost
  void ShowStep(TInstallStep step) override;
  void ShowProgress() override;
  std::wstring FolderText() override;
  void SetFolderText(const std::wstring& text) override;
  bool AskGiveUp() override;
  void ShowInstallError() override;
  void ShowFolderRefused(const std::wstring& message) override;
  void HideWindow() override;
  void CloseWindow() override;
  void Quit() override;
  void Wait(DWORD ms) override;

  void ApplyPage(const TInstallPage& page);
  // The progress bar's value for screen readers: the flow's percentage.
  void ShowProgressValue();
  void BrowseForFolder();

  TMainWindow& window_;
  std::wstring homeUrl_;
  bool quiet_;
  std::array<win::TControl*, static_cast<size_t>(TInstallControl::Count)> controls_{};  // owned by the window
  std::unique_ptr<win::TEdit> folderBox_;
  win::TDescribedArea* heading_ = nullptr;      // owned by the window
  win::TDescribedArea* progressBar_ = nullptr;  // owned by the window
  std::array<SkinImagePtr, 4> backgrounds_;     // by step
  const TSkinImage* background_ = nullptr;
  TPosterRotation posters_;
  TProgressDisplay progress_;
  TInstallFlow flow_;  // last: it goes first, with its workers
};

// Test seam: called instead of showing the install error's message box. Returns the previous one.
std::function<void()> SetInstallErrorForTesting(std::function<void()> hook);
// The folder the browser's choice turns into: "\Zarvi\" appended unless "Zarvi" is in it
// (letter case counts), then every "\\" made one.
std::wstring FolderFromBrowser(const std::wstring& chosen);
