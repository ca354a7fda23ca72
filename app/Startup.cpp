#include "app/Startup.h"

#include <windows.h>
#include <shellapi.h>

#include "app/InstallView.h"
#include "app/MainWindow.h"
#include "app/Package.h"
#include "app/SelfCopies.h"
#include "app/Settings.h"
#include "app/UninstallView.h"
#include "common/Files.h"
#include "common/Paths.h"
#include "win/App.h"

TStartInfo TStartInfo::FromProcess() {
  TStartInfo info;
  info.programPath = ProgramPath();
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv) {
    for (int i = 1; i < argc; ++i) info.args.emplace_back(argv[i]);
    ::LocalFree(argv);
  }
  return info;
}

TRole DecideRole(const TStartInfo& info) {
  if (info.args.size() == 3 && info.args[0] == L"removeafterexit") return TRole::Remover;
  if (!info.args.empty() && info.args[0] == L"fixsetup")
    return info.args.size() == 1 ? TRole::RepairRelaunch : TRole::SilentRepair;
  if (!info.args.empty() && info.args[0] == L"uninstall") return TRole::Uninstall;
  if (info.programPath.find(L"unins") != std::wstring::npos) return TRole::Uninstall;
  return TRole::Install;
}

std::unique_ptr<TMainWindow> CreateMainWindow(const TStartInfo& start, const TSettings& settings,
                                              const TPlayerPackage& package) {
  const TRole role = DecideRole(start);
  if (role == TRole::RepairRelaunch) {
    RelaunchForRepair(start.programPath);
    win::Application().Terminate();
    return nullptr;
  }
  // The per-user working folders; failures are ignored.
  const std::wstring workDir = TPlayerPackage::PlayerDataDir() + L"tmp\\";
  EnsureDirectory(workDir);
  EnsureDirectory(TPlayerPackage::LocalTempDir());
  if (role == TRole::SilentRepair)
    DeleteDirectoryTree(ExtractFilePath(start.programPath) + L"mirtplayer\\", false, false);

  auto window = std::make_unique<TMainWindow>();
  if (role == TRole::Uninstall) {
    window->SetWizard(
        std::make_unique<TUninstallView>(*window, TUninstallSettings{start.programPath, workDir}, package,
                                         settings.homeUrl));
  } else {
    // The package is kept under this program's own file name.
    TInstallSettings install{start.programPath, settings.packageUrl, settings.signerPin,
                             workDir + ExtractFileName(start.programPath), settings.startPageUrl};
    const bool silent = role == TRole::SilentRepair;
    window->SetWizard(std::make_unique<TInstallView>(*window, std::move(install), package, settings.homeUrl, silent));
    if (!silent) {
      window->CenterOnDesktop();
      window->Show();
    }
  }
  window->Wizard()->Started();
  return window;
}

int RunProgram(const TStartInfo& start) {
  if (DecideRole(start) == TRole::Remover) return RunRemover(start.args);
  const TSettings settings = TSettings::Built();
  const TPlayerPackage package;
  std::unique_ptr<TMainWindow> window = CreateMainWindow(start, settings, package);
  win::Application().Run(window.get());
  return 0;
}
