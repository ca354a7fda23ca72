#include "app/UninstallFlow.h"

#include <algorithm>
#include <vector>

#include "app/SelfCopies.h"
#include "common/Files.h"
#include "common/Log.h"
#include "common/Paths.h"
#include "common/Processes.h"

namespace {
bool startWorker = true;
// How long the program waits for the feedback at its end, and for the worker once told to stop.
constexpr DWORD kFeedbackWaitMs = 10000;
constexpr DWORD kFeedbackJoinMs = 1000;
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
  // The feedback on its way is waited for, a bounded while: the program ends after it.
  if (feedback_ && !feedback_->Wait(kFeedbackWaitMs)) Log(L"feedback still running: the program ends without it");
  feedback_.reset();
  if (ownWorkDir_) DeleteWorkFolder(workDir_);
}

std::wstring TUninstallFlow::Folder() const { return ExtractFilePath(settings_.programPath); }

void TUninstallFlow::ShowStep(TUninstallStep step) {
  step_ = step;
  host_.ShowStep(step_);
}

void TUninstallFlow::End(TExitCode code) {
  end_ = code;
  if (Quiet()) Log(Format(L"quiet run ends: exit code %d", static_cast<int>(code)));
  host_.Quit();
}

void TUninstallFlow::ReadRecord() {
  record_ = package_.ReadInstallRecord();
  // The recorded folder by its name and, where the record has one, by its file id: a folder put
  // in its place under that name is not the install.
  recordedFolder_ = !record_.empty() && package_.IsRecordedInstall(Folder());
  Log(L"uninstall from " + Folder() + (recordedFolder_ ? L" (the recorded install)" : L" (no install recorded here)"));
}

std::wstring TUninstallFlow::RecordedUninstaller() const {
  // Only the uninstaller the takeover kept, in this folder, by its record: never a file that just
  // happens to be called so.
  std::wstring uninstaller = recordedFolder_ ? record_.uninstaller : std::wstring();
  if (!uninstaller.empty() &&
      (!FileExists(uninstaller) ||
       ::CompareStringOrdinal(ExtractFilePath(uninstaller).c_str(), -1, Folder().c_str(), -1, TRUE) != CSTR_EQUAL))
    uninstaller.clear();
  return uninstaller;
}

bool TUninstallFlow::Start() {
  if (!host_.AskGoOn()) {
    End(TExitCode::Cancelled);
    return false;
  }
  ReadRecord();
  ShowStep(TUninstallStep::Choice);
  return true;
}

void TUninstallFlow::StartQuiet() {
  ReadRecord();
  const std::wstring uninstaller = RecordedUninstaller();
  if (uninstaller.empty()) {
    Log(L"removal refused: no uninstaller of the package recorded here");
    End(TExitCode::NothingToRemove);
    return;
  }
  step_ = TUninstallStep::Removing;
  TPlayerPackage::StopPlayer();
  const std::wstring command = TPlayerPackage::UninstallCommandLine(uninstaller);
  Log(L"run " + command);
  if (!startWorker) return;
  uninstaller_ =
      std::make_unique<TRunProcessWorker>(command, base::UniqueFile(), [this](TWorkResult r) { UninstallerEnded(r); });
}

void TUninstallFlow::Continue(bool repair) {
  if (step_ != TUninstallStep::Choice) return;
  if (repair) {
    StartUpdateCopy(settings_.programPath);
    End(TExitCode::Done);
    return;
  }
  const std::wstring uninstaller = RecordedUninstaller();
  if (uninstaller.empty()) {
    // Nothing can remove the player: nothing is stopped, copied or deleted, and this program stays,
    // so that the entry the user clicked still works once a new install has written the record.
    Log(L"removal refused: no uninstaller of the package recorded here");
    host_.ShowCannotRemove();
    End(TExitCode::NothingToRemove);
    return;
  }
  ShowStep(TUninstallStep::Removing);
  TPlayerPackage::StopPlayer();
  workDir_ = settings_.workDir;
  if (workDir_.empty()) {
    workDir_ = CreateWorkFolder();
    ownWorkDir_ = !workDir_.empty();
  }
  if (!workDir_.empty()) TPlayerPackage::KeepServiceCopies(Folder(), workDir_);
  creep_.SetInterval(40);
  creep_.SetEnabled(true);
  const std::wstring command = TPlayerPackage::UninstallCommandLine(uninstaller);
  Log(L"run " + command);
  if (!startWorker) return;
  uninstaller_ =
      std::make_unique<TRunProcessWorker>(command, base::UniqueFile(), [this](TWorkResult r) { UninstallerEnded(r); });
}

void TUninstallFlow::UninstallerEnded(TWorkResult result) {
  uninstaller_.reset();
  Log(L"uninstaller ended: " + Describe(result));
  if (!Quiet()) {
    SetProgress(100);
    return;
  }
  if (!result.Ok()) {
    End(TExitCode::PackageFailed);
    return;
  }
  try {
    RemoveInstalledFiles();
    package_.ForgetInstallRecord();
    RemoveAfterExit(settings_.programPath, true);
  } catch (...) {
  }
  End(TExitCode::Done);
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
    end_ = TExitCode::Done;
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
  // The copy kept in the work folder receives it: the package's uninstaller removed the others.
  const std::wstring program =
      command.find(L'1') != std::wstring::npos && !workDir_.empty() ? TPlayerPackage::ServiceProgram(workDir_) : L"";
  if (command.find(L'1') != std::wstring::npos)
    Log(L"feedback: " + command + (program.empty() ? L" (no service program kept)" : L""));
  if (program.empty()) {
    if (ownWorkDir_) DeleteWorkFolder(workDir_);
    ownWorkDir_ = false;
    return true;
  }
  // The user has left: the window goes at once, and the feedback is sent, and its copy deleted
  // with its folder, by a worker that the program waits for before it ends.
  host_.HideWindow();
  const std::wstring folder = ownWorkDir_ ? workDir_ : std::wstring();
  ownWorkDir_ = false;
  feedback_ = std::make_unique<win::TWorker>(
      [program, command, folder](win::TWorkerContext& context) {
        const TStartedProcess p = StartProcess(QuoteArg(program) + L" " + command, SW_HIDE, NORMAL_PRIORITY_CLASS);
        DWORD code = STILL_ACTIVE;
        if (p) {
          const HANDLE waits[] = {p.process.get(), context.StopEvent()};
          if (::WaitForMultipleObjects(2, waits, FALSE, kFeedbackWaitMs) == WAIT_OBJECT_0)
            ::GetExitCodeProcess(p.process.get(), &code);
        }
        Log(p ? Format(L"feedback sent: exit code %lu", code) : Format(L"feedback not sent: error %lu", p.error));
        // Its copy goes with its folder once it has ended.
        if (!folder.empty()) DeleteWorkFolder(folder);
      },
      kFeedbackJoinMs);
  return true;
}

void TUninstallFlow::Finish() {
  if (step_ != TUninstallStep::Questionnaire) return;
  host_.HideWindow();
  host_.CloseWindow();
  if (recordedFolder_) {
    RemoveInstalledFiles();
    package_.ForgetInstallRecord();
  }
  RemoveAfterExit(settings_.programPath, recordedFolder_);
}

void TUninstallFlow::RemoveInstalledFiles() {
  // Only in the folder the install recorded, known by its id: every entry is deleted through a
  // handle whose final path lies where the name says below that folder, so nothing is reached
  // through a link.
  const TCheckedFolder folder = OpenCheckedFolder(Folder(), false, TFileId::Parse(record_.folderId));
  if (record_.folderId.empty() || !folder) {
    Log(L"the folder " + Folder() + L" is not the one the install recorded: nothing in it is deleted");
    return;
  }
  std::vector<std::wstring> names;
  // What the install put there, only when the install made the folder: a folder that was the
  // user's keeps everything but our own leftovers.
  if (record_.createdFolder) names = record_.files;
  for (const wchar_t* leftover :
       {L"ZarviServe_tmp.exe", L"ZrxServe_tmp.exe", L"Zarvi_update.exe", L"fixplayer.exe", L"_deleteme.bat"})
    names.push_back(leftover);
  if (!record_.uninstaller.empty() && record_.uninstaller.size() > Folder().size() + 4) {
    const std::wstring kept = record_.uninstaller.substr(Folder().size());
    names.push_back(kept);
    names.push_back(kept.substr(0, kept.size() - 4) + L".dat");
  }
  const std::wstring self = ExtractFileName(settings_.programPath);
  for (const std::wstring& name : names) {
    if (::CompareStringOrdinal(name.c_str(), -1, self.c_str(), -1, TRUE) == CSTR_EQUAL) continue;
    const TDeleteResult r = DeleteBelow(folder, name);
    if (r != TDeleteResult::Missing) Log(L"delete " + folder.path + name + L": " + Describe(r));
  }
  // Subfolders the removal emptied, deepest first; a folder with anything left in it stays.
  if (record_.createdFolder) {
    std::vector<std::wstring> dirs;
    for (const std::wstring& name : record_.files)
      for (size_t p = name.find(L'\\'); p != std::wstring::npos; p = name.find(L'\\', p + 1))
        dirs.push_back(name.substr(0, p));
    std::sort(dirs.begin(), dirs.end(),
              [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    for (const std::wstring& d : dirs) DeleteBelow(folder, d);
  }
}
