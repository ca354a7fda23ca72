#pragma once
// The uninstall flow: the question, repair or removal, the package's uninstaller with its
// progress, the reasons for leaving and the finishing sequence, as a state machine without a
// window. It owns its worker and its progress timer.
#include <windows.h>

#include <array>
#include <memory>
#include <string>

#include "app/Package.h"
#include "app/RunModes.h"
#include "win/Timer.h"
#include "win/Worker.h"
#include "workers/Outcome.h"
#include "workers/RunProcess.h"

enum class TUninstallStep { Question = 0, Choice = 1, Removing = 2, Questionnaire = 3 };

struct TUninstallSettings {
  std::wstring programPath;  // this program, normally the taken-over uninstaller in the install folder
  // Where the service program is kept for the feedback while the removal runs; empty (as the
  // program has it): a fresh protected work folder, removed once the feedback is sent.
  std::wstring workDir;
  TPresence presence = TPresence::Shown;
};

// The reasons of the questionnaire, in their order; the first five make the feedback's digits.
enum TReason { kUnstable, kLittleContent, kMissingFeatures, kNotSmooth, kJustDontWant, kNewVersion, kReasonCount };

class TUninstallFlow {
 public:
  class THost {
   public:
    virtual ~THost() = default;
    virtual void ShowStep(TUninstallStep step) = 0;
    virtual void ShowProgress() = 0;
    // The uninstall question; true when the user goes on with the removal (不要了).
    virtual bool AskGoOn() = 0;
    // Removal is impossible: no uninstaller of the package is recorded here (卸载程序不完整).
    virtual void ShowCannotRemove() = 0;
    virtual void HideWindow() = 0;
    // Asks the window to close, which runs CloseRequested().
    virtual void CloseWindow() = 0;
    // Ends the program without a close query.
    virtual void Quit() = 0;
  };

  TUninstallFlow(TUninstallSettings settings, const TPlayerPackage& package, THost& host);
  TUninstallFlow(const TUninstallFlow&) = delete;
  TUninstallFlow& operator=(const TUninstallFlow&) = delete;
  ~TUninstallFlow();

  TUninstallStep Step() const { return step_; }
  int Progress() const { return progress_; }
  // The work folder the service program is kept in during removal; empty before.
  const std::wstring& WorkDir() const { return workDir_; }
  bool Reason(TReason r) const { return reasons_[r]; }
  void SetReason(TReason r, bool ticked) { reasons_[r] = ticked; }
  // "statistic feedback_" and one digit (1 ticked, 0 not) for each of the first five reasons.
  std::wstring FeedbackCommand() const;

  // Asks the uninstall question. A no ends the program and returns false; otherwise the choice
  // page shows.
  bool Start();
  // A quiet removal (/S): no question, no page, no message, no questionnaire and no feedback. The
  // recorded uninstaller runs quietly, then this program's leftovers and the record go, and this
  // program once it has ended, as after 卸载完成. Without a recorded uninstaller nothing changes
  // (NothingToRemove); when the uninstaller fails, nothing more is removed (PackageFailed).
  void StartQuiet();
  bool Quiet() const { return settings_.presence == TPresence::Quiet; }
  // How the run ends so far (see TExitCode): Done once removal reached the reasons, or repair
  // handed over to the update copy; Cancelled before.
  TExitCode ExitCode() const { return end_; }
  // 继续 on the choice page: repair starts the update copy and ends the program; removal runs the
  // package's uninstaller that the install record names (never another). When there is none, or
  // it is gone, removal changes nothing: it says so and ends the program.
  void Continue(bool repair);
  // 卸载完成: closes the window (feedback or update copy in the close query), removes what the
  // install put into the folder when it made the folder (the recorded files), and in every
  // case this program's own leftovers, then the record; removes this program after it has ended,
  // and the folder once it is empty. A user's own files stay.
  void Finish();
  // The close query: on the questionnaire the update copy (安装新版本 ticked) or the feedback (any
  // of the first five ticked); never refuses. The feedback hides the window at once and goes on a
  // worker (the service program kept in the work folder, then its folder deleted), which the flow
  // waits for when it is destroyed, at most 10 s.
  bool CloseRequested();

  // ---- what the worker and the timer report
  void UninstallerEnded(TWorkResult result);
  void CreepTick();  // +3 up to 99 every 40 ms while the uninstaller runs
  win::TTimer& CreepTimer() { return creep_; }

 private:
  void ShowStep(TUninstallStep step);
  void SetProgress(int value);
  std::wstring Folder() const;
  void RemoveInstalledFiles();
  void ReadRecord();
  // The uninstaller the record names for this folder, when it is there; empty otherwise.
  std::wstring RecordedUninstaller() const;
  void End(TExitCode code);

  TUninstallSettings settings_;
  const TPlayerPackage& package_;
  THost& host_;
  TUninstallStep step_ = TUninstallStep::Question;
  int progress_ = 0;
  TInstallRecord record_;
  bool recordedFolder_ = false;  // this program runs from the folder of the install record
  std::wstring workDir_;
  bool ownWorkDir_ = false;
  std::array<bool, kReasonCount> reasons_{};
  TExitCode end_ = TExitCode::Cancelled;
  win::TTimer creep_{40, false};
  std::unique_ptr<TRunProcessWorker> uninstaller_;
  std::unique_ptr<win::TWorker> feedback_;
};

// Test seam: with false, removal starts no uninstaller; tests report its end themselves. Returns
// the previous setting.
bool SetUninstallWorkerForTesting(bool start);
