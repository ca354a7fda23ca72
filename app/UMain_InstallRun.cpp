// The install run: download the package, verify it, run it silently into the chosen folder,
// send the chosen options to the service program and take over the package's uninstaller.
#include <windows.h>

#include "BuildConfig.h"
#include "app/UMain.h"
#include "common/UCommFunc.h"
#include "win/App.h"
#include "workers/UDownload.h"
#include "workers/Verify.h"

void TZarviSetupPnl::StartDownload(bool silent) {
  if (NoInstallRunForTesting) return;
  auto* worker = new TDownLoad(PackageUrl, FSetupFileFullName);
  if (silent) {
    worker->DownLoadEnd = [this](void*) { RunSetupPackageSilent(); };
  } else {
    worker->DownLoading = [this](int p) { DownloadProgress(p); };
    worker->DownLoadEnd = [this](void*) { DownloadFinished(); };
  }
  worker->FreeOnTerminate = true;
}

void TZarviSetupPnl::DownloadProgress(int percentage) { SetInstallProgress(percentage * 9 / 10); }

void TZarviSetupPnl::DownloadFinished() { RunSetupPackage(); }

std::wstring TZarviSetupPnl::SetupCommandLine() const {
  // The package path is quoted and the folder can carry no quote of its own, so typed text can
  // neither add a switch nor start another program.
  const std::wstring folder = ReplaceAll(Trim(Edt_Path->Text()), L"\"", L"");
  return QuoteArg(FSetupFileFullName) + L" /VERYSILENT /DIR=\"" + folder + L"\"";
}

void TZarviSetupPnl::ShowInstallError() {
  if (InstallErrorForTesting)
    InstallErrorForTesting();
  else
    ::MessageBoxW(Handle(), L"安装出错，请尝试重新进行安装！", L"澜星高清影视", MB_OK | MB_ICONERROR);
  // Back to the page the install started from, where the user can try again or leave.
  TM_GO.SetEnabled(false);
  FProgressValue = 0;
  ShowInstallStep(FInstallFromStep == 2 ? 2 : 1);
  btn_close->Show();
}

void TZarviSetupPnl::RunSetupPackage() {
  // Only a package signed by our publisher runs; anything else is deleted and counts as missing.
  win::UniqueFile hold = OpenVerifiedPackage(FSetupFileFullName, SignerPin);
  if (!hold) {
    ::DeleteFileW(FSetupFileFullName.c_str());
    ShowInstallError();
    return;
  }
  const std::wstring oldUninstaller = Trim(Edt_Path->Text()) + L"unins000.exe";
  if (FileExists(oldUninstaller)) ::DeleteFileW(oldUninstaller.c_str());
  TM_GO.SetInterval(500);
  TM_GO.SetEnabled(true);
  auto* worker = new TInstallWait(SetupCommandLine(), std::move(hold));
  worker->ExecuteEnd = [this](void*) { SetupFinished(); };
  worker->FreeOnTerminate = true;
}

void TZarviSetupPnl::SetupFinished() {
  if (FACKCreateDeskTopIcon->Checked()) {
    RunServeCommand(L"desktopicon");
    RunServeCommand(L"addurltodesktop 32");
  }
  if (FACKRealtion->Checked()) RunServeCommand(L"relation");
  if (FACKAutoRun->Checked()) RunServeCommand(L"setautorun");
  RunServeCommand(L"statistic install");
  SetInstallProgress(100);
}

void TZarviSetupPnl::SetInstallProgress(int value) {
  if (FStepIndex != 3) return;
  if (value >= 0 && value <= 100) FProgressValue = value;
  if (value == 100) ShowInstallStep(4);
  Invalidate();
}

void TZarviSetupPnl::TM_GOTimer() {
  if (FProgressValue < 99) {
    if (IsInstallMode)
      SetInstallProgress(FProgressValue + 1);
    else
      SetUninstallProgress(FProgressValue + 3);
  } else {
    TM_GO.SetEnabled(false);
  }
}

std::wstring TZarviSetupPnl::ServeFolder() const {
  if (IsInstallMode) return IncludeTrailingBackslash(Trim(Edt_Path->Text()));
  // Uninstalling: the install folder is emptied before the feedback is sent, so the service
  // program kept in the per-user working folder receives it.
  return FUnInstallRZPath;
}

void TZarviSetupPnl::RunServeCommand(const std::wstring& command) {
  try {
    const std::wstring folder = ServeFolder();
    if (FileExists(folder + L"zrxServe.exe"))
      ShellOpen(folder + L"zrxServe.exe", command, Handle());
    else if (FileExists(folder + L"ZarviServe.exe"))
      ShellOpen(folder + L"ZarviServe.exe", command, Handle());
  } catch (...) {
  }
}

void TZarviSetupPnl::TakeOverUninstaller() {
  const std::wstring U = GetUninstallString();
  if (FileExists(U)) {
    const std::wstring dir = ExtractFilePath(U);
    ::MoveFileW(U.c_str(), (dir + L"uninstall.exe").c_str());
    ::MoveFileW(ReplaceAll(U, L".exe", L".dat").c_str(), (dir + L"uninstall.dat").c_str());
  }
  if (!U.empty()) ::CopyFileW(start_.ProgramPath.c_str(), U.c_str(), FALSE);
}

void TZarviSetupPnl::RunSetupPackageSilent() {
  win::UniqueFile hold = OpenVerifiedPackage(FSetupFileFullName, SignerPin);
  if (!hold) {
    // Nothing unverified runs; the hidden instance ends as after a good run.
    ::DeleteFileW(FSetupFileFullName.c_str());
    win::Application().Terminate();
    return;
  }
  auto* worker = new TInstallWait(SetupCommandLine(), std::move(hold));
  worker->ExecuteEnd = [this](void*) { SilentSetupFinished(); };
  worker->FreeOnTerminate = true;
}

void TZarviSetupPnl::SilentSetupFinished() {
  try {
    RunServeCommand(L"desktopicon");
    RunServeCommand(L"relation");
    RunServeCommand(L"statistic install");
    try {
      TakeOverUninstaller();
    } catch (...) {
    }
    const std::wstring folder = Edt_Path->Text();
    if (FileExists(folder + L"zarviplayer.exe"))
      ShellOpen(folder + L"zarviplayer.exe");
    else
      ShellOpen(folder + L"zrx.exe");
  } catch (...) {
  }
  win::Application().Terminate();
}
