/*
 * Keeps one log file handle behind a lock: StartLog opens it, Log appends stamped UTF-8 lines to
 * it, StopLog closes it, and Log does nothing while no file is held. Log builds its whole line
 * before taking the lock, so the lock covers only the write.
 */
#include "common/Log.h"

#include <cstdarg>
#include <cwchar>
#include <mutex>
#include <vector>

#include "base/Handles.h"
#include "base/Lock.h"

namespace {

base::TLock logMutex;
base::UniqueFile logFile;

std::string Utf8(const std::wstring& s) {
  if (s.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// A plain file with one name: not a link, not a second name of another file.
bool IsPlainFile(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return false;
  // StartLog opens the handle with FILE_FLAG_OPEN_REPARSE_POINT, so a link shows its own reparse
  // attribute here; a link count above one refuses a hard link.
  return !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
         info.nNumberOfLinks == 1;
}

}  // namespace

std::wstring DefaultLogPath() {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return {};
  return std::wstring(temp) + L"ZarviSetup.log";
}

void StartLog(const std::wstring& path, bool newRun) {
  std::lock_guard<base::TLock> lock(logMutex);
  // Closed first: our handle shares only reading, so it would block the rename below, and a
  // refused restart must leave the log stopped.
  logFile.reset();
  if (path.empty()) return;
  if (newRun) ::MoveFileExW(path.c_str(), (path + L".old").c_str(), MOVEFILE_REPLACE_EXISTING);
  base::UniqueFile f(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f || !IsPlainFile(f.get())) return;
  // Another run may still be writing its lines: ours follow them.
  ::SetFilePointer(f.get(), 0, nullptr, FILE_END);
  logFile = std::move(f);
}

void StopLog() {
  std::lock_guard<base::TLock> lock(logMutex);
  logFile.reset();
}

void Log(const std::wstring& text) {
  // Any exception, such as a failed allocation, is swallowed here, so Log never throws.
  try {
    SYSTEMTIME t{};
    ::GetLocalTime(&t);
    wchar_t stamp[32];
    // The system C library's printf: the runtime's own (about 30 KB) is not linked in.
    ::_snwprintf(stamp, 32, L"%04u-%02u-%02u %02u:%02u:%02u.%03u ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                 t.wSecond, t.wMilliseconds);
    std::wstring line = stamp + text;
    for (auto& c : line)
      if (c == L'\r' || c == L'\n') c = L' ';
    const std::string bytes = Utf8(line) + "\r\n";
    std::lock_guard<base::TLock> lock(logMutex);
    if (!logFile) return;
    DWORD written = 0;
    ::WriteFile(logFile.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  } catch (...) {
  }
}

std::wstring Format(const wchar_t* format, ...) {
  std::vector<wchar_t> buf(512);
  // Up to eight tries, the buffer growing fourfold (512, 2048, ...), with the arguments restarted
  // each time since a va_list is consumed; a count equal to the size also retries, as it leaves no
  // terminator.
  for (int i = 0; i < 8; ++i) {
    va_list args;
    va_start(args, format);
    const int n = ::_vsnwprintf(buf.data(), buf.size(), format, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < buf.size()) return std::wstring(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 4);
  }
  return format;
}

std::wstring DecimalText(long long v) {
  wchar_t digits[24];
  wchar_t* p = digits + 24;
  // Negated in unsigned arithmetic so the lowest long long becomes its magnitude without overflow;
  // 24 characters hold its 19 digits and a sign.
  unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  do {
    *--p = static_cast<wchar_t>(L'0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) *--p = L'-';
  return std::wstring(p, digits + 24);
}

std::wstring UrlForLog(const std::wstring& url) {
  std::wstring out = url.substr(0, url.find_first_of(L"?#"));
  const size_t host = out.find(L"://");
  if (host == std::wstring::npos) return out;
  const size_t path = out.find(L'/', host + 3);
  const size_t at = out.rfind(L'@', path == std::wstring::npos ? out.size() : path);
  if (at != std::wstring::npos && at > host) out.erase(host + 3, at + 1 - (host + 3));
  return out;
}
