// The uninstall wizard: the question, repair or removal, the package's uninstaller with its
// progress, and the reasons for leaving.
#include <windows.h>

#include "app/UMain.h"
#include "common/UCommFunc.h"
#include "dialogs/UConfirm.h"
#include "win/App.h"
#include "workers/UDownload.h"

// Returns ConfirmAnswerForTesting whenever it is nonzero, so tests get a fixed answer and no
// dialog is built; otherwise it returns the modal result of the confirm dialog of the given kind.
int TZarviSetupPnl::AskConfirm(const wchar_t* kind) {
  if (ConfirmAnswerForTesting) return ConfirmAnswerForTesting;
  TFrmConfirm dialog(kind);
  return dialog.ShowModal();
}

void TZarviSetupPnl::CreateUninstallUI() {
  // A no ends the program before any control or image exists, so FormCreate sees the application
  // terminated and never shows the window.
  if (AskConfirm(L"uninstall") == win::mrNo) {
    win::Application().Terminate();
    return;
  }
  // Whether 卸载完成 may empty this program's folder is decided now: the package's uninstaller
  // removes the registry entries that tell.
  FMayEmptyOwnFolder = IsRemovableInstallFolder(ExtractFilePath(start_.ProgramPath),
                                                RegReadString(HKEY_CURRENT_USER, kZrxKey, L"AppPath"),
                                                GetUninstallString());

  CreateTitleButtons();
  btn_goon = new TAButton({217, 315, 293, 341}, this, 6, L"", L"btn_goon");
  btn_goon->BTClick = [this](void*) { btn_goonClick(); };
  btn_quit = new TAButton({303, 315, 377, 339}, this, 6, L"", L"");
  btn_quit->BTClick = [this](void*) { btn_closeClick(); };
  btn_UnInstall = new TAButton({185, 229, 367, 299}, this, 8, L"", L"btn_UnInstall_h");
  btn_UnInstall->BTClick = [this](void*) { btn_UnInstallClick(); };
  btn_UnInstall->Hide();

  // Both choices join one group, and Ckb_Fix starts down, so 继续 repairs unless the user picks
  // removal: btn_goonClick tests only Ckb_Fix.
  RDAG = std::make_unique<TRDAGroup>();
  Ckb_Fix = new TRDAButton({192, 185, 352, 205}, this, 10, L"rdunc", L"rdc");
  Ckb_Fix->AddToRdAGroup(RDAG.get());
  Ckb_Fix->SetDown(true);
  ckb_uninstall = new TRDAButton({192, 215, 362, 235}, this, 10, L"rdunc", L"rdc");
  ckb_uninstall->AddToRdAGroup(RDAG.get());

  FStepIndex_Uninstall = 1;
  // The pictures load before the first step is shown, because ShowUninstallStep points Bg at them.
  Bg_UnInstall_Step1 = LoadResImage(L"Bg_UnInstall_Step1");
  Bg_UnInstall_Step2 = LoadResImage(L"Bg_UnInstall_Step2");
  Bg_UnInstall_Step3 = LoadResImage(L"Bg_UnInstall_Step3");
  ImgProg = LoadResImage(L"progress");
  ImgProgHint = LoadResImage(L"progress_hint");
  ShowUninstallStep(FStepIndex_Uninstall);
}

// Every step first hides the four step-one controls. A step other than 1 to 3 leaves them hidden
// and Bg unchanged, and only repaints. Step 2 starts the uninstaller itself, so showing it twice
// runs it twice.
void TZarviSetupPnl::ShowUninstallStep(int step) {
  btn_goon->Hide();
  btn_quit->Hide();
  Ckb_Fix->Hide();
  ckb_uninstall->Hide();
  if (step == 1) {
    FStepIndex_Uninstall = 1;
    Bg = Bg_UnInstall_Step1.get();
    btn_goon->Show();
    btn_quit->Show();
    Ckb_Fix->Show();
    ckb_uninstall->Show();
  } else if (step == 2) {
    FStepIndex_Uninstall = 2;
    Bg = Bg_UnInstall_Step2.get();
    RunUninstaller();
  } else if (step == 3) {
    // The six reason boxes are built only on the first visit to step 3, so a second visit does not
    // stack duplicates.
    if (!FACKAdv1) {
      auto reason = [this](RECT r, const wchar_t* text) {
        auto* c = new TACheckBox(r, this, 12, L"checkbg_n", L"checkbg_h", L"checkcheck");
        c->SetTextColor(0xFF1C4692);
        c->SetText(text);
        return c;
      };
      FACKAdv1 = reason({78, 145, 233, 168}, L"播放器不稳定");
      FACKAdv2 = reason({222, 145, 377, 168}, L"内容不够丰富");
      FACKAdv3 = reason({370, 145, 525, 168}, L"功能不完善");
      FACKAdv4 = reason({78, 178, 233, 201}, L"播放不流畅");
      FACKAdv5 = reason({222, 178, 377, 201}, L"就是不想用");
      FACKAdv6 = reason({370, 178, 525, 201}, L"安装新版本");
    }
    FStepIndex_Uninstall = 3;
    btn_UnInstall->Show();
    Bg = Bg_UnInstall_Step3.get();
  }
  Invalidate();
}

void TZarviSetupPnl::btn_goonClick() {
  // Repair hands over to the update copy and ends at once; removal goes to step 2.
  if (Ckb_Fix->Down()) {
    RunUpdateCopy(L"");
    win::Application().Terminate();
  } else {
    ShowUninstallStep(2);
  }
}

std::wstring TZarviSetupPnl::PackageUninstaller() const {
  const std::wstring D = ExtractFilePath(start_.ProgramPath);
  // unins0000.exe wins when both files exist; an empty result means neither is there.
  if (FileExists(D + L"unins0000.exe")) return D + L"unins0000.exe";
  // The package's own uninstaller, kept under this name when this program took its place.
  if (FileExists(D + L"uninstall.exe")) return D + L"uninstall.exe";
  return {};
}

void TZarviSetupPnl::RunUninstaller() {
  const std::wstring D = ExtractFilePath(start_.ProgramPath);
  const std::wstring uninstaller = PackageUninstaller();
  // Without an uninstaller the step 2 page stays up with no timer and no worker, so nothing ever
  // advances it.
  if (uninstaller.empty()) return;
  TM_GO.SetInterval(40);
  TM_GO.SetEnabled(true);
  KillProcessByName(L"ZarviPlayer.exe");
  KillProcessByName(L"ZRX.exe");
  ::CopyFileW((D + L"ZarviServe.exe").c_str(), (D + L"ZarviServe_tmp.exe").c_str(), FALSE);
  ::CopyFileW((D + L"ZrxServe.exe").c_str(), (D + L"ZrxServe_tmp.exe").c_str(), FALSE);
  // The feedback at the end is sent from the per-user working folder, which the uninstall
  // leaves in place: keep the service program there.
  for (const wchar_t* name : {L"zrxServe.exe", L"ZarviServe.exe"}) {
    ::DeleteFileW((FUnInstallRZPath + name).c_str());
    if (FileExists(D + name)) ::CopyFileW((D + name).c_str(), (FUnInstallRZPath + name).c_str(), FALSE);
  }
  // The worker runs the uninstaller silently and frees itself; its end calls UninstallFinished,
  // which pushes progress to 100 and so to step 3.
  auto* worker = new TInstallWait(QuoteArg(uninstaller) + L" /VERYSILENT");
  worker->ExecuteEnd = [this](void*) { UninstallFinished(); };
  worker->FreeOnTerminate = true;
}

void TZarviSetupPnl::SetUninstallProgress(int value) {
  // Only step 2 takes progress. A value of 150 changes nothing. A value of 100 is stored and moves
  // to step 3, which sets the step index to 3, so any later call is ignored.
  if (FStepIndex_Uninstall != 2) return;
  if (value >= 0 && value <= 100) FProgressValue = value;
  if (value == 100) ShowUninstallStep(3);
  Invalidate();
}

void TZarviSetupPnl::UninstallFinished() { SetUninstallProgress(100); }
