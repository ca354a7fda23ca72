/*
 * Implements the benchmark helpers: a performance-counter clock, a message pump with a deadline,
 * the lines for samples and notes, process CPU time, and UTF-8 conversions.
 */
#include "BenchCommon.h"

#include <cstdarg>

namespace bench {

double Now() {
  // The counter's frequency is queried only once, on the first call.
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  ::QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(freq.QuadPart);
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const double end = Now() + timeoutMs / 1000.0;
  MSG msg;
  while (!done()) {
    const double left = end - Now();
    // At the deadline the result is done() itself, so a condition that comes true at the last
    // moment still counts.
    if (left <= 0) return done();
    if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
      continue;
    }
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left * 1000) + 1, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  return true;
}

void Sample(const char* key, double value) {
  // Each line is flushed at once, so whatever reads stdout gets each sample as soon as it is
  // printed.
  std::printf("%s %.9g\n", key, value);
  std::fflush(stdout);
}

void Note(const char* fmt, ...) {
  std::va_list ap;
  va_start(ap, fmt);
  std::printf("# ");
  std::vprintf(fmt, ap);
  std::printf("\n");
  va_end(ap);
  std::fflush(stdout);
}

double CpuSeconds(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return -1;
  auto secs = [](const FILETIME& f) {
    // FILETIME counts 100 ns units, so dividing by 1e7 gives seconds.
    return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;
  };
  return secs(kernel) + secs(user);
}

std::string Narrow(const std::wstring& s) {
  if (s.empty()) return {};
  // The first call only measures the output; the second fills a string of exactly that size.
  int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Widen(const char* s) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  // With a length of -1 the count includes the terminator, so "ab" gives n = 3 and a string of 2.
  // A failed conversion returns 0 and an empty string.
  std::wstring out(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), n);
  return out;
}

}  // namespace bench
