// Start-up: folders, the mode decision, repair handling and the window-level behaviours that
// both wizards share.
#include <windows.h>
#include <shellapi.h>

#include "BuildConfig.h"
#include "app/UMain.h"
#include "common/UCommFunc.h"
#include "win/App.h"

bool IsInstallMode = true;
std::wstring PlayerDataPath;
std::wstring TempPath;

namespace {
constexpr UINT WM_START_SILENT = WM_APP + 0x20;
constexpr UINT WM_FINISH_STARTUP = WM_APP + 0x21;
}  // namespace

TStartInfo TStartInfo::FromProcess() {
  TStartInfo info;
  info.ProgramPath = ::ProgramPath();
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv) {
    for (int i = 1; i < argc; ++i) info.Args.emplace_back(argv[i]);
    ::LocalFree(argv);
  }
  return info;
}

TModeDecision DecideMode(const TStartInfo& info) {
  TModeDecision d;
  // Both tests are exact and case-sensitive.
  if (!info.Args.empty() && info.Args[0] == L"uninstall")
    d.installMode = false;
  else if (info.ProgramPath.find(L"unins") != std::wstring::npos)
    d.installMode = false;
  if (!info.Args.empty() && info.Args[0] == L"fixsetup") {
    if (info.Args.size() == 1) {
      d.repair = TRepair::Relaunch;
    } else {
      d.repair = TRepair::Hidden;
      d.installMode = true;
    }
  }
  return d;
}

TZarviSetupPnl::TZarviSetupPnl(const TStartInfo& info)
    : PackageUrl(ZARVI_PACKAGE_URL), SignerPin(ZARVI_SIGNER_CERT_SHA256), start_(info) {
  CreateWindowed(win::Application().Title(), 552, 365);
  win::Application().SetMainForm(this);
  TM_Change.OnTimer = [this] { TM_ChangeTimer(); };
  TM_Task.OnTimer = [this] { TM_TaskTimer(); };
  TM_GO.OnTimer = [this] { TM_GOTimer(); };
  Edt_Path = std::make_unique<win::TEdit>(this, 94, 123, 348, 17);
  Edt_Path->Hide();
  ImgRDButton = new win::TClickArea(this, 452, 344, 100, 21);
  ImgRDButton->Anchors = win::akRight | win::akBottom;
  ImgRDButton->OnClick = [this](void* s) { ImgRDButtonClick(s); };
  Img_DefaultPath = new win::TClickArea(this, 370, 152, 80, 16);
  Img_DefaultPath->Hide();
  Img_DefaultPath->OnClick = [this](void* s) { Img_DefaultPathClick(s); };
  win::Guarded([this] { FormCreate(); });
}

TZarviSetupPnl::~TZarviSetupPnl() { FormDestroy(); }

void TZarviSetupPnl::FormCreate() {
  PlayerDataPath = GetPlayerDataDir();
  TempPath = GetLocalTempDir();

  FUnInstallRZPath = PlayerDataPath + L"tmp\\";
  EnsureDirectory(FUnInstallRZPath);
  EnsureDirectory(TempPath);

  FAddinHomePage = ZARVI_START_PAGE_URL;

  const TModeDecision mode = DecideMode(start_);
  IsInstallMode = mode.installMode;
  FIsSlient = false;

  if (mode.repair == TRepair::Relaunch) {
    RelaunchForRepair();
    return;
  }
  if (mode.repair == TRepair::Hidden) {
    FIsSlient = true;
    IsInstallMode = true;
    DeleteDirectoryTree(ExtractFilePath(start_.ProgramPath) + L"mirtplayer\\", false, false);
  }

  if (IsInstallMode)
    CreateInstallUI();
  else
    CreateUninstallUI();

  if (IsInstallMode) {
    if (!FIsSlient) {
      CenterOnDesktop();
      Show();
    }
  } else if (!win::Application().Terminated()) {
    // After a no to the uninstall question nothing was built; the loop ends at once and the
    // empty window is never shown.
    CenterOnDesktop();
    Show();
  }

  // The hidden repair instance starts its silent install once creation is over.
  if (FIsSlient && Handle()) ::PostMessageW(Handle(), WM_START_SILENT, 0, 0);
}

void TZarviSetupPnl::FormDestroy() {
  // Controls, pictures and attributes are owned by the form and its members; timers stop here
  // so no tick reaches a half-destroyed window.
  TM_Task.SetEnabled(false);
  TM_Change.SetEnabled(false);
  TM_GO.SetEnabled(false);
}

void TZarviSetupPnl::RelaunchForRepair() {
  const std::wstring target = ExtractFilePath(start_.ProgramPath) + L"fixplayer.exe";
  if (FileExists(target)) ::DeleteFileW(target.c_str());
  ::CopyFileW(start_.ProgramPath.c_str(), target.c_str(), FALSE);
  ShellOpen(target, L"fixsetup run", Handle());
  win::Application().Terminate();
}

LRESULT TZarviSetupPnl::HandleMessage(UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_START_SILENT) {
    win::Guarded([this] { StartDownload(true); });
    return 0;
  }
  if (msg == WM_FINISH_STARTUP) {
    win::Guarded([this] { FinishStartup(); });
    return 0;
  }
  const LRESULT r = TForm::HandleMessage(msg, w, l);
  // The first paint is on the screen once the loop waits again; the rest follows right then.
  if (msg == WM_PAINT && !startupFinished_) {
    startupFinished_ = true;
    ::PostMessageW(Handle(), WM_FINISH_STARTUP, 0, 0);
  }
  return r;
}

void TZarviSetupPnl::FinishStartup() {
  if (Edt_Path) Edt_Path->Handle();
}

void TZarviSetupPnl::FormPaint(HDC dc) {
  if (IsInstallMode)
    PaintInstallPage(dc);
  else
    PaintUninstallPage(dc);
}
