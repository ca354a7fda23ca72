// In-process benchmarks of the program's own code: the main window, the download worker, the
// package check, painting and animation, each measured next to its baseline in the same process.
//
//   zarvi_bench download PORT DIR MB:REPS...  TDownLoad driving the step-3 progress display
//                                             versus a bare WinHTTP read loop, /size/<bytes>
//   zarvi_bench verify PORT REPS DIR          download of /down/setup_new.exe, then its check
//   zarvi_bench install PORT DIR              a whole install from the install button to step 4
//   zarvi_bench paint REPS                    one full paint of step 3 versus one BitBlt
//   zarvi_bench animation CHANGES FADES       poster changes and button fades under real timers
//
// Output: "<key> <value>" lines (see BenchCommon.h).
#include <windows.h>
#include <psapi.h>
#include <winhttp.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "BuildConfig.h"
#include "app/UMain.h"
#include "common/UCommFunc.h"
#include "skin/Picture.h"
#include "win/App.h"
#include "workers/UDownload.h"
#include "workers/Verify.h"

using namespace bench;

namespace {

std::wstring ServerUrl(int port, const std::wstring& path) {
  return L"http://127.0.0.1:" + std::to_wstring(port) + path;
}

// The main window as the program builds it, shown and past its start-up task.
std::unique_ptr<TZarviSetupPnl> MakeForm(bool noInstallRun) {
  auto form = std::make_unique<TZarviSetupPnl>(TStartInfo{{}, ProgramPath()});
  form->NoInstallRunForTesting = noInstallRun;
  PumpUntil([&] { return !form->TM_Task.Enabled(); }, 3000);
  PumpFor(100);
  return form;
}

// Step 3 as the install button enters it, with the package fetch left to the caller.
void EnterStep3(TZarviSetupPnl& form) {
  form.ShowInstallStep(1);
  form.FProgressValue = 0;
  form.ShowInstallStep(3);
  PumpFor(30);
}

// TDownLoad bound as StartDownload binds it (progress into DownloadProgress, which drives the
// step-3 display), except that the end is timed instead of running the package. Returns the
// seconds from creating the worker to its end callback, or -1 when the file is incomplete.
double ProductDownload(TZarviSetupPnl& form, const std::wstring& url, const std::wstring& file, int64_t expect) {
  if (!::DeleteFileW(file.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    Note("cannot delete %s (error %lu)", Narrow(file).c_str(), ::GetLastError());
    return -1;
  }
  EnterStep3(form);
  bool done = false;
  double end = 0;
  const double start = Now();
  auto* worker = new TDownLoad(url, file);
  worker->DownLoading = [&form](int p) { form.DownloadProgress(p); };
  worker->DownLoadEnd = [&](void*) {
    end = Now();
    done = true;
  };
  worker->FreeOnTerminate = true;
  PumpUntil([&] { return done; }, 600000);
  PumpFor(20);  // the worker frees itself
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!done || !::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &a)) {
    Note("product download: %s", done ? "no file" : "no end");
    return -1;
  }
  const int64_t size = (static_cast<int64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  if (expect >= 0 && size != expect) {
    Note("product download: %lld of %lld bytes", static_cast<long long>(size), static_cast<long long>(expect));
    return -1;
  }
  return end - start;
}

// The baseline: one GET read in 256 KiB pieces, each written at once.
double BareDownload(int port, const std::wstring& path, const std::wstring& file, int64_t expect) {
  if (!::DeleteFileW(file.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    Note("cannot delete %s (error %lu)", Narrow(file).c_str(), ::GetLastError());
    return -1;
  }
  const double start = Now();
  const char* failed = nullptr;
  HINTERNET session = ::WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET conn = session ? ::WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0) : nullptr;
  HINTERNET req = conn ? ::WinHttpOpenRequest(conn, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                       : nullptr;
  int64_t total = 0;
  if (!req) failed = "open";
  else if (!::WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
           !::WinHttpReceiveResponse(req, nullptr))
    failed = "request";
  if (!failed) {
    HANDLE f = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) failed = "create";
    std::vector<char> buf(256 * 1024);
    while (!failed) {
      DWORD got = 0, written = 0;
      if (!::WinHttpReadData(req, buf.data(), static_cast<DWORD>(buf.size()), &got)) failed = "read";
      else if (got == 0) break;
      else if (!::WriteFile(f, buf.data(), got, &written, nullptr) || written != got) failed = "write";
      total += got;
    }
    if (f != INVALID_HANDLE_VALUE) ::CloseHandle(f);
  }
  const DWORD error = ::GetLastError();
  if (req) ::WinHttpCloseHandle(req);
  if (conn) ::WinHttpCloseHandle(conn);
  if (session) ::WinHttpCloseHandle(session);
  const double end = Now();
  if (!failed && total != expect) failed = "short";
  if (failed) {
    Note("bare download: %s failed (error %lu) after %lld bytes", failed, error, static_cast<long long>(total));
    return -1;
  }
  return end - start;
}

struct SizeReps {
  int mb, reps;
};

// Rounds over the sizes, so that a slow or fast spell of the machine falls on every size: in
// round r each size with more than r repetitions downloads once with the worker and once with
// the bare loop, which of the two first alternating.
struct BareJob {
  int port;
  std::wstring path, file;
  int64_t bytes;
  double seconds = -1;
};

DWORD WINAPI BareThread(void* p) {
  auto* job = static_cast<BareJob*>(p);
  job->seconds = BareDownload(job->port, job->path, job->file, job->bytes);
  return 0;
}

// The bare loop on a thread of its own while this thread handles its messages, as the worker
// runs beside the window.
double BareDownloadOnThread(int port, const std::wstring& path, const std::wstring& file, int64_t bytes) {
  BareJob job{port, path, file, bytes};
  HANDLE thread = ::CreateThread(nullptr, 0, BareThread, &job, 0, nullptr);
  if (!thread) return -1;
  MSG msg;
  while (::MsgWaitForMultipleObjectsEx(1, &thread, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) != WAIT_OBJECT_0) {
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  ::CloseHandle(thread);
  return job.seconds;
}

int Download(int port, const std::wstring& dir, const std::vector<SizeReps>& sizes) {
  auto form = MakeForm(true);
  const std::wstring file = dir + L"download.bin";
  int failures = 0, rounds = 0;
  for (const SizeReps& s : sizes) rounds = std::max(rounds, s.reps);
  for (int r = -1; r < rounds; ++r) {  // round -1 warms the server, the page cache and WinHTTP
    for (const SizeReps& s : sizes) {
      if (r >= s.reps) continue;
      const int64_t bytes = static_cast<int64_t>(s.mb) << 20;
      const std::wstring path = L"/size/" + std::to_wstring(bytes);
      const std::string kp = "download.product." + std::to_string(s.mb), kb = "download.bare." + std::to_string(s.mb);
      if (r >= 0 && r < 4) {
        // For comparison only: the same loop on the main thread, which under Wine here moves
        // the bytes up to three times faster than any other thread does.
        PumpFor(250);
        const double t = BareDownload(port, path, file, bytes);
        if (t >= 0) Sample(("download.bare_main." + std::to_string(s.mb)).c_str(), t);
      }
      for (int k = 0; k < 2; ++k) {
        const bool productTurn = (r + k) % 2 == 0;
        // A transfer started within about 100 ms of the last one runs up to six times slower
        // here, whichever program runs it (the local server and Wine are still winding down the
        // last connection); every transfer starts after the same pause.
        PumpFor(250);
        const double t = productTurn ? ProductDownload(*form, ServerUrl(port, path), file, bytes)
                                     : BareDownloadOnThread(port, path, file, bytes);
        if (t < 0) {
          ++failures;
          Note("download of %d MB failed (%s)", s.mb, productTurn ? "product" : "bare");
          continue;
        }
        if (r >= 0) Sample((productTurn ? kp : kb).c_str(), t);
      }
    }
  }
  ::DeleteFileW(file.c_str());
  return failures ? 1 : 0;
}

int Verify(int port, int reps, const std::wstring& dir) {
  auto form = MakeForm(true);
  const std::wstring file = dir + L"package.exe";
  const std::wstring url = ServerUrl(port, L"/down/setup_new.exe");
  int failures = 0;
  for (int i = 0; i <= reps; ++i) {
    const double d = ProductDownload(*form, url, file, -1);
    const double start = Now();
    win::UniqueFile held = OpenVerifiedPackage(file, ZARVI_SIGNER_CERT_SHA256);
    const double t = Now() - start;
    if (d < 0 || !held) {
      ++failures;
      Note("package download or check failed");
      continue;
    }
    if (i == 0) continue;  // warm-up
    Sample("verify.download", d);
    Sample("verify.check", t);
  }
  // The figure means something only if the check reads the whole file: one byte changed in the
  // middle must be caught.
  const std::wstring altered = dir + L"package-altered.exe";
  bool caught = false;
  if (::CopyFileW(file.c_str(), altered.c_str(), FALSE)) {
    HANDLE f = ::CreateFileW(altered.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size{}, mid{};
    if (f != INVALID_HANDLE_VALUE && ::GetFileSizeEx(f, &size)) {
      mid.QuadPart = size.QuadPart / 2;
      BYTE b = 0;
      DWORD n = 0;
      ::SetFilePointerEx(f, mid, nullptr, FILE_BEGIN);
      ::ReadFile(f, &b, 1, &n, nullptr);
      b ^= 0x5A;
      ::SetFilePointerEx(f, mid, nullptr, FILE_BEGIN);
      ::WriteFile(f, &b, 1, &n, nullptr);
    }
    if (f != INVALID_HANDLE_VALUE) ::CloseHandle(f);
    caught = !OpenVerifiedPackage(altered, ZARVI_SIGNER_CERT_SHA256);
    ::DeleteFileW(altered.c_str());
  }
  Sample("verify.altered_rejected", caught ? 1 : 0);
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &a))
    Sample("verify.bytes", static_cast<double>((static_cast<int64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow));
  ::DeleteFileW(file.c_str());
  return failures || !caught ? 1 : 0;
}

// Removes what the stand-in package registered for an install into dir, and the folder.
void ForgetInstall(const std::wstring& dir) {
  if (RegReadString(HKEY_CURRENT_USER, kZrxKey, L"AppPath") == dir) {
    HKEY k;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kZrxKey, 0, KEY_SET_VALUE, &k) == ERROR_SUCCESS) {
      ::RegDeleteValueW(k, L"AppPath");
      ::RegCloseKey(k);
    }
  }
  if (GetUninstallString().rfind(dir, 0) == 0) ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kUninstallKey);
  DeleteDirectoryTree(dir, false, false);
}

// A whole install as the user starts it: the install button, then download, check, the silent
// package run, the service commands and the takeover, until step 4. Reports the process's peak
// working set at the end. The install goes into dir, which is removed again afterwards.
int Install(int port, const std::wstring& dir) {
  ::SetEnvironmentVariableW(L"ZARVI_STANDIN_RECORD", (ExtractFilePath(ExcludeTrailingBackslash(dir)) +
                                                      L"standin-record.txt").c_str());
  auto form = MakeForm(false);
  form->PackageUrl = ServerUrl(port, L"/down/setup_new.exe");
  form->Edt_Path->SetText(dir);
  bool failed = false;
  form->InstallErrorForTesting = [&] { failed = true; };
  double downloaded = 0;
  const double start = Now();
  form->MouseMoveAt(276, 232);
  form->MouseDownAt(win::TMouseButton::mbLeft, 276, 232);
  form->MouseUpAt(win::TMouseButton::mbLeft, 276, 232);
  PumpUntil(
      [&] {
        if (!downloaded && form->FProgressValue >= 90) downloaded = Now();
        return failed || form->FStepIndex == 4;
      },
      600000);
  const double end = Now();
  PROCESS_MEMORY_COUNTERS_EX pmc{};
  pmc.cb = sizeof(pmc);
  ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof(pmc));
  const bool reached = !failed && form->FStepIndex == 4;
  form.reset();
  PumpFor(300);  // the service program's starts
  ForgetInstall(dir);
  if (!reached) {
    Note("install did not reach step 4");
    return 1;
  }
  Sample("install.seconds", end - start);
  Sample("install.download_seconds", downloaded ? downloaded - start : -1);
  Sample("install.peak_ws", static_cast<double>(pmc.PeakWorkingSetSize));
  Sample("install.peak_private", static_cast<double>(pmc.PeakPagefileUsage));
  return 0;
}

// The baseline window: the same size, painting one BitBlt of a bitmap of its size.
LRESULT CALLBACK BlitWindowProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_ERASEBKGND) return 1;
  if (msg != WM_PAINT) return ::DefWindowProcW(h, msg, w, l);
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(h, &ps);
  HDC src = reinterpret_cast<HDC>(::GetWindowLongPtrW(h, GWLP_USERDATA));
  RECT r;
  ::GetClientRect(h, &r);
  ::BitBlt(dc, 0, 0, r.right, r.bottom, src, 0, 0, SRCCOPY);
  ::EndPaint(h, &ps);
  return 0;
}

// One full paint of step 3 with the progress display, two ways, each against one BitBlt of a
// 552 x 365 bitmap:
//   compose: the whole picture composed off-screen (TForm::PaintTo: background, progress
//            display, controls) and copied to the window, against the copy alone;
//   window:  the window's own WM_PAINT (through UpdateWindow), against a window of the same size
//            whose paint is that one BitBlt. Both include what Wine does to show a painted
//            window (under Wine most of a paint's cost), so their ratio shows what that
//            hand-over leaves of the difference.
int Paint(int reps) {
  auto form = MakeForm(true);
  EnterStep3(*form);
  form->SetInstallProgress(45);  // 50 % of the download
  const HWND hwnd = form->Handle();
  const int w = form->ClientWidth(), h = form->ClientHeight();
  // Side by side, so that neither window covers the other.
  ::SetWindowPos(hwnd, nullptr, 700, 420, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  HDC wdc = ::GetDC(hwnd);
  HDC mem = ::CreateCompatibleDC(wdc);
  HBITMAP bmp = ::CreateCompatibleBitmap(wdc, w, h);
  HGDIOBJ old = ::SelectObject(mem, bmp);
  form->PaintTo(mem);  // the bitmap the baselines copy holds the same picture

  WNDCLASSW wc{};
  wc.lpfnWndProc = BlitWindowProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"BenchBlitWindow";
  ::RegisterClassW(&wc);
  HWND blit = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 20, 20, w, h, nullptr, nullptr, wc.hInstance,
                                nullptr);
  ::SetWindowLongPtrW(blit, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(mem));
  ::ShowWindow(blit, SW_SHOWNA);
  PumpFor(200);
  Sample("paint.width", w);
  Sample("paint.height", h);

  auto timed = [](auto&& fn) {
    const double t0 = Now();
    fn();
    return Now() - t0;
  };
  HDC compose = ::CreateCompatibleDC(wdc);
  HBITMAP composeBmp = ::CreateCompatibleBitmap(wdc, w, h);
  HGDIOBJ composeOld = ::SelectObject(compose, composeBmp);
  for (int i = 0; i < reps + 10; ++i) {
    const double product = timed([&] {
      form->PaintTo(compose);
      ::BitBlt(wdc, 0, 0, w, h, compose, 0, 0, SRCCOPY);
    });
    const double blt = timed([&] { ::BitBlt(wdc, 0, 0, w, h, mem, 0, 0, SRCCOPY); });
    const double window = timed([&] {
      ::InvalidateRect(hwnd, nullptr, FALSE);
      ::UpdateWindow(hwnd);
    });
    const double windowBlt = timed([&] {
      ::InvalidateRect(blit, nullptr, FALSE);
      ::UpdateWindow(blit);
    });
    // The same composition right after the percentage changed (its label is made anew).
    form->SetInstallProgress(i % 2 ? 45 : 46);
    ::ValidateRect(hwnd, nullptr);
    const double changed = timed([&] {
      form->PaintTo(compose);
      ::BitBlt(wdc, 0, 0, w, h, compose, 0, 0, SRCCOPY);
    });
    if (i < 10) continue;  // warm-up
    Sample("paint.compose", product);
    Sample("paint.bitblt", blt);
    Sample("paint.window", window);
    Sample("paint.window_bitblt", windowBlt);
    Sample("paint.compose_changed", changed);
  }
  ::SelectObject(compose, composeOld);
  ::DeleteObject(composeBmp);
  ::DeleteDC(compose);
  ::DestroyWindow(blit);
  ::SelectObject(mem, old);
  ::DeleteObject(bmp);
  ::DeleteDC(mem);
  ::ReleaseDC(hwnd, wdc);
  return 0;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs the message loop until done() holds, timing every dispatched message. busy: seconds
// spent inside handlers; worst: the longest single handler (a frame's tick or paint).
struct LoopStats {
  double busy = 0, worst = 0;
  std::vector<double> frames;  // each frame's tick or paint
  int paints = 0;
  double lastPaint = 0, worstGap = 0;
};
void TimedLoop(const std::function<bool()>& done, LoopStats& s, DWORD timeoutMs) {
  const double end = Now() + timeoutMs / 1000.0;
  MSG msg;
  while (!done() && Now() < end) {
    if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      continue;
    }
    const double t0 = Now();
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
    const double t1 = Now();
    s.busy += t1 - t0;
    s.worst = std::max(s.worst, t1 - t0);
    if (msg.message == WM_PAINT || msg.message == WM_TIMER) {
      s.frames.push_back(t1 - t0);
      if (s.lastPaint > 0) s.worstGap = std::max(s.worstGap, t0 - s.lastPaint);
      s.lastPaint = t0;
      if (msg.message == WM_PAINT) ++s.paints;
    }
  }
}

int Animation(int changes, int fades) {
  auto form = MakeForm(true);
  EnterStep3(*form);
  form->SetInstallProgress(45);
  PumpFor(200);
  const HANDLE self = ::GetCurrentProcess();

  // Poster changes: the tick of TM_Task with its task "changeposter" (what the 5 s timer runs),
  // then TM_Change's real 50 ms frames until it stops.
  {
    LoopStats s;
    const double cpu0 = CpuSeconds(self), t0 = Now();
    for (int i = 0; i < changes; ++i) {
      form->TM_Task.Tick();
      s.lastPaint = 0;
      TimedLoop([&] { return !form->TM_Change.Enabled(); }, s, 5000);
    }
    const double wall = Now() - t0, cpu = CpuSeconds(self) - cpu0;
    Sample("anim.poster.cpu", cpu / changes);
    Sample("anim.poster.busy", s.busy / changes);
    Sample("anim.poster.wall", wall / changes);
    Sample("anim.poster.worst_frame", s.worst);
    Sample("anim.poster.median_frame", Median(s.frames));
    Sample("anim.poster.worst_gap", s.worstGap);
    Sample("anim.poster.paints", static_cast<double>(s.paints) / changes);
    Sample("anim.poster.interval", form->TM_Change.Interval() / 1000.0);
  }

  // Button fades on step 1: the pointer enters the install button (fade in) and leaves it
  // (fade out); the button's own 35 ms timer repaints each frame at once.
  form->ShowInstallStep(1);
  PumpFor(200);
  {
    LoopStats s;
    const double cpu0 = CpuSeconds(self), t0 = Now();
    for (int i = 0; i < fades; ++i) {
      const bool in = i % 2 == 0;
      if (in)
        form->MouseMoveAt(276, 232);
      else
        form->MouseMoveAt(100, 60);
      s.lastPaint = 0;
      TimedLoop([&] { return !form->btn_install->FTM.Enabled(); }, s, 5000);
    }
    const double wall = Now() - t0, cpu = CpuSeconds(self) - cpu0;
    Sample("anim.fade.cpu", cpu / fades);
    Sample("anim.fade.busy", s.busy / fades);
    Sample("anim.fade.wall", wall / fades);
    Sample("anim.fade.worst_frame", s.worst);
    Sample("anim.fade.median_frame", Median(s.frames));
    Sample("anim.fade.worst_gap", s.worstGap);
    Sample("anim.fade.interval", form->btn_install->FTM.Interval() / 1000.0);
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: zarvi_bench download PORT DIR MB:REPS... | verify PORT REPS DIR | install PORT DIR |"
               " paint REPS | animation CHANGES FADES\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  ::OleInitialize(nullptr);
  int rc = 2;
  {
    GdiPlusSession gdiplus;
    auto& app = win::Application();
    app.Initialize();
    app.SetTitle(L"澜星影音安装程序");
    app.ShowMainForm = false;
    const std::wstring cmd = argv[1];
    auto arg = [&](int i) { return i < argc ? std::wstring(argv[i]) : std::wstring(); };
    auto num = [&](int i) { return i < argc ? _wtoi(argv[i]) : 0; };
    auto dir = [&](int i) { return IncludeTrailingBackslash(arg(i)); };
    if (cmd == L"download" && argc >= 5) {
      std::vector<SizeReps> sizes;
      for (int i = 4; i < argc; ++i) {
        const wchar_t* colon = std::wcschr(argv[i], L':');
        sizes.push_back({_wtoi(argv[i]), colon ? _wtoi(colon + 1) : 5});
      }
      EnsureDirectory(dir(3));
      rc = Download(num(2), dir(3), sizes);
    } else if (cmd == L"verify" && argc == 5) {
      EnsureDirectory(dir(4));
      rc = Verify(num(2), num(3), dir(4));
    } else if (cmd == L"install" && argc == 4) {
      rc = Install(num(2), dir(3));
    } else if (cmd == L"paint" && argc == 3) {
      rc = Paint(num(2));
    } else if (cmd == L"animation" && argc == 4) {
      rc = Animation(num(2), num(3));
    } else {
      rc = Usage();
    }
    app.Shutdown();
  }
  ::OleUninitialize();
  return rc;
}
