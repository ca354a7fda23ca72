#pragma once
// The main window: a borderless 552 × 365 window that hosts one wizard (a flow and the view that
// shows it) and routes paint, close and start-up to it. It knows nothing of installing.
#include <windows.h>

#include <functional>
#include <memory>

#include "win/Form.h"
#include "win/Timer.h"

class TInstallFlow;
class TUninstallFlow;

// One wizard on the main window.
class TWizard {
 public:
  virtual ~TWizard() = default;
  // Paints the page into dc, the window's off-screen buffer of the whole client area; the
  // controls paint over it afterwards.
  virtual void Paint(HDC dc) = 0;
  // The close query: true when the window may close.
  virtual bool CloseQuery() = 0;
  // Runs once the wizard is on the window and the window is shown (or kept hidden).
  virtual void Started() {}
  virtual TInstallFlow* InstallFlow() { return nullptr; }
  virtual TUninstallFlow* UninstallFlow() { return nullptr; }
  // The process exit code once the wizard's run has ended (see TExitCode).
  virtual int ExitCode() const { return 0; }
};

class TMainWindow : public win::TForm {
 public:
  static constexpr int kWidth = 552;
  static constexpr int kHeight = 365;
  // The caption, which is also the text of the process's one taskbar button.
  static constexpr wchar_t kTitle[] = L"澜星影音安装程序";

  // Creates the window, hidden, centred, captioned kTitle.
  TMainWindow();
  // The wizard goes first (its flow cancels its workers), then the controls and the window.
  ~TMainWindow() override;

  void SetWizard(std::unique_ptr<TWizard> wizard);
  TWizard* Wizard() const { return wizard_.get(); }
  // Work that can wait until the first frame is on the screen; runs then (never when the window
  // is never painted).
  void SetAfterFirstPaint(std::function<void()> work) { afterFirstPaint_ = std::move(work); }

  // The fade-in at start: layered from alpha 0, +40 every 50 ms, opaque and unlayered once it
  // passes 220 (seven ticks, 350 ms). EndFadeIn() finishes it at once.
  void StartFadeIn();
  void EndFadeIn();
  win::TTimer& FadeTimer() { return fade_; }

 protected:
  void FormPaint(HDC dc) override;
  bool FormCloseQuery() override;
  void FormClose() override;
  LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override;

 private:
  void FadeTick();

  std::unique_ptr<TWizard> wizard_;
  std::function<void()> afterFirstPaint_;
  win::TTimer fade_{50, false};
  bool firstPaintDone_ = false;
};
