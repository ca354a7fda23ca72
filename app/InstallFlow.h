#pragma once
// The install flow: the steps of the install wizard and the install run behind them, as a state
// machine without a window. It owns its workers and its progress timer; what it shows or asks,
// it asks of its host (the install view).
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Package.h"
#include "app/RunModes.h"
#include "common/Files.h"
#include "win/Timer.h"
#include "workers/Download.h"
#include "workers/Outcome.h"
#include "workers/RunProcess.h"

enum class TInstallStep { Welcome = 1, Custom = 2, Installing = 3, Finished = 4 };

// What the user chose; every option starts ticked.
struct TInstallOptions {
  bool desktopIcon = true;          // "desktopicon", then "addurltodesktop 32"
  bool associateVideoFiles = true;  // "relation"
  bool autorun = true;              // "setautorun"
  bool startPage = true;            // the web-navigation page as browser start page, on leaving
};

// What the run installs: the package into the folder chosen (typed, or the default), or a repair
// of the install this program belongs to (its own folder, the repair's options, the player
// started at the end).
enum class TInstallPurpose { Install, Repair };

struct TInstallMode {
  TPresence presence = TPresence::Shown;
  TInstallPurpose purpose = TInstallPurpose::Install;
};

struct TInstallSettings {
  std::wstring programPath;  // this program, copied over the package's uninstaller
  std::wstring packageUrl;   // where the package is downloaded from
  std::string signerPin;     // SHA-256 of the certificate the package must be signed with
  // Where the package is downloaded to; empty (as the program has it): a fresh protected work
  // folder of the flow's own, removed once the package has run.
  std::wstring packageFile;
  std::wstring startPageUrl;       // written as browser start page when that option is ticked
  uint64_t minPackageVersion = 0;  // the lowest package version accepted; 0: any
  TInstallMode mode{};
  // The folder the install starts with (/D=); empty: the recorded or default folder.
  std::wstring folder;
};

class TInstallFlow {
 public:
  // The window side: pages, questions and the window's life.
  class THost {
   public:
    virtual ~THost() = default;
    // The page of the step is to be shown (every step change, also to the same step).
    virtual void ShowStep(TInstallStep step) = 0;
    // The progress value changed; repaint.
    virtual void ShowProgress() = 0;
    // The install folder as the user typed it, and replacing it.
    virtual std::wstring FolderText() = 0;
    virtual void SetFolderText(const std::wstring& text) = 0;
    // The install question; true when the user gives up installing (取消安装).
    virtual bool AskGiveUp() = 0;
    virtual void ShowInstallError() = 0;
    // The typed folder cannot be installed into; message says why.
    virtual void ShowFolderRefused(const std::wstring& message) = 0;
    virtual void HideWindow() = 0;
    // Asks the window to close, which runs CloseRequested().
    virtual void CloseWindow() = 0;
    // Ends the program without a close query.
    virtual void Quit() = 0;
    // Lets the window process its messages for about ms milliseconds.
    virtual void Wait(DWORD ms) = 0;
  };

  TInstallFlow(TInstallSettings settings, const TPlayerPackage& package, THost& host);
  TInstallFlow(const TInstallFlow&) = delete;
  TInstallFlow& operator=(const TInstallFlow&) = delete;
  // Cancels the workers; nothing they report afterwards reaches the flow.
  ~TInstallFlow();

  TInstallStep Step() const { return step_; }
  // 0..100, shown on the installing step: 9/10 of the download (below 90 whatever the worker
  // says, never going back), then creeping to 99 while the package runs, 100 once it has
  // installed the player: only that finishes the install.
  int Progress() const { return progress_; }
  const TInstallMode& Mode() const { return settings_.mode; }
  // The folder the install starts with (/D=); empty: the recorded or default folder.
  const std::wstring& Folder() const { return settings_.folder; }
  bool Quiet() const { return settings_.mode.presence == TPresence::Quiet; }
  // How the run ends so far: shown, Done once finished and Cancelled before; quiet, the outcome.
  TExitCode ExitCode() const;
  // True while the package downloads (and is checked); the close cross shows then.
  bool Downloading() const { return download_ != nullptr; }
  TInstallOptions& Options() { return options_; }

  // ---- what the user does
  void ChooseCustom();  // the custom-install link on the welcome page
  void GoBack();        // the back link on the custom page
  void RestoreDefaultFolder();
  // The install button, or a "stay" to the install question: from the welcome or custom page.
  // The typed folder is checked first (see TPlayerPackage::ChooseInstallFolder): a refused one
  // keeps the page and says why (quiet: ends the program, FolderRefused); a taken one replaces the
  // text.
  void StartInstall();
  // A quiet run's start: the install into the folder text (the default folder, or /D=) with the
  // default options and no start page, or the repair of this program's own folder; no window, no
  // question, no message. The program ends with the outcome as its exit code.
  void StartQuiet();
  // The folder this run installs into (with a final backslash); empty before the install.
  const std::wstring& InstallFolder() const { return installFolder_; }
  // Where the package is downloaded to and run from; empty before the install.
  const std::wstring& PackageFile() const { return packageFile_; }
  void RunPlayer();  // the run button on the finished page: the player of the folder installed into
  // The close query (shown runs). Asks the install question on the welcome and custom pages (a "stay" starts
  // the install instead) and while the package downloads (giving up stops the transfer at once
  // and deletes what arrived; a "stay" goes on downloading); refuses while the package runs;
  // writes the start page when finished; in every case stops the service programs. True when
  // the window may close.
  bool CloseRequested();

  // ---- what the workers and the timer report
  void DownloadProgress(int percent);
  void DownloadEnded(TDownloadResult& result);
  void PackageEnded(TWorkResult result);
  void CreepTick();  // the progress timer: +1 up to 99 every 500 ms while the package runs
  win::TTimer& CreepTimer() { return creep_; }

 private:
  // Shows value (0..99) on the installing step.
  void SetProgress(int value);
  void Fail(TExitCode code, const std::wstring& why);
  // Ends a quiet run with code.
  void EndQuiet(TExitCode code);
  void StartRepair();
  bool StartDownload();
  void RunPackage(base::UniqueFile verifiedPackage);
  void SendOptions();
  void Finish();
  // Takes over the package's uninstaller and records the install.
  void Record();
  void DropWorkFolder();
  // Takes the install folder: makes it (protected) when it is new, and holds it. False when it
  // cannot be made or is not a plain folder.
  bool TakeInstallFolder();
  // On the installing step with the folder chosen: takes the folder, then starts the download;
  // either failing ends the run (folderRefusal is logged when the folder cannot be taken).
  void BeginRun(const wchar_t* folderRefusal);
  // After a failed or given-up install: the folder this run made goes again when still empty.
  void DropMadeFolder();

  TInstallSettings settings_;
  const TPlayerPackage& package_;
  THost& host_;
  TInstallOptions options_;
  TInstallStep step_ = TInstallStep::Welcome;
  TInstallStep startedFrom_ = TInstallStep::Welcome;
  int progress_ = 0;
  TExitCode quietEnd_ = TExitCode::Cancelled;
  std::wstring installFolder_;
  bool createdFolder_ = false;
  // The install folder, held open from the choice on (nobody can rename or delete it meanwhile);
  // its id is what the record keeps.
  TCheckedFolder folder_;
  std::vector<std::wstring> filesBefore_;  // the folder's files just before the package ran
  std::wstring workFolder_;                // the protected folder the package lies in, when the flow made one
  std::wstring packageFile_;
  win::TTimer creep_{500, false};
  std::unique_ptr<TDownloadWorker> download_;
  std::unique_ptr<TRunProcessWorker> setup_;
};

// Test seam: with false, the flow starts no download and no package; tests deliver the workers'
// events themselves. Returns the previous setting.
bool SetInstallWorkersForTesting(bool start);
