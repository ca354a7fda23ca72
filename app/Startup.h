#pragma once
// What the process was started as: its arguments and its own path, and the role they give it.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Handles.h"

struct TStartInfo {
  std::vector<std::wstring> args;  // after the program name
  std::wstring programPath;        // full path of the executable
  // The command line after the program name as it was given (for /D=, which takes the rest of it
  // as it stands); empty: the arguments joined by blanks.
  std::wstring argsText;
  static TStartInfo FromProcess();
};

enum class TRole {
  Install,         // the install wizard
  Uninstall,       // the uninstall wizard (argument "uninstall", or "unins" in the program path)
  RepairRelaunch,  // "fixsetup" alone: start a hidden copy and end
  SilentRepair,    // "fixsetup" and more: the hidden copy, installing silently
  Remover,         // "removeafterexit <pid> <path> [folder]": the copy that removes an ended program
};

// Exact, case-sensitive tests: argument 1 "uninstall", then "unins" anywhere in the program
// path; "fixsetup" as argument 1 overrides both; "removeafterexit" with two or three more
// arguments overrides everything.
TRole DecideRole(const TStartInfo& info);

// How an install or an uninstall runs, from its switches (exact, case-sensitive, as NSIS has
// them): "/S" as an argument before any "/D=" makes the run quiet; "/D=" at the start of an
// argument takes the rest of the command line, blanks included, as the install folder (trailing
// blanks dropped). Without "/S" the folder is where the install wizard starts.
struct TRunOptions {
  bool quiet = false;
  std::wstring folder;
};
TRunOptions DecideRunOptions(const TStartInfo& info);

class TMainWindow;
class TProgramImage;
class TPlayerPackage;
struct TSettings;

// Builds the main window with the wizard of the role, starts it, and shows the window unless the
// role keeps it hidden (the silent repair, a quiet run; the uninstall wizard until its question
// is answered). For the repair relaunch it starts the hidden copy and returns null; a repair
// started outside the recorded install also returns null, with FolderRefused in exitCode. The
// package must outlive the window.
std::unique_ptr<TMainWindow> CreateMainWindow(const TStartInfo& start, const TSettings& settings,
                                              const TPlayerPackage& package, int* exitCode = nullptr);
// The whole program after the process set-up: the run's log, one instance at a time, the window
// of the role and its message loop. Returns the process exit code (see TExitCode).
int RunProgram(const TStartInfo& start);

// One installer or uninstaller at a time. The object that says so lives in a private namespace
// bounded to the Administrators group, which only a process with administrator rights can
// create: a standard user cannot take it first. Where the system offers no private namespaces
// (Wine), the session's name "Local\ZarviSetup.Running" stands in.
class TSingleInstance {
 public:
  TSingleInstance() = default;
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;
  ~TSingleInstance();
  // Waits up to waitMs for an instance that is ending; true when this process may run (and then
  // holds the object until it is destroyed). Also true when there is no way to tell.
  bool Take(DWORD waitMs);

 private:
  HANDLE boundary_ = nullptr;
  HANDLE namespace_ = nullptr;
  base::UniqueHandle mutex_;
};

// True when the process runs a file with exactly the bytes of image: only the window of such a
// process is ever brought to the front for a second start.
bool RunsImage(DWORD pid, const TProgramImage& image);

// OLE on the GUI thread, started on first need (the folder browser's new style) rather than at
// start, and ended by EndOle before the program's COM ends. GUI thread only.
void EnsureOle();
void EndOle();
