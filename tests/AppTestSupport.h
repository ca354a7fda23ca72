#pragma once
// What the tests of the application layer share: scratch registry keys for the package's
// records, and hosts that stand in for the wizard views and note what the flows ask of them.
#include <windows.h>

#include <string>
#include <vector>

#include "app/InstallFlow.h"
#include "app/Package.h"
#include "app/SelfCopies.h"
#include "app/UninstallFlow.h"

namespace testsupport {

// A key of its own under HKCU\Software\ZarviTests, removed with everything in it at the end.
class ScratchKey {
 public:
  ScratchKey();
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;
  ~ScratchKey();
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

// The package's records (install folder, uninstall entry) in a scratch key instead of the real
// places.
TPackageRegistry ScratchRegistry(const ScratchKey& key);
void RecordInstall(const TPackageRegistry& r, const std::wstring& appPath, const std::wstring& uninstallString);

// Stands in for the install view: notes the steps shown and answers the questions as told.
class InstallHost : public TInstallFlow::THost {
 public:
  std::vector<TInstallStep> steps;
  int progressShown = 0, errors = 0, hidden = 0, closes = 0, quits = 0, asked = 0;
  DWORD waited = 0;
  std::wstring folder;
  bool giveUp = true;  // the answer to the install question
  // Set by the test so that CloseWindow runs the close query as the window would.
  TInstallFlow* flow = nullptr;
  bool closed = false;

  void ShowStep(TInstallStep step) override { steps.push_back(step); }
  void ShowProgress() override { ++progressShown; }
  std::wstring FolderText() override { return folder; }
  void SetFolderText(const std::wstring& text) override { folder = text; }
  bool AskGiveUp() override {
    ++asked;
    return giveUp;
  }
  void ShowInstallError() override { ++errors; }
  void ShowFolderRefused(const std::wstring& message) override { refusals.push_back(message); }
  std::vector<std::wstring> refusals;
  void HideWindow() override { ++hidden; }
  void CloseWindow() override {
    ++closes;
    if (flow && flow->CloseRequested()) closed = true;
  }
  void Quit() override { ++quits; }
  void Wait(DWORD ms) override { waited += ms; }
};

class UninstallHost : public TUninstallFlow::THost {
 public:
  std::vector<TUninstallStep> steps;
  int progressShown = 0, hidden = 0, closes = 0, quits = 0, asked = 0, cannotRemove = 0;
  bool goOn = true;  // the answer to the uninstall question
  TUninstallFlow* flow = nullptr;
  bool closed = false;

  void ShowStep(TUninstallStep step) override { steps.push_back(step); }
  void ShowProgress() override { ++progressShown; }
  bool AskGoOn() override {
    ++asked;
    return goOn;
  }
  void ShowCannotRemove() override { ++cannotRemove; }
  void HideWindow() override { ++hidden; }
  void CloseWindow() override {
    ++closes;
    if (flow && flow->CloseRequested()) closed = true;
  }
  void Quit() override { ++quits; }
};

// While it lives, the program's running image (what its copies are made from) is the file at
// path instead of the test program.
class RunningImageAs {
 public:
  explicit RunningImageAs(const std::wstring& path) : previous_(SetRunningImageForTesting(path)) {}
  RunningImageAs(const RunningImageAs&) = delete;
  RunningImageAs& operator=(const RunningImageAs&) = delete;
  ~RunningImageAs() { SetRunningImageForTesting(previous_); }

 private:
  std::wstring previous_;
};

// Lines of a record file (UTF-8, one per line, CR dropped).
std::vector<std::string> FileLines(const std::wstring& path);

}  // namespace testsupport
