#include "app/UninstallFlow.h"

#include "app/SelfCopies.h"
#include "common/Files.h"
#include "common/Paths.h"

namespace {
bool startWorker = true;
}  // namespace

bool SetUninstallWorkerForTesting(bool start) {
  const bool previous = startWorker;
  startWorker = start;
  return previous;
}

TUninstallFlow::TUninstallFlow(TUninstallSettings settings, const TPlayerPackage& package, THost& host)
    : settings_(std::move(settings)), package_(package), host_(host) {
  creep_.OnTimer = [this] { CreepTick(); };
}

TUninstallFlow::~TUninstallFlow() {
  creep_.SetEnabled(false);
  uninstaller_.reset();
}

std::wstring TUninstallFlow::Folder() const { return ExtractFilePath(settings_.programPath); }

void TUninstallFlow::ShowStep(TUninstallStep step) {
  step_ = step;
  host_.ShowStep(step_);
}

bool TUninstallFlow::Start() {
  if (!host_.AskGoOn()) {
    host_.Quit();
    return false;
  }
  // Decided now: the package's uninstaller removes the registry entries that tell.
  mayEmptyFolder_ = package_.IsRemovableInstallFolder(Folder());
  ShowStep(TUninstallStep::Choice);
  return true;
}

void TUninstallFlow::Continue(bool repair) {
  if (step_ != TUninstallStep::Choice) return;
  if (repair) {
    StartUpdateCopy(settings_.programPath);
    host_.Quit();
    return;
  }
  ShowStep(TUninstallStep::Removing);
  const std::wstring uninstaller = TPlayerPackage::FindUninstaller(Folder());
  if (uninstaller.empty()) return;
  creep_.SetInterval(40);
  creep_.SetEnabled(true);
  TPlayerPackage::StopPlayer();
  TPlayerPackage::KeepServiceCopies(Folder(), settings_.workDir);
  if (!startWorker) return;
  uninstaller_ = std::make_unique<TRunProcessWorker>(TPlayerPackage::UninstallCommandLine(uninstaller),
                                                     base::UniqueFile(),
                                                     [this](TWorkResult r) { UninstallerEnded(r); });
}

void TUninstallFlow::UninstallerEnded(TWorkResult) {
  uninstaller_.reset();
  SetProgress(100);
}

void TUninstallFlow::CreepTick() {
  if (progress_ < 99)
    SetProgress(progress_ + 3);
  else
    creep_.SetEnabled(false);
}

void TUninstallFlow::SetProgress(int value) {
  if (step_ != TUninstallStep::Removing) return;
  if (value >= 0 && value <= 100) progress_ = value;
  if (value == 100) {
    creep_.SetEnabled(false);
    ShowStep(TUninstallStep::Questionnaire);
  } else {
    host_.ShowProgress();
  }
}

std::wstring TUninstallFlow::FeedbackCommand() const {
  std::wstring command = L"statistic feedback_";
  for (int r = kUnstable; r <= kJustDontWant; ++r) command += reasons_[r] ? L'1' : L'0';
  return command;
}

bool TUninstallFlow::CloseRequested() {
  if (step_ != TUninstallStep::Questionnaire) return true;
  if (reasons_[kNewVersion]) {
    StartUpdateCopy(settings_.programPath);
    return true;
  }
  const std::wstring command = FeedbackCommand();
  // The install folder may be emptied by now; the copy kept in the working folder receives it.
  if (command.find(L'1') != std::wstring::npos) TPlayerPackage::SendServiceCommand(settings_.workDir, command);
  return true;
}

void TUninstallFlow::Finish() {
  if (step_ != TUninstallStep::Questionnaire) return;
  const std::wstring folder = ExcludeTrailingBackslash(Folder());
  host_.HideWindow();
  // Only the player's own install folder is emptied; a copy started from elsewhere (a Downloads
  // folder, say) leaves its neighbours alone.
  if (mayEmptyFolder_) DeleteDirectory(folder);
  host_.CloseWindow();
  RemoveAfterExit(settings_.programPath);
  ::RemoveDirectoryW(folder.c_str());
}
