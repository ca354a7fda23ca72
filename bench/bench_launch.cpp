// Benchmarks that watch programs from outside, as separate processes:
//
//   bench_launch startup REPS LABEL=EXE LABEL=EXE
//       process start (just before CreateProcess) to the end of the first paint of its first
//       shown window, the two programs in turn; also each one's peak working set at that moment.
//   bench_launch idle SECONDS LABEL=EXE
//       CPU time the program uses in SECONDS once its first window is painted, its start-up
//       animation is over and the pointer is outside the window.
//   bench_launch install DIR LABEL=EXE
//       a whole install by the program itself, as most users make it: its window painted, the
//       install button of the welcome page clicked; once the package's uninstaller has been taken
//       over in DIR, the folder the program installs into by default (the last step before the
//       finished page), and a moment later, the process's peak working set, then the process is
//       ended. The program's built-in package address must lead to a package server; removing
//       the install is the caller's part.
//
// The end of the first paint: the window is visible, its update region has been emptied (by
// BeginPaint) and then a message sent to it has been answered, which its thread can do only
// after the paint handler has returned to the message loop.
//
// Output: "<key> <value>" lines (see BenchCommon.h).
#include <windows.h>
// After windows.h, whose types it uses.
#include <psapi.h>

#include <string>
#include <vector>

#include "BenchCommon.h"

using namespace bench;

namespace {

struct Target {
  std::string label;
  std::wstring exe;
};

struct Running {
  PROCESS_INFORMATION pi{};
  HWND window = nullptr;
};

struct FindWindow {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindVisible(HWND h, LPARAM p) {
  auto* f = reinterpret_cast<FindWindow*>(p);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(h, &owner);
  if (owner == f->pid && ::IsWindowVisible(h)) {
    f->found = h;
    return FALSE;
  }
  return TRUE;
}

HWND VisibleWindowOf(DWORD pid) {
  FindWindow f{pid, nullptr};
  ::EnumWindows(FindVisible, reinterpret_cast<LPARAM>(&f));
  return f.found;
}

// Starts exe and waits for the end of its first paint. Returns the seconds from start, or -1.
double StartAndWaitPainted(const std::wstring& exe, Running& r) {
  std::wstring cmd = L"\"" + exe + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  const double start = Now();
  if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &r.pi)) return -1;
  const double limit = start + 30;
  while (!(r.window = VisibleWindowOf(r.pi.dwProcessId))) {
    if (Now() > limit || ::WaitForSingleObject(r.pi.hProcess, 0) == WAIT_OBJECT_0) return -1;
    ::Sleep(1);
  }
  RECT u;
  while (::GetUpdateRect(r.window, &u, FALSE)) {
    if (Now() > limit) return -1;
    ::Sleep(1);
  }
  DWORD_PTR result = 0;
  if (!::SendMessageTimeoutW(r.window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &result)) return -1;
  return Now() - start;
}

void Stop(Running& r) {
  if (!r.pi.hProcess) return;
  ::TerminateProcess(r.pi.hProcess, 0);
  ::WaitForSingleObject(r.pi.hProcess, 10000);
  ::CloseHandle(r.pi.hThread);
  ::CloseHandle(r.pi.hProcess);
  r = Running{};
}

double PeakWorkingSet(HANDLE process) {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof(pmc);
  if (!::GetProcessMemoryInfo(process, &pmc, sizeof(pmc))) return -1;
  return static_cast<double>(pmc.PeakWorkingSetSize);
}

bool ParseTarget(const wchar_t* arg, Target& t) {
  std::wstring a = arg;
  const size_t eq = a.find(L'=');
  if (eq == std::wstring::npos || eq == 0) return false;
  t.label = Narrow(a.substr(0, eq));
  t.exe = a.substr(eq + 1);
  return !t.exe.empty();
}

int Startup(int reps, const std::vector<Target>& targets) {
  int failures = 0;
  // One unmeasured start of each loads the programs and their libraries into the page cache.
  for (int i = -1; i < reps; ++i) {
    for (size_t k = 0; k < targets.size(); ++k) {
      // Alternate which goes first.
      const Target& t = targets[(k + static_cast<size_t>(i + 1)) % targets.size()];
      Running r;
      const double s = StartAndWaitPainted(t.exe, r);
      const double peak = r.pi.hProcess ? PeakWorkingSet(r.pi.hProcess) : -1;
      const double cpu = r.pi.hProcess ? CpuSeconds(r.pi.hProcess) : -1;
      Stop(r);
      ::Sleep(100);  // let the ended process's teardown pass before the next start
      if (i < 0) continue;
      if (s < 0) {
        ++failures;
        Note("start of %s failed", t.label.c_str());
        continue;
      }
      Sample(("startup." + t.label).c_str(), s);
      Sample(("startup.peak_ws." + t.label).c_str(), peak);
      Sample(("startup.cpu." + t.label).c_str(), cpu);
    }
  }
  return failures ? 1 : 0;
}

int Idle(double seconds, const Target& t) {
  Running r;
  if (StartAndWaitPainted(t.exe, r) < 0) {
    Stop(r);
    Note("start of %s failed", t.label.c_str());
    return 1;
  }
  // Pointer well outside the window; the start-up task ends within 350 ms.
  ::SetCursorPos(2, 2);
  ::Sleep(1500);
  const double cpu0 = CpuSeconds(r.pi.hProcess), t0 = Now();
  ::Sleep(static_cast<DWORD>(seconds * 1000));
  const double cpu1 = CpuSeconds(r.pi.hProcess), t1 = Now();
  Sample(("idle.cpu." + t.label).c_str(), cpu1 - cpu0);
  Sample(("idle.wall." + t.label).c_str(), t1 - t0);
  Sample(("idle.alive." + t.label).c_str(), ::WaitForSingleObject(r.pi.hProcess, 0) == WAIT_TIMEOUT ? 1 : 0);
  Stop(r);
  return cpu0 < 0 ? 1 : 0;
}

int Install(const std::wstring& dir, const Target& t) {
  Running r;
  if (StartAndWaitPainted(t.exe, r) < 0) {
    Stop(r);
    Note("start of %s failed", t.label.c_str());
    return 1;
  }
  const LPARAM at = MAKELPARAM(276, 232);  // the install button
  ::PostMessageW(r.window, WM_MOUSEMOVE, 0, at);
  ::PostMessageW(r.window, WM_LBUTTONDOWN, MK_LBUTTON, at);
  ::PostMessageW(r.window, WM_LBUTTONUP, 0, at);
  const double start = Now();
  const std::wstring takenOver = dir + L"uninstall.exe";
  bool done = false;
  while (!(done = ::GetFileAttributesW(takenOver.c_str()) != INVALID_FILE_ATTRIBUTES) && Now() < start + 600 &&
         ::WaitForSingleObject(r.pi.hProcess, 50) == WAIT_TIMEOUT) {
  }
  if (done) ::Sleep(500);  // the record and the finished page
  const double peak = PeakWorkingSet(r.pi.hProcess);
  Stop(r);
  if (!done) {
    Note("install by %s did not finish", t.label.c_str());
    return 1;
  }
  Sample(("install.peak_ws." + t.label).c_str(), peak);
  Sample(("install.seconds." + t.label).c_str(), Now() - start);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_launch startup REPS LABEL=EXE... | idle SECONDS LABEL=EXE | install DIR LABEL=EXE\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return Usage();
  const std::wstring cmd = argv[1];
  std::vector<Target> targets;
  for (int i = 3; i < argc; ++i) {
    Target t;
    if (!ParseTarget(argv[i], t)) return Usage();
    targets.push_back(t);
  }
  if (cmd == L"startup") return Startup(_wtoi(argv[2]), targets);
  if (cmd == L"idle" && targets.size() == 1) return Idle(_wtof(argv[2]), targets[0]);
  if (cmd == L"install" && targets.size() == 1) {
    std::wstring dir = argv[2];
    if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
    return Install(dir, targets[0]);
  }
  return Usage();
}
