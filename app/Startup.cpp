#include "app/Startup.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <ole2.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>

#include "app/InstallView.h"
#include "app/MainWindow.h"
#include "app/Package.h"
#include "app/RunModes.h"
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
  // The program name as the command line has it: quoted, or up to the first blank.
  const std::wstring line = ::GetCommandLineW();
  size_t end = 0;
  if (!line.empty() && line[0] == L'"') {
    end = line.find(L'"', 1);
    end = end == std::wstring::npos ? line.size() : end + 1;
  } else {
    while (end < line.size() && line[end] != L' ' && line[end] != L'\t') ++end;
  }
  while (end < line.size() && (line[end] == L' ' || line[end] == L'\t')) ++end;
  info.argsText = line.substr(end);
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

namespace {

// The silent repair installs only into the recorded install folder, and only when this program
// runs from there: never into a folder this program merely happens to lie in (a Downloads folder).
bool RepairsAtHome(const std::wstring& programPath, const TPlayerPackage& package) {
  const TInstallRecord record = package.ReadInstallRecord();
  const std::wstring here = ExtractFilePath(programPath);
  if (record.empty()) {
    Log(L"repair refused: no install recorded");
    return false;
  }
  // By name and by file id: a folder put in place of the recorded one under its name is not it.
  if (!package.IsRecordedInstall(here)) {
    Log(L"repair refused: this program runs from " + here + L", not from the recorded install " + record.folder);
    return false;
  }
  return true;
}

}  // namespace

TRunOptions DecideRunOptions(const TStartInfo& info) {
  TRunOptions options;
  for (const auto& a : info.args) {
    if (a.rfind(L"/D=", 0) == 0) break;
    if (a == L"/S") options.quiet = true;
  }
  std::wstring text = info.argsText;
  if (text.empty())
    for (const auto& a : info.args) text += (text.empty() ? L"" : L" ") + a;
  for (size_t at = text.find(L"/D="); at != std::wstring::npos; at = text.find(L"/D=", at + 1)) {
    if (at > 0 && text[at - 1] != L' ' && text[at - 1] != L'\t') continue;
    options.folder = text.substr(at + 3);
    while (!options.folder.empty() && (options.folder.back() == L' ' || options.folder.back() == L'\t'))
      options.folder.pop_back();
    break;
  }
  return options;
}

std::unique_ptr<TMainWindow> CreateMainWindow(const TStartInfo& start, const TSettings& settings,
                                              const TPlayerPackage& package, int* exitCode) {
  const TRole role = DecideRole(start);
  const TRunOptions run = DecideRunOptions(start);
  const bool quiet = run.quiet && (role == TRole::Install || role == TRole::Uninstall);
  // COM for the shell. The install window starts it once its first frame is on the screen; the
  // other roles show no window first, or a question, whose speed matters less than the shell's.
  if (role != TRole::Install) base::EnsureCom();
  if ((role == TRole::RepairRelaunch || role == TRole::SilentRepair) && !RepairsAtHome(start.programPath, package)) {
    if (exitCode) *exitCode = static_cast<int>(TExitCode::FolderRefused);
    win::Application().Terminate();
    return nullptr;
  }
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

  if (quiet) makeUserFolders();

  auto window = std::make_unique<TMainWindow>();
  if (role != TRole::SilentRepair && !quiet) window->SetAfterFirstPaint(makeUserFolders);
  const TPresence presence = quiet || role == TRole::SilentRepair ? TPresence::Quiet : TPresence::Shown;
  if (role == TRole::Uninstall) {
    window->SetWizard(std::make_unique<TUninstallView>(*window, TUninstallSettings{start.programPath, L"", presence},
                                                       package, settings.homeUrl));
  } else {
    // The package goes to a protected work folder, under this program's own file name.
    const TInstallMode mode{presence, role == TRole::SilentRepair ? TInstallPurpose::Repair : TInstallPurpose::Install};
    TInstallSettings install{start.programPath,
                             settings.packageUrl,
                             settings.signerPin,
                             L"",
                             settings.startPageUrl,
                             settings.minPackageVersion,
                             mode,
                             run.folder};
    window->SetWizard(std::make_unique<TInstallView>(*window, std::move(install), package, settings.homeUrl));
    if (presence == TPresence::Shown) window->Show();  // made centred
  }
  window->Wizard()->Started();
  return window;
}

namespace {

// A visible top-level window of the running instance: its main window, or the question it shows
// while that is hidden. Only windows of processes that run this program's very bytes count: a
// window anyone can make with the same class and caption is never brought forward.
struct WindowSearch {
  std::vector<DWORD> ours;  // processes found to run our image
  std::vector<DWORD> foreign;
  HWND found = nullptr;
  bool Ours(DWORD pid) {
    if (std::find(ours.begin(), ours.end(), pid) != ours.end()) return true;
    if (std::find(foreign.begin(), foreign.end(), pid) != foreign.end()) return false;
    const bool match = pid != ::GetCurrentProcessId() && RunsImage(pid, RunningImage());
    (match ? ours : foreign).push_back(pid);
    return match;
  }
  static BOOL CALLBACK FindMain(HWND h, LPARAM p) {
    auto* s = reinterpret_cast<WindowSearch*>(p);
    wchar_t cls[32] = {}, title[32] = {};
    ::GetClassNameW(h, cls, 32);
    ::GetWindowTextW(h, title, 32);
    if (std::wstring(cls) != L"ZarviForm" || std::wstring(title) != TMainWindow::kTitle) return TRUE;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(h, &pid);
    s->Ours(pid);
    return TRUE;
  }
  static BOOL CALLBACK FindVisible(HWND h, LPARAM p) {
    auto* s = reinterpret_cast<WindowSearch*>(p);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(h, &pid);
    if (!::IsWindowVisible(h) || std::find(s->ours.begin(), s->ours.end(), pid) == s->ours.end()) return TRUE;
    s->found = h;
    return FALSE;
  }
};

void ShowRunningInstance() {
  WindowSearch search;
  ::EnumWindows(&WindowSearch::FindMain, reinterpret_cast<LPARAM>(&search));
  if (!search.foreign.empty()) Log(L"a window that looks like ours belongs to another program: left alone");
  if (search.ours.empty()) return;
  ::EnumWindows(&WindowSearch::FindVisible, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return;
  if (::IsIconic(search.found)) ::ShowWindow(search.found, SW_RESTORE);
  ::SetForegroundWindow(search.found);
  Log(L"another installer or uninstaller runs: brought to the front");
}

}  // namespace

bool RunsImage(DWORD pid, const TProgramImage& image) {
  base::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  wchar_t path[MAX_PATH * 2] = {};
  DWORD size = MAX_PATH * 2;
  if (!::QueryFullProcessImageNameW(process.get(), 0, path, &size)) return false;
  return image.SameBytesAs(path);
}

TSingleInstance::~TSingleInstance() {
  mutex_.reset();
  if (namespace_) ::ClosePrivateNamespace(namespace_, 0);
  if (boundary_) ::DeleteBoundaryDescriptor(boundary_);
}

bool TSingleInstance::Take(DWORD waitMs) {
  std::wstring name = L"Local\\ZarviSetup.Running";
  boundary_ = ::CreateBoundaryDescriptorW(L"ZarviSetup", 0);
  if (boundary_) {
    BYTE admins[SECURITY_MAX_SID_SIZE] = {};
    DWORD sidSize = sizeof admins;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &sidSize) ||
        !::AddSIDToBoundaryDescriptor(&boundary_, admins) ||
        !::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;BA)(A;;GA;;;SY)", SDDL_REVISION_1, &sd,
                                                                nullptr)) {
      Log(Format(L"single instance: no namespace (error %lu): run", ::GetLastError()));
      return true;
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    namespace_ = ::CreatePrivateNamespaceW(&sa, boundary_, L"ZarviSetup");
    if (!namespace_ && ::GetLastError() == ERROR_ALREADY_EXISTS)
      namespace_ = ::OpenPrivateNamespaceW(boundary_, L"ZarviSetup");
    const DWORD error = ::GetLastError();
    ::LocalFree(sd);
    if (!namespace_) {
      Log(Format(L"single instance: the namespace cannot be opened (error %lu): run", error));
      return true;
    }
    name = L"ZarviSetup\\Running";
  } else {
    Log(L"single instance: no private namespaces here, the session's name stands in");
  }
  mutex_.reset(::CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!mutex_) return true;  // no way to tell: run
  const DWORD r = ::WaitForSingleObject(mutex_.get(), waitMs);
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) return true;
  mutex_.reset();
  return false;
}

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

int RunProgram(const TStartInfo& start) {
  // Before anything else: from now on the program's file can be neither renamed nor replaced, and
  // every copy of the program is made from it.
  RunningImage();
  const TRole role = DecideRole(start);
  if (role == TRole::Remover) {
    StartLog(DefaultLogPath(), false);
    return RunRemover(start.args);
  }
  StartLog(DefaultLogPath());
  static const wchar_t* const kRoleNames[] = {L"install", L"uninstall", L"repair relaunch", L"silent repair",
                                              L"remover"};
  const bool quiet = DecideRunOptions(start).quiet && (role == TRole::Install || role == TRole::Uninstall);
  std::wstring line = L"start " + start.programPath;
  for (const auto& a : start.args) line += L" " + QuoteArg(a);
  Log(line + L" (" + kRoleNames[static_cast<int>(role)] + (quiet ? L", quiet: no window, no question)" : L")"));
  TSingleInstance instance;
  if (role != TRole::RepairRelaunch) {
    // The copies this program starts of itself may find it still ending: they wait a moment.
    const bool copy = role == TRole::SilentRepair || (!start.args.empty() && start.args[0] == L"install");
    if (!instance.Take(copy ? 10000 : 0)) {
      Log(L"another installer or uninstaller runs: exit code 6");
      if (!quiet) ShowRunningInstance();
      return static_cast<int>(TExitCode::AnotherInstance);
    }
  }
  const TSettings settings = TSettings::Built();
  const TPlayerPackage package;
  int code = 0;
  std::unique_ptr<TMainWindow> window = CreateMainWindow(start, settings, package, &code);
  win::Application().Run(window.get());
  if (window && window->Wizard()) code = window->Wizard()->ExitCode();
  window.reset();
  Log(Format(L"end: exit code %d", code));
  return code;
}
