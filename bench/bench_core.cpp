// In-process benchmarks of the program's own code: the main window, the download worker, the
// package check, painting and animation, each measured next to its baseline in the same process.
//
//   zarvi_bench download PORT DIR MB:REPS...  TDownloadWorker driving the installing page's
//                                             progress display versus a bare WinHTTP read loop,
//                                             /size/<bytes>
//   zarvi_bench verify REPS DIR MB=PORT...    the check of /down/setup_new.exe of each server
//                                             versus one BCrypt SHA-256 pass over the file
//   zarvi_bench install PORT DIR              a whole install from the install button to the
//                                             finished page
//   zarvi_bench forget DIR                    removes an install into DIR: its folder, what the
//                                             package registered for it, this program's record
//   zarvi_bench paint REPS                    one full paint of the installing page versus one
//                                             BitBlt
//   zarvi_bench animation CHANGES FADES       poster changes and button fades under real timers
//
// The main window is built by CreateMainWindow as the program builds it. Except for the install,
// the install flow starts no workers of its own (SetInstallWorkersForTesting): the benchmark makes
// the download worker itself and wires it into the flow as the flow does.
//
// Output: "<key> <value>" lines (see BenchCommon.h).
#include <windows.h>
// After windows.h, whose types they use.
#include <psapi.h>
#include <winhttp.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "BuildConfig.h"
#include "app/InstallFlow.h"
#include "app/InstallView.h"
#include "app/MainWindow.h"
#include "app/Package.h"
#include "app/Settings.h"
#include "app/Startup.h"
#include "base/Handles.h"
#include "common/Files.h"
#include "common/Paths.h"
#include "skin/Controls.h"
#include "skin/Picture.h"
#include "win/App.h"
#include "workers/Download.h"
#include "workers/Verify.h"

using namespace bench;

namespace {

std::wstring ServerUrl(int port, const std::wstring& path) {
  return L"http://127.0.0.1:" + std::to_wstring(port) + path;
}

// The main window with the install wizard, as the program builds it, and the package it reads
// (declared first: it outlives the window).
struct Product {
  TPlayerPackage package;
  std::unique_ptr<TMainWindow> window;
  TInstallView* view = nullptr;

  TInstallView& View() { return *view; }
  TInstallFlow& Flow() { return view->Flow(); }
};

// The main window of an install start of this program, shown and past its fade-in; null when
// it was not made.
std::unique_ptr<Product> MakeProduct(const TSettings& settings) {
  auto p = std::make_unique<Product>();
  p->window = CreateMainWindow(TStartInfo{{}, ProgramPath()}, settings, p->package);
  p->view = p->window ? dynamic_cast<TInstallView*>(p->window->Wizard()) : nullptr;
  if (!p->view) {
    Note("no install window");
    return nullptr;
  }
  PumpUntil([&] { return !p->window->FadeTimer().Enabled(); }, 3000);
  PumpFor(100);
  return p;
}

// The same with the built settings, for the benchmarks that drive the install flow themselves:
// the flow starts no workers, and a failed download (see BackToWelcome) shows no message.
std::unique_ptr<Product> MakeDrivenProduct() {
  SetInstallWorkersForTesting(false);
  SetInstallErrorForTesting([] {});
  return MakeProduct(TSettings::Built());
}

// Back on the welcome page. From the installing page the way the program goes there after a
// failed download: the flow returns to the page the install started from, at 0 %.
void BackToWelcome(Product& p) {
  TInstallFlow& flow = p.Flow();
  if (flow.Step() == TInstallStep::Installing) {
    TDownloadResult failed;
    failed.result = {TOutcome::Network, 0};
    flow.DownloadEnded(failed);
  }
  if (flow.Step() == TInstallStep::Custom) flow.GoBack();
}

// The installing page as the install button enters it, at 0 %, with the package fetch left to
// the caller.
void EnterInstalling(Product& p) {
  BackToWelcome(p);
  p.Flow().StartInstall();
  PumpFor(30);
}

// Where a transfer's time went, from its start: the first body bytes in (the worker's first
// progress event, the bare loop's first read) and, for the worker, its last progress event (the
// body complete) before its end arrived. Set by the last ProductDownload and BareDownload.
struct TransferMarks {
  double firstBytes = -1, bodyDone = -1;
};
TransferMarks productMarks, bareMarks;

// TDownloadWorker made and bound as the install flow binds it (progress into the flow, which has
// the view repaint the installing page), except that its end is timed instead of running the
// package, and that it has no signer pin: the bare loop checks nothing either, and the figures
// of the check are taken apart (verify). Returns the seconds from creating the worker to its end
// callback, or -1 when the download failed or the file is incomplete.
double ProductDownload(Product& p, const std::wstring& url, const std::wstring& file, int64_t expect) {
  if (!::DeleteFileW(file.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    Note("cannot delete %s (error %lu)", Narrow(file).c_str(), ::GetLastError());
    return -1;
  }
  EnterInstalling(p);
  TInstallFlow& flow = p.Flow();
  bool done = false;
  double end = 0;
  TWorkResult result;
  TDownloadWorker::TEvents events;
  double start = 0;
  productMarks = {};
  events.progress = [&flow, &start](int percent) {
    if (productMarks.firstBytes < 0) productMarks.firstBytes = Now() - start;
    if (percent == 100) productMarks.bodyDone = Now() - start;
    flow.DownloadProgress(percent);
  };
  events.ended = [&](TDownloadResult& r) {
    end = Now();
    done = true;
    result = r.result;
  };
  start = Now();
  auto worker = std::make_unique<TDownloadWorker>(url, file, std::nullopt, std::move(events));
  PumpUntil([&] { return done; }, 600000);
  worker.reset();  // cancels it when it has not ended, and waits for its thread
  if (!done || !result.Ok()) {
    Note("product download: %s", done ? Narrow(Describe(result)).c_str() : "no end");
    return -1;
  }
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &a)) {
    Note("product download: no file");
    return -1;
  }
  const int64_t size = (static_cast<int64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  if (expect >= 0 && size != expect) {
    Note("product download: %lld of %lld bytes", static_cast<long long>(size), static_cast<long long>(expect));
    return -1;
  }
  // The whole download takes the install's progress to 89 (it stays below 90); less means the
  // display was not driven.
  if (flow.Progress() != 89) Note("product download: the progress display ended at %d %%", flow.Progress());
  return end - start;
}

// The baseline: one GET read in 256 KiB pieces, each written at once.
double BareDownload(int port, const std::wstring& path, const std::wstring& file, int64_t expect) {
  if (!::DeleteFileW(file.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    Note("cannot delete %s (error %lu)", Narrow(file).c_str(), ::GetLastError());
    return -1;
  }
  const double start = Now();
  bareMarks = {};
  const char* failed = nullptr;
  HINTERNET session =
      ::WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET conn = session ? ::WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0) : nullptr;
  HINTERNET req = conn ? ::WinHttpOpenRequest(conn, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                       : nullptr;
  int64_t total = 0;
  if (!req)
    failed = "open";
  else if (!::WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
           !::WinHttpReceiveResponse(req, nullptr))
    failed = "request";
  if (!failed) {
    HANDLE f = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) failed = "create";
    std::vector<char> buf(256 * 1024);
    while (!failed) {
      DWORD got = 0, written = 0;
      if (!::WinHttpReadData(req, buf.data(), static_cast<DWORD>(buf.size()), &got))
        failed = "read";
      else if (got == 0)
        break;
      else if (total == 0)
        bareMarks.firstBytes = Now() - start;
      else if (!::WriteFile(f, buf.data(), got, &written, nullptr) || written != got)
        failed = "write";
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
  auto product = MakeDrivenProduct();
  if (!product) return 1;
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
        const double t = productTurn ? ProductDownload(*product, ServerUrl(port, path), file, bytes)
                                     : BareDownloadOnThread(port, path, file, bytes);
        if (t < 0) {
          ++failures;
          Note("download of %d MB failed (%s)", s.mb, productTurn ? "product" : "bare");
          continue;
        }
        if (r < 0) continue;
        Sample((productTurn ? kp : kb).c_str(), t);
        const TransferMarks& m = productTurn ? productMarks : bareMarks;
        const std::string who = productTurn ? "product" : "bare", mb = std::to_string(s.mb);
        if (m.firstBytes >= 0) Sample(("download.first_bytes." + who + "." + mb).c_str(), m.firstBytes);
        if (m.bodyDone >= 0) Sample(("download.after_body." + who + "." + mb).c_str(), t - m.bodyDone);
      }
    }
  }
  ::DeleteFileW(file.c_str());
  return failures ? 1 : 0;
}

// One SHA-256 pass over the file with BCrypt, read in 1 MiB pieces: the baseline of the check.
// Returns the seconds, or -1.
double Sha256Pass(const std::wstring& file) {
  const double start = Now();
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  base::UniqueFile f(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  bool ok = f && BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
            BCRYPT_SUCCESS(::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
  std::vector<UCHAR> buf(1 << 20);
  while (ok) {
    DWORD got = 0;
    if (!::ReadFile(f.get(), buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) ok = false;
    if (!ok || got == 0) break;
    ok = BCRYPT_SUCCESS(::BCryptHashData(hash, buf.data(), got, 0));
  }
  UCHAR digest[32];
  ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof(digest), 0));
  if (hash) ::BCryptDestroyHash(hash);
  if (alg) ::BCryptCloseAlgorithmProvider(alg, 0);
  return ok ? Now() - start : -1;
}

struct SizePort {
  int mb, port;
};

// Per package size: the package downloaded once by the download worker, then in rounds the
// program's check of it (OpenVerifiedPackage) and one BCrypt SHA-256 pass over it, which of the
// two first alternating. Also how long the check takes after the download that made the file
// (verify.download / verify.after_download), and whether an altered copy is refused.
int Verify(int reps, const std::wstring& dir, const std::vector<SizePort>& sizes) {
  auto product = MakeDrivenProduct();
  if (!product) return 1;
  const std::wstring file = dir + L"package.exe";
  int failures = 0;
  for (const SizePort& s : sizes) {
    const std::string mb = std::to_string(s.mb);
    const std::wstring url = ServerUrl(s.port, L"/down/setup_new.exe");
    if (ProductDownload(*product, url, file, -1) < 0 || !OpenVerifiedPackage(file, ZARVI_SIGNER_CERT_SHA256)) {
      ++failures;
      Note("package of %d MB: download or check failed", s.mb);
      continue;
    }
    for (int r = -1; r < reps; ++r) {  // round -1 warms the page cache
      double check = -1, pass = -1;
      for (int k = 0; k < 2; ++k) {
        if ((r + k) % 2 == 0) {
          const double t0 = Now();
          const bool ok = static_cast<bool>(OpenVerifiedPackage(file, ZARVI_SIGNER_CERT_SHA256));
          check = ok ? Now() - t0 : -1;
        } else {
          pass = Sha256Pass(file);
        }
      }
      if (check < 0 || pass < 0) {
        ++failures;
        Note("package of %d MB: check or hash failed", s.mb);
        continue;
      }
      if (r < 0) continue;
      Sample(("verify.check." + mb).c_str(), check);
      Sample(("verify.sha256." + mb).c_str(), pass);
    }
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &a))
      Sample(("verify.bytes." + mb).c_str(),
             static_cast<double>((static_cast<int64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow));
  }
  // The check right after the download that wrote the file, as the program does it: what is left
  // of it once the last byte is in.
  const SizePort& last = sizes.back();
  const std::wstring url = ServerUrl(last.port, L"/down/setup_new.exe");
  for (int i = 0; i < reps; ++i) {
    const double d = ProductDownload(*product, url, file, -1);
    const double start = Now();
    base::UniqueFile held = OpenVerifiedPackage(file, ZARVI_SIGNER_CERT_SHA256);
    const double t = Now() - start;
    if (d < 0 || !held) {
      ++failures;
      continue;
    }
    Sample(("verify.download." + std::to_string(last.mb)).c_str(), d);
    Sample(("verify.after_download." + std::to_string(last.mb)).c_str(), t);
  }
  // The figures mean something only if the check reads the whole file: one byte changed in the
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
  ::DeleteFileW(file.c_str());
  return failures || !caught ? 1 : 0;
}

// Removes what the stand-in package registered for an install into dir (in the package's real
// places), and the folder.
void ForgetInstall(const std::wstring& dir) {
  const TPackageRegistry where;
  const TPlayerPackage package(where);
  if (package.RecordedAppPath() == dir) {
    base::UniqueKey k;
    if (::RegOpenKeyExW(where.userRoot, where.appPathKey.c_str(), 0, KEY_SET_VALUE, k.put()) == ERROR_SUCCESS)
      ::RegDeleteValueW(k.get(), L"AppPath");
  }
  if (package.RegisteredUninstaller().rfind(dir, 0) == 0)
    ::RegDeleteKeyW(where.machineRoot, where.uninstallKey.c_str());
  const TInstallRecord record = package.ReadInstallRecord();
  if (!record.empty() && IncludeTrailingBackslash(record.folder) == IncludeTrailingBackslash(dir))
    package.ForgetInstallRecord();
  DeleteDirectoryTree(dir, false, false);
}

// A whole install as the user starts it, through the real flow and its workers: the install
// button, then download, check, the silent package run, the service commands and the takeover,
// until the finished page. Reports the process's peak working set at the end. The install goes
// into dir, which is removed again afterwards.
int Install(int port, const std::wstring& dir) {
  ::SetEnvironmentVariableW(L"ZARVI_STANDIN_RECORD",
                            (ExtractFilePath(ExcludeTrailingBackslash(dir)) + L"standin-record.txt").c_str());
  bool failed = false;
  SetInstallErrorForTesting([&] { failed = true; });
  TSettings settings = TSettings::Built();
  settings.packageUrl = ServerUrl(port, L"/down/setup_new.exe");
  auto product = MakeProduct(settings);
  if (!product) return 1;
  TMainWindow& window = *product->window;
  TInstallFlow& flow = product->Flow();
  product->View().FolderBox().SetText(dir);
  double downloaded = 0;
  // Where the peak comes from: the working set with the window up, and the peak once the
  // package is in (download and check) and at the end.
  auto memory = [] {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof(pmc);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &pmc, sizeof(pmc));
    return pmc;
  };
  const PROCESS_MEMORY_COUNTERS ready = memory();
  PROCESS_MEMORY_COUNTERS fetched{};
  const double start = Now();
  window.MouseMoveAt(276, 232);  // the install button
  window.MouseDownAt(win::TMouseButton::mbLeft, 276, 232);
  window.MouseUpAt(win::TMouseButton::mbLeft, 276, 232);
  PumpUntil(
      [&] {
        // The download is 9/10 of the progress.
        if (!downloaded && flow.Progress() >= 90) downloaded = Now();
        // The package runs once it is checked.
        if (!fetched.cb && flow.Progress() > 90) fetched = memory();
        return failed || flow.Step() == TInstallStep::Finished;
      },
      600000);
  const double end = Now();
  PROCESS_MEMORY_COUNTERS_EX pmc{};
  pmc.cb = sizeof(pmc);
  ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof(pmc));
  const bool reached = !failed && flow.Step() == TInstallStep::Finished;
  product.reset();
  SetInstallErrorForTesting(nullptr);
  PumpFor(300);  // the service program's starts
  ForgetInstall(dir);
  if (!reached) {
    Note("install did not reach the finished page");
    return 1;
  }
  Sample("install.seconds", end - start);
  Sample("install.download_seconds", downloaded ? downloaded - start : -1);
  Sample("install.peak_ws", static_cast<double>(pmc.PeakWorkingSetSize));
  Sample("install.ws_ready", static_cast<double>(ready.WorkingSetSize));
  Sample("install.peak_ws_ready", static_cast<double>(ready.PeakWorkingSetSize));
  if (fetched.cb) Sample("install.peak_ws_fetched", static_cast<double>(fetched.PeakWorkingSetSize));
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

// One full paint of the installing page with the progress display, two ways, each against one
// BitBlt of a 552 x 365 bitmap:
//   compose: the whole picture composed off-screen (TForm::PaintTo: posters, progress display,
//            controls) and copied to the window, against the copy alone;
//   window:  the window's own WM_PAINT (through UpdateWindow), against a window of the same size
//            whose paint is that one BitBlt. Both include what Wine does to show a painted
//            window (under Wine most of a paint's cost), so their ratio shows what that
//            hand-over leaves of the difference.
// Both off-screen bitmaps are compatible bitmaps, as the window's own back buffer is.
int Paint(int reps) {
  auto product = MakeDrivenProduct();
  if (!product) return 1;
  TMainWindow& window = *product->window;
  TInstallFlow& flow = product->Flow();
  EnterInstalling(*product);
  flow.DownloadProgress(50);  // 45 %
  const HWND hwnd = window.Handle();
  const int w = window.ClientWidth(), h = window.ClientHeight();
  // Side by side, so that neither window covers the other.
  ::SetWindowPos(hwnd, nullptr, 700, 420, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  HDC wdc = ::GetDC(hwnd);
  base::UniqueDC mem(::CreateCompatibleDC(wdc));
  base::UniqueBitmap bmp(::CreateCompatibleBitmap(wdc, w, h));
  base::SelectGuard memSelected(mem.get(), bmp.get());
  window.PaintTo(mem.get());  // the bitmap the baselines copy holds the same picture

  WNDCLASSW wc{};
  wc.lpfnWndProc = BlitWindowProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"BenchBlitWindow";
  ::RegisterClassW(&wc);
  base::UniqueWindow blit(
      ::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 20, 20, w, h, nullptr, nullptr, wc.hInstance, nullptr));
  ::SetWindowLongPtrW(blit.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(mem.get()));
  ::ShowWindow(blit.get(), SW_SHOWNA);
  PumpFor(200);
  Sample("paint.width", w);
  Sample("paint.height", h);

  auto timed = [](auto&& fn) {
    const double t0 = Now();
    fn();
    return Now() - t0;
  };
  base::UniqueDC compose(::CreateCompatibleDC(wdc));
  base::UniqueBitmap composeBmp(::CreateCompatibleBitmap(wdc, w, h));
  base::SelectGuard composeSelected(compose.get(), composeBmp.get());
  for (int i = 0; i < reps + 10; ++i) {
    const double composed = timed([&] {
      window.PaintTo(compose.get());
      ::BitBlt(wdc, 0, 0, w, h, compose.get(), 0, 0, SRCCOPY);
    });
    const double blt = timed([&] { ::BitBlt(wdc, 0, 0, w, h, mem.get(), 0, 0, SRCCOPY); });
    const double windowPaint = timed([&] {
      ::InvalidateRect(hwnd, nullptr, FALSE);
      ::UpdateWindow(hwnd);
    });
    const double windowBlt = timed([&] {
      ::InvalidateRect(blit.get(), nullptr, FALSE);
      ::UpdateWindow(blit.get());
    });
    // The same composition right after the percentage changed (its label is made anew):
    // 50 % and 52 % of the download show 45 % and 46 %.
    flow.DownloadProgress(i % 2 ? 50 : 52);
    ::ValidateRect(hwnd, nullptr);
    const double changed = timed([&] {
      window.PaintTo(compose.get());
      ::BitBlt(wdc, 0, 0, w, h, compose.get(), 0, 0, SRCCOPY);
    });
    if (i < 10) continue;  // warm-up
    Sample("paint.compose", composed);
    Sample("paint.bitblt", blt);
    Sample("paint.window", windowPaint);
    Sample("paint.window_bitblt", windowBlt);
    Sample("paint.compose_changed", changed);
  }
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
  auto product = MakeDrivenProduct();
  if (!product) return 1;
  TMainWindow& window = *product->window;
  TPosterRotation& posters = product->View().Posters();
  EnterInstalling(*product);
  product->Flow().DownloadProgress(50);  // 45 %
  PumpFor(200);
  const HANDLE self = ::GetCurrentProcess();

  // Poster changes: the tick of the rotation's 5 s timer, which starts a change, then the real
  // 50 ms frames of its frame timer until the change is over.
  {
    LoopStats s;
    const double cpu0 = CpuSeconds(self), t0 = Now();
    for (int i = 0; i < changes; ++i) {
      posters.ChangeTimer().Tick();
      s.lastPaint = 0;
      TimedLoop([&] { return !posters.Changing(); }, s, 5000);
    }
    const double wall = Now() - t0, cpu = CpuSeconds(self) - cpu0;
    Sample("anim.poster.cpu", cpu / changes);
    Sample("anim.poster.busy", s.busy / changes);
    Sample("anim.poster.wall", wall / changes);
    Sample("anim.poster.worst_frame", s.worst);
    Sample("anim.poster.median_frame", Median(s.frames));
    Sample("anim.poster.worst_gap", s.worstGap);
    Sample("anim.poster.paints", static_cast<double>(s.paints) / changes);
    Sample("anim.poster.interval", posters.FrameTimer().Interval() / 1000.0);
  }

  // Button fades on the welcome page: the pointer enters the install button (fade in) and leaves
  // it (fade out); the button's own 35 ms timer repaints each frame at once.
  BackToWelcome(*product);
  PumpFor(200);
  auto& button = *static_cast<TSkinControl*>(product->View().Control(TInstallControl::Install));
  {
    LoopStats s;
    const double cpu0 = CpuSeconds(self), t0 = Now();
    for (int i = 0; i < fades; ++i) {
      const bool in = i % 2 == 0;
      if (in)
        window.MouseMoveAt(276, 232);
      else
        window.MouseMoveAt(100, 60);
      s.lastPaint = 0;
      TimedLoop([&] { return !button.Timer().Enabled(); }, s, 5000);
    }
    const double wall = Now() - t0, cpu = CpuSeconds(self) - cpu0;
    Sample("anim.fade.cpu", cpu / fades);
    Sample("anim.fade.busy", s.busy / fades);
    Sample("anim.fade.wall", wall / fades);
    Sample("anim.fade.worst_frame", s.worst);
    Sample("anim.fade.median_frame", Median(s.frames));
    Sample("anim.fade.worst_gap", s.worstGap);
    Sample("anim.fade.interval", button.Timer().Interval() / 1000.0);
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: zarvi_bench download PORT DIR MB:REPS... | verify REPS DIR MB=PORT... | install PORT DIR |"
               " forget DIR |"
               " paint REPS | animation CHANGES FADES\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  // As the program starts: COM and GDI+ (see app/WinMain.cpp).
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int rc = 2;
  {
    GdiPlusSession gdiplus;
    auto& app = win::Application();
    app.Initialize();
    app.SetTitle(TMainWindow::kTitle);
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
    } else if (cmd == L"verify" && argc >= 5) {
      std::vector<SizePort> sizes;
      for (int i = 4; i < argc; ++i) {
        const wchar_t* eq = std::wcschr(argv[i], L'=');
        if (eq) sizes.push_back({_wtoi(argv[i]), _wtoi(eq + 1)});
      }
      EnsureDirectory(dir(3));
      rc = sizes.empty() ? Usage() : Verify(num(2), dir(3), sizes);
    } else if (cmd == L"install" && argc == 4) {
      rc = Install(num(2), dir(3));
    } else if (cmd == L"forget" && argc == 3) {
      ForgetInstall(dir(2));
      rc = 0;
    } else if (cmd == L"paint" && argc == 3) {
      rc = Paint(num(2));
    } else if (cmd == L"animation" && argc == 4) {
      rc = Animation(num(2), num(3));
    } else {
      rc = Usage();
    }
    app.Shutdown();
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
  return rc;
}
