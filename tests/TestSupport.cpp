/*
 * Helpers the tests build on: unique temp folders torn down with their contents, whole-file reads
 * and writes, a message pump with time-outs, child processes and process counts, a record file
 * shared with child programs through an environment variable, a WinHTTP client for the local
 * package server, the signer pin, and draining of posted calls. The waiting helpers pump this
 * thread's messages rather than sleep, because timers, posted calls and out-of-context hooks only
 * run through that loop.
 */
#include "TestSupport.h"

#include <tlhelp32.h>

#include <atomic>
#include <fstream>

#include "common/Files.h"
#include "common/Paths.h"

namespace testsupport {

TempDir::TempDir(const std::wstring& hint) {
  static std::atomic<int> counter{0};
  wchar_t tmp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, tmp);
  // The trailing backslash lets operator/ simply append a relative name.
  path_ = std::wstring(tmp) + L"zarvi-" + hint + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
          std::to_wstring(++counter) + L"\\";
  EnsureDirectory(path_);
}

TempDir::~TempDir() {
  // Clear read-only bits first so everything can go.
  std::vector<std::wstring> stack{path_};
  // Walks the tree with an explicit stack and clears the attributes of every entry it does not
  // descend into, so read-only files can be deleted. Directory reparse points are not walked into.
  while (!stack.empty()) {
    std::wstring d = stack.back();
    stack.pop_back();
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((d + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) continue;
    do {
      std::wstring n = fd.cFileName;
      if (n == L"." || n == L"..") continue;
      if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        stack.push_back(d + n + L"\\");
      else
        ::SetFileAttributesW((d + n).c_str(), FILE_ATTRIBUTE_NORMAL);
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
  }
  // Deletion comes only after the whole walk, once no read-only bit is left inside.
  DeleteDirectoryTree(path_, false, false);
}

void WriteFileText(const std::wstring& path, const std::string& bytes) {
  EnsureDirectory(ExtractFilePath(path));
  // CREATE_ALWAYS truncates an existing file. A failure to open is ignored, so a caller only sees
  // it by reading the file back.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD w = 0;
  ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &w, nullptr);
  ::CloseHandle(h);
}

std::string ReadFileBytes(const std::wstring& path) {
  // Wide sharing lets it read files another process still holds open for writing or deletion. A
  // missing file and an empty one both give an empty string.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string s;
  char buf[65536];
  DWORD r = 0;
  while (::ReadFile(h, buf, sizeof buf, &r, nullptr) && r > 0) s.append(buf, r);
  ::CloseHandle(h);
  return s;
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void PumpFor(DWORD ms) {
  DWORD start = ::GetTickCount();
  do {
    MSG msg;
    // Drains every queued message, then waits up to 5 ms for new input, and repeats until ms have
    // passed. Unsigned tick subtraction stays correct across the counter's wrap, and the loop runs
    // at least once even when ms is 0.
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  } while (::GetTickCount() - start < ms);
}

std::wstring BuildDir() {
  wchar_t buf[1024] = {};
  // Only whether the variable is set and non-empty matters here; its value is not used. Unset or
  // empty gives an empty result, and every caller then builds relative paths.
  if (::GetEnvironmentVariableW(L"ZARVI_BUILD_DIR", buf, 1024) == 0) return {};
  // The build folder is mapped as Z: in the test prefix.
  return L"Z:\\";
}

HANDLE StartProcess(const std::wstring& commandLine) {
  std::vector<wchar_t> buf(commandLine.begin(), commandLine.end());
  buf.push_back(0);
  // Uses default startup info and inherits no handles. The thread handle is closed at once, so
  // only the process handle is returned, or nullptr on failure.
  STARTUPINFOW si{sizeof(si)};
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
  ::CloseHandle(pi.hThread);
  return pi.hProcess;
}

int CountProcesses(const std::wstring& exeName) {
  int n = 0;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W pe{sizeof(pe)};
  // Compares only the file-name part of each entry, ignoring case. A failed snapshot counts as
  // zero processes.
  for (BOOL ok = ::Process32FirstW(snap, &pe); ok; ok = ::Process32NextW(snap, &pe))
    if (::lstrcmpiW(ExtractFileName(pe.szExeFile).c_str(), exeName.c_str()) == 0) ++n;
  ::CloseHandle(snap);
  return n;
}

std::string Narrow(const std::wstring& w) {
  // The first call measures the length including the terminator, so the string gets n-1
  // characters. An n of 0 (failure) or 1 (empty input) gives an empty string.
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace testsupport

namespace testsupport {

std::wstring RecorderPath() { return BuildDir() + L"fixtures\\recorder.exe"; }

bool PlaceRecorder(const std::wstring& dir, const std::wstring& name) {
  EnsureDirectory(dir);
  // Overwrites a file of that name if one is already there, and returns false when the copy fails.
  return ::CopyFileW(RecorderPath().c_str(), (IncludeTrailingBackslash(dir) + name).c_str(), FALSE) != 0;
}

// Deletes any earlier record first so Lines starts empty. It then sets the variable in this
// process's environment, which programs started afterwards inherit.
Record::Record(const TempDir& dir) : path_(dir / L"record.txt") {
  ::DeleteFileW(path_.c_str());
  ::SetEnvironmentVariableW(L"ZARVI_TEST_RECORD", path_.c_str());
}

// Removing the variable means programs started later write no record.
Record::~Record() { ::SetEnvironmentVariableW(L"ZARVI_TEST_RECORD", nullptr); }

std::vector<std::string> Record::Lines() const {
  std::vector<std::string> lines;
  std::string all = ReadFileBytes(path_), cur;
  for (char c : all) {
    if (c == '\n') {
      while (!cur.empty() && (cur.back() == '\r' || cur.back() == ' ')) cur.pop_back();
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return lines;
}

std::vector<std::string> Record::WaitLines(size_t n, DWORD ms) const {
  // Reads once more after pumping, so the result may hold more than n lines, or fewer after a
  // time-out.
  PumpUntil([&] { return Lines().size() >= n; }, ms);
  return Lines();
}

}  // namespace testsupport

#include <winhttp.h>

namespace testsupport {

int ServerPort() {
  wchar_t buf[32] = {};
  if (!::GetEnvironmentVariableW(L"ZARVI_TEST_PORT", buf, 32)) return 0;
  // _wtoi gives 0 for text that is not a number, the same result as no server.
  return _wtoi(buf);
}

std::string ServerGet(const std::wstring& path) {
  std::string body;
  HINTERNET s = ::WinHttpOpen(L"zarvi-tests", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  if (!s) return body;
  HINTERNET c = ::WinHttpConnect(s, L"127.0.0.1", static_cast<INTERNET_PORT>(ServerPort()), 0);
  HINTERNET r = c ? ::WinHttpOpenRequest(c, L"GET", path.c_str(), nullptr, nullptr, nullptr, 0) : nullptr;
  // The body is read whatever the status code, so the text of an error page is returned too. Any
  // failed step returns what was read up to that point.
  if (r && ::WinHttpSendRequest(r, nullptr, 0, nullptr, 0, 0, 0) && ::WinHttpReceiveResponse(r, nullptr)) {
    char buf[4096];
    DWORD n = 0;
    while (::WinHttpReadData(r, buf, sizeof buf, &n) && n > 0) body.append(buf, n);
  }
  if (r) ::WinHttpCloseHandle(r);
  if (c) ::WinHttpCloseHandle(c);
  ::WinHttpCloseHandle(s);
  return body;
}

// True only when the server's reply starts with ok.
bool SetServerMode(const std::wstring& mode) { return ServerGet(L"/_mode/" + mode).rfind("ok", 0) == 0; }

}  // namespace testsupport

#include <cctype>
#include <memory>

#include "BuildConfig.h"
#include "win/App.h"

namespace testsupport {

std::string SignerPin() {
  wchar_t buf[128] = {};
  const DWORD n = ::GetEnvironmentVariableW(L"ZARVI_TEST_SIGNER_SHA256", buf, 128);
  // A value of 128 characters or more is ignored, because the API then returns the size it needs
  // rather than a copied length.
  std::string pin = n > 0 && n < 128 ? Narrow(Trim(buf)) : std::string();
  // The build's pin macro is used when the variable is unset, empty, too long or blank after
  // trimming.
  if (pin.empty()) pin = ZARVI_SIGNER_CERT_SHA256;
  // Lower-casing makes upper-case hex from either source compare equal.
  for (auto& c : pin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return pin;
}

std::wstring StandInPackage(const std::wstring& name) { return BuildDir() + L"stand-in\\" + name; }

bool DrainPostedCalls(DWORD ms) {
  // Posted calls run in the order they were queued: once this one has run, so has every
  // earlier one.
  auto done = std::make_shared<bool>(false);
  // The flag is shared so that the posted call still writes to live memory if it runs after this
  // function has timed out and returned.
  if (!win::Application().Post([done] { *done = true; })) return false;
  return PumpUntil([&] { return *done; }, ms);
}

}  // namespace testsupport
