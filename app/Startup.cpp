#include "app/Startup.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <ole2.h>
#include <shellapi.h>

#include "app/InstallView.h"
#include "app/MainWindow.h"
#include "app/Package.h"
#include "app/SelfCopies.h"
#include "app/Settings.h"
#include "app/UninstallView.h"
#include "base/Com.h"
#include "base/Handles.h"
#include "common/Files.h"
#include "common/Log.h"
#include "common/Paths.h"
#include "common/Processes.h"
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
  if ((info.args.size() == 3 || info.args.size() == 4) && info.args[0] == L"removeafterexit") return TRole::Remover;
  if (!info.args.empty() && info.args[0] == L"fixsetup")
    return info.args.size() == 1 ? TRole::RepairRelaunch : TRole::SilentRepair;
  if (!info.args.empty() && info.args[0] == L"uninstall") return TRole::Uninstall;
  if (info.programPath.find(L"unins") != std::wstring::npos) return TRole::Uninstall;
  return TRole::Install;
}

std::unique_ptr<TMainWindow> CreateMainWindow(const TStartInfo& start, const TSettings& settings,
                                              const TPlayerPackage& package) {
  const TRole role = DecideRole(start);
  // COM for the shell. The install window starts it once its first frame is on the screen; the
  // other roles show no window first, or a question, whose speed matters less than the shell's.
  if (role != TRole::Install) base::EnsureCom();
  if (role == TRole::RepairRelaunch) {
    RelaunchForRepair(start.programPath);
    win::Application().Terminate();
    return nullptr;
  }
  // The per-user working folders; failures are ignored. Nothing that runs with administrator
  // rights is kept there: the package and the service program's copy go to protected work
  // folders of their own. A shown window makes them once its first frame is on the screen (the
  // shell's folder lookups cost about 5 ms under Wine).
  const auto makeUserFolders = [] {
    EnsureDirectory(TPlayerPackage::PlayerDataDir() + L"tmp\\");
    EnsureDirectory(TPlayerPackage::LocalTempDir());
    // What a killed run left in the work root: no running instance holds it.
    SweepWorkFolders();
  };
  if (role == TRole::SilentRepair) {
    makeUserFolders();
    DeleteDirectoryTree(ExtractFilePath(start.programPath) + L"mirtplayer\\", false, false);
  }

  auto window = std::make_unique<TMainWindow>();
  if (role != TRole::SilentRepair) window->SetAfterFirstPaint(makeUserFolders);
  if (role == TRole::Uninstall) {
    window->SetWizard(std::make_unique<TUninstallView>(*window, TUninstallSettings{start.programPath, L""}, package,
                                                       settings.homeUrl));
  } else {
    // The package goes to a protected work folder, under this program's own file name.
    TInstallSettings install{start.programPath,     settings.packageUrl,       settings.signerPin, L"",
                             settings.startPageUrl, settings.minPackageVersion};
    const bool silent = role == TRole::SilentRepair;
    window->SetWizard(std::make_unique<TInstallView>(*window, std::move(install), package, settings.homeUrl, silent));
    if (!silent) window->Show();  // made centred
  }
  window->Wizard()->Started();
  return window;
}

namespace {

// The first visible top-level window of a process.
struct WindowSearch {
  DWORD pid;
  HWND found;
  static BOOL CALLBACK Visit(HWND h, LPARAM p) {
    auto* s = reinterpret_cast<WindowSearch*>(p);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(h, &owner);
    if (owner != s->pid || !::IsWindowVisible(h)) return TRUE;
    s->found = h;
    return FALSE;
  }
};

// Brings a visible window of the running instance to the front: its main window, or the
// question it shows while that is hidden.
void ShowRunningInstance() {
  HWND main = ::FindWindowW(L"ZarviForm", TMainWindow::kTitle);
  if (!main) return;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(main, &pid);
  WindowSearch search{pid, nullptr};
  ::EnumWindows(&WindowSearch::Visit, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return;
  if (::IsIconic(search.found)) ::ShowWindow(search.found, SW_RESTORE);
  ::SetForegroundWindow(search.found);
}

}  // namespace

namespace {
bool oleStarted = false;
}  // namespace

void EnsureOle() {
  if (!oleStarted) oleStarted = SUCCEEDED(::OleInitialize(nullptr));
}

void EndOle() {
  if (oleStarted) ::OleUninitialize();
  oleStarted = false;
}

bool TakeSingleInstance(base::UniqueHandle& mutex, DWORD waitMs) {
  mutex.reset(::CreateMutexW(nullptr, FALSE, kSingleInstanceMutex));
  if (!mutex) return true;  // no way to tell: run
  const DWORD r = ::WaitForSingleObject(mutex.get(), waitMs);
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) return true;
  mutex.reset();
  return false;
}

int RunProgram(const TStartInfo& start) {
  const TRole role = DecideRole(start);
  if (role == TRole::Remover) {
    StartLog(DefaultLogPath(), false);
    return RunRemover(start.args);
  }
  StartLog(DefaultLogPath());
  static const wchar_t* const kRoleNames[] = {L"install", L"uninstall", L"repair relaunch", L"silent repair",
                                              L"remover"};
  std::wstring line = L"start " + start.programPath;
  for (const auto& a : start.args) line += L" " + QuoteArg(a);
  Log(line + L" (" + kRoleNames[static_cast<int>(role)] + L")");
  base::UniqueHandle instance;
  if (role != TRole::RepairRelaunch) {
    // The copies this program starts of itself may find it still ending: they wait a moment.
    const bool copy = role == TRole::SilentRepair || (!start.args.empty() && start.args[0] == L"install");
    if (!TakeSingleInstance(instance, copy ? 10000 : 0)) {
      Log(L"another installer or uninstaller runs: brought to the front");
      ShowRunningInstance();
      return 0;
    }
  }
  const TSettings settings = TSettings::Built();
  const TPlayerPackage package;
  std::unique_ptr<TMainWindow> window = CreateMainWindow(start, settings, package);
  win::Application().Run(window.get());
  window.reset();
  Log(L"end");
  return 0;
}
