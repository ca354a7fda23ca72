// The memory floor of an install: the minimal window (minimal_window.cpp), which once painted
// downloads one package through WinHTTP on a thread of its own (the bare loop: 256 KiB reads
// written to a file) and checks its signature with WinVerifyTrust, as the program's worker does
// (generic verify action, no UI, no revocation checks). Nothing else: no GDI+, no COM, no
// pictures, no text. What it peaks at is what the system libraries an install needs cost under
// Wine, with no choice of ours in it.
//
//   floor_window PORT URLPATH FILE
//
// Prints "floor.peak_ws <bytes>" (the process's peak working set at the end), "floor.verified
// 0|1" and "floor.seconds <s>" (download and check); deletes FILE again.
#include <windows.h>
// After windows.h, whose types they use.
#include <psapi.h>
#include <softpub.h>
#include <winhttp.h>
#include <wintrust.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "BareWindow.h"
#include "BenchCommon.h"
#include "base/Handles.h"

using namespace bench;

namespace {

constexpr UINT WM_PAINTED = WM_APP + 1, WM_DONE = WM_APP + 2;
const base::TDibSection* g_picture = nullptr;
bool g_painted = false;

struct Job {
  int port;
  std::wstring path, file;
  bool verified = false;
  double seconds = -1;
  HWND window;
};

bool Download(const Job& job) {
  HINTERNET session =
      ::WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET conn = session ? ::WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(job.port), 0) : nullptr;
  HINTERNET req = conn ? ::WinHttpOpenRequest(conn, L"GET", job.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                       : nullptr;
  bool ok = req && ::WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
            ::WinHttpReceiveResponse(req, nullptr);
  if (ok) {
    base::UniqueFile f(
        ::CreateFileW(job.file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ok = static_cast<bool>(f);
    std::vector<char> buf(256 * 1024);
    for (DWORD got = 0; ok;) {
      DWORD written = 0;
      ok = ::WinHttpReadData(req, buf.data(), static_cast<DWORD>(buf.size()), &got) != FALSE;
      if (!ok || got == 0) break;
      ok = ::WriteFile(f.get(), buf.data(), got, &written, nullptr) && written == got;
    }
  }
  if (req) ::WinHttpCloseHandle(req);
  if (conn) ::WinHttpCloseHandle(conn);
  if (session) ::WinHttpCloseHandle(session);
  return ok;
}

bool Verify(const std::wstring& file) {
  WINTRUST_FILE_INFO info{};
  info.cbStruct = sizeof(info);
  info.pcwszFilePath = file.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return result == ERROR_SUCCESS;
}

DWORD WINAPI Work(void* p) {
  auto* job = static_cast<Job*>(p);
  const double start = Now();
  job->verified = Download(*job) && Verify(job->file);
  job->seconds = Now() - start;
  ::PostMessageW(job->window, WM_DONE, 0, 0);
  return 0;
}

LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_DONE) {
    ::DestroyWindow(h);
    return 0;
  }
  if (msg == WM_PAINT && !g_painted) {
    ::PostMessageW(h, WM_PAINTED, 0, 0);
    g_painted = true;
  }
  return BareWindowProc(h, msg, w, l, *g_picture);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int) {
  if (__argc != 4) {
    Note("usage: floor_window PORT URLPATH FILE");
    return 2;
  }
  const base::TDibSection picture(kBareWidth, kBareHeight);
  if (!picture.ok()) return 1;
  g_picture = &picture;
  FillBarePicture(picture);
  HWND h = MakeBareWindow(inst, Proc, L"BenchFloorWindow", L"floor");
  if (!h) return 1;
  Job job{_wtoi(__wargv[1]), __wargv[2], __wargv[3], false, -1, h};
  HANDLE worker = nullptr;
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_PAINTED && !worker) worker = ::CreateThread(nullptr, 0, Work, &job, 0, nullptr);
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  if (worker) {
    ::WaitForSingleObject(worker, INFINITE);
    ::CloseHandle(worker);
  }
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof(pmc);
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &pmc, sizeof(pmc));
  ::DeleteFileW(job.file.c_str());
  Sample("floor.peak_ws", static_cast<double>(pmc.PeakWorkingSetSize));
  Sample("floor.verified", job.verified ? 1 : 0);
  Sample("floor.seconds", job.seconds);
  return job.verified ? 0 : 1;
}
