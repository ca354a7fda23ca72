#pragma once
// The uninstall wizard's face: its pages as data, the controls and pictures and the progress
// display. It shows what the uninstall flow says and turns clicks into the flow's events.
#include <windows.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "app/MainWindow.h"
#include "app/Pages.h"
#include "app/ProgressDisplay.h"
#include "app/UninstallFlow.h"
#include "skin/Controls.h"
#include "skin/Picture.h"
#include "win/Form.h"

enum class TUninstallControl {
  Close,
  Minimise,
  Continue,  // 继续
  Cancel,    // 取消
  Finish,    // 卸载完成
  Repair,    // the radio button 使用遇到问题我要修复
  Remove,    // the radio button 直接卸载澜星影音播放器
  Reason1,   // the six reasons, in TReason order
  Reason2,
  Reason3,
  Reason4,
  Reason5,
  Reason6,
  Count
};

using TUninstallPage = TPage<TUninstallStep, TUninstallControl>;

// The uninstall window's pages: every rectangle of the window is here. Enter presses 继续 on the
// choice page and 卸载完成 on the questionnaire.
const TUninstallPage& UninstallPage(TUninstallStep step);

class TUninstallView : public TWizard, private TUninstallFlow::THost {
 public:
  TUninstallView(TMainWindow& window, TUninstallSettings settings, const TPlayerPackage& package, std::wstring homeUrl);
  ~TUninstallView() override;

  TUninstallFlow& Flow() { return flow_; }
  win::TControl* Control(TUninstallControl c) const { return controls_[static_cast<size_t>(c)]; }

  // ---- TWizard
  void Paint(HDC dc) override;
  bool CloseQuery() override { return flow_.CloseRequested(); }
  // Asks the uninstall question; the window shows only after a yes. A quiet run shows nothing and
  // removes at once.
  void Started() override;
  TUninstallFlow* UninstallFlow() override { return &flow_; }
  int ExitCode() const override { return static_cast<int>(flow_.ExitCode()); }

 private:
  // ---- TUninstallFlow::THost
  void ShowStep(TUninstallStep step) override;
  void ShowProgress() override;
  bool AskGoOn() override;
  void ShowCannotRemove() override;
  void HideWindow() override;
  void CloseWindow() override;
  void Quit() override;

  // The progress bar's value for screen readers: the flow's percentage.
  void ShowProgressValue();

  TMainWindow& window_;
  std::wstring homeUrl_;
  std::array<win::TControl*, static_cast<size_t>(TUninstallControl::Count)> controls_{};  // owned by the window
  std::unique_ptr<TRadioGroup> choice_;
  win::TDescribedArea* heading_ = nullptr;      // owned by the window
  win::TDescribedArea* progressBar_ = nullptr;  // owned by the window
  std::array<SkinImagePtr, 3> backgrounds_;     // by step
  const TSkinImage* background_ = nullptr;
  TProgressDisplay progress_;
  TUninstallFlow flow_;  // last: it goes first, with its worker
};

// Test seam: called instead of showing the message that removal is impossible. Returns the
// previous one.
std::function<void()> SetCannotRemoveForTesting(std::function<void()> hook);
