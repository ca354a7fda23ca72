#include "workers/Download.h"

#include <winhttp.h>

#include <atomic>
#include <cwchar>
#include <memory>
#include <mutex>
#include <vector>

#include "base/Lock.h"
#include "common/Files.h"
#include "common/Log.h"
#include "common/Paths.h"
#include "workers/Proxy.h"
#include "workers/Verify.h"

namespace {

constexpr wchar_t kUserAgent[] = L"Mozilla/3.0 (compatible; Indy Library)";
constexpr wchar_t kAcceptHeader[] = L"Accept: text/html, */*";
constexpr int kConnectTimeoutMs = 3000;
constexpr DWORD kMaxRedirects = 15;
// Progress is posted at most this often; the last one always.
constexpr DWORD kProgressIntervalMs = 100;
constexpr int kMaxAttempts = 3;
constexpr int64_t kMaxRetryAfterMs = 60000;
constexpr int64_t kMinRoomMarginBytes = int64_t(50) << 20;
// WinHTTP's own time-outs end a silent call after the stall time; the worker gives up on a call
// that is still blocked after this many stall times (a backstop: it leaves the call behind).
constexpr DWORD kWatchdogStalls = 2;
// Windows Sockets' time-out, which Wine's WinHTTP passes on as it is.
constexpr DWORD kSocketTimeout = 10060;

// What a finished package must be: signed with the pinned certificate, and of this version or
// later (0: any).
struct TPackageRule {
  std::string signerPin;
  uint64_t minVersion = 0;
};

base::TLock settingsMutex;
TDownloadTiming timing;
int64_t freeSpaceOverride = -1;
int64_t largestPackage = int64_t(1) << 31;

int64_t LargestPackage() {
  std::lock_guard<base::TLock> lock(settingsMutex);
  return largestPackage;
}

// What must stay free on the drive beside a body of this many bytes.
int64_t RoomMargin(int64_t bytes) { return bytes / 10 > kMinRoomMarginBytes ? bytes / 10 : kMinRoomMarginBytes; }

TDownloadTiming CurrentTiming() {
  std::lock_guard<base::TLock> lock(settingsMutex);
  return timing;
}

// Free bytes on the drive of folder for this user; -1 when unknown.
int64_t FreeSpace(const std::wstring& folder) {
  {
    std::lock_guard<base::TLock> lock(settingsMutex);
    if (freeSpaceOverride >= 0) return freeSpaceOverride;
  }
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return -1;
  return static_cast<int64_t>(available.QuadPart);
}

struct WinHttpCloseFn {
  void operator()(HINTERNET h) const { ::WinHttpCloseHandle(h); }
};
using UniqueInternet = base::UniqueAny<HINTERNET, nullptr, WinHttpCloseFn>;

// Reads a response body piece by piece into one buffer of at most kMaxReadSize bytes.
class BodyReader {
 public:
  explicit BodyReader(HINTERNET request) : request_(request), buffer_(kMaxReadSize) {}

  // Reads the next piece into data(); size 0 once the body has ended. False on a read error.
  bool Next(DWORD& size) {
    size = 0;
    if (ended_) return true;
    // Wine's WinHttpReadData returns only once the whole request is filled (or the body ended),
    // so the request size bounds how long one read blocks: it grows while reads come back at
    // once and shrinks when they wait on the line.
    const DWORD readStart = ::GetTickCount();
    if (!::WinHttpReadData(request_, buffer_.data(), readSize_, &size)) return false;
    const DWORD took = ::GetTickCount() - readStart;
    if (took < kFastReadMs && readSize_ < kMaxReadSize)
      readSize_ *= 2;
    else if (took > kSlowReadMs && readSize_ > kMinReadSize)
      readSize_ /= 2;
    // A connection closed early also ends with a 0-byte read and no error.
    ended_ = size == 0;
    return true;
  }
  const char* data() const { return buffer_.data(); }

 private:
  static constexpr DWORD kMinReadSize = 16 * 1024;
  static constexpr DWORD kMaxReadSize = 1024 * 1024;
  static constexpr DWORD kFastReadMs = 20;
  static constexpr DWORD kSlowReadMs = 50;

  HINTERNET request_;
  std::vector<char> buffer_;
  DWORD readSize_ = kMinReadSize;
  bool ended_ = false;
};

// A response header by name; empty when absent.
std::wstring Header(HINTERNET request, const wchar_t* name) {
  wchar_t text[512] = {};
  DWORD size = sizeof(text);
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, name, text, &size, WINHTTP_NO_HEADER_INDEX)) return {};
  return text;
}

// A decimal count; -1 when the text is not one.
int64_t Count(const std::wstring& text) {
  if (text.empty()) return -1;
  wchar_t* end = nullptr;
  const long long n = std::wcstoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != 0 || n < 0) return -1;
  return n;
}

// "bytes first-last/total" of a Content-Range; false when it is anything else.
bool ParseContentRange(const std::wstring& text, int64_t& first, int64_t& last, int64_t& total) {
  if (text.rfind(L"bytes ", 0) != 0) return false;
  const size_t dash = text.find(L'-', 6), slash = text.find(L'/', 6);
  if (dash == std::wstring::npos || slash == std::wstring::npos || dash > slash) return false;
  first = Count(text.substr(6, dash - 6));
  last = Count(text.substr(dash + 1, slash - dash - 1));
  total = Count(text.substr(slash + 1));
  return first >= 0 && last >= first && total > last;
}

// Retry-After as milliseconds from now: seconds or an HTTP date; -1 when absent or unreadable.
int64_t RetryAfterMs(const std::wstring& text) {
  if (text.empty()) return -1;
  const int64_t seconds = Count(text);
  if (seconds >= 0) return seconds > kMaxRetryAfterMs / 1000 ? kMaxRetryAfterMs + 1 : seconds * 1000;
  SYSTEMTIME when{}, now{};
  if (!::WinHttpTimeToSystemTime(text.c_str(), &when)) return -1;
  ::GetSystemTime(&now);
  FILETIME a{}, b{};
  if (!::SystemTimeToFileTime(&when, &a) || !::SystemTimeToFileTime(&now, &b)) return -1;
  auto ticks = [](const FILETIME& f) {
    return static_cast<int64_t>((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  };
  const int64_t diff = (ticks(a) - ticks(b)) / 10000;  // 100 ns units
  return diff < 0 ? 0 : diff;
}

DWORD Mebibytes(int64_t bytes) { return static_cast<DWORD>((bytes + (1 << 20) - 1) >> 20); }

// "NTLM, Basic" for the schemes of a WINHTTP_AUTH_SCHEME_ mask.
std::wstring AuthSchemes(DWORD schemes) {
  static const struct {
    DWORD bit;
    const wchar_t* name;
  } names[] = {{WINHTTP_AUTH_SCHEME_NEGOTIATE, L"Negotiate"},
               {WINHTTP_AUTH_SCHEME_NTLM, L"NTLM"},
               {WINHTTP_AUTH_SCHEME_BASIC, L"Basic"},
               {WINHTTP_AUTH_SCHEME_DIGEST, L"Digest"}};
  std::wstring out;
  for (const auto& n : names)
    if (schemes & n.bit) out += (out.empty() ? L"" : L", ") + std::wstring(n.name);
  return out.empty() ? L"no scheme it names" : out;
}

bool WriteAll(HANDLE file, const char* data, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    if (!::WriteFile(file, data, size, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Moves the file's position to offset and cuts the file there.
bool CutAt(HANDLE file, int64_t offset) {
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

// Makes the open file go away when its last handle closes. Needs the DELETE access right.
void DeleteOnClose(HANDLE file) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  ::SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof(info));
}

// Errors that another attempt would meet again: the address, the redirects, the certificate.
bool FinalNetworkError(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_REDIRECT_FAILED:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return true;
    default:
      return false;
  }
}

// What the file holds between attempts: its bytes and the version of the body they belong to.
struct TKept {
  int64_t bytes = 0;
  int64_t total = 0;       // the whole body's length, 0 when unknown
  std::wstring validator;  // strong ETag, else Last-Modified, for If-Range; empty: none
  bool ranges = false;     // the server offered byte ranges for this version

  bool Resumable() const { return ranges && !validator.empty() && bytes > 0 && total > 0 && bytes < total; }
};

// What one attempt did, for the decision on the next one and the log.
struct TAttempt {
  TWorkResult result;
  DWORD status = 0;      // 0 when no answer came
  int64_t from = 0;      // where in the file this attempt's bytes began
  int64_t received = 0;  // body bytes this attempt wrote
  bool askedRange = false;
  bool sent = false;          // the request reached the server (or the proxy): it was connected to
  int64_t retryAfterMs = -1;  // the answer's Retry-After, -1 without one
  std::wstring note;          // what the log should know beyond the result
};

// The percentage the owner has seen, shared by the attempts of one download.
struct TProgress {
  std::function<void(int)> fn;
  int posted = -1;
  DWORD lastPost = 0;
};

// One attempt: a request of url into the open file on a thread of its own. Cancel and the
// watchdog close the request, which ends a blocked WinHTTP call on Windows; Wine's ends it only
// when bytes or its time-out come. So the worker does not wait for a transfer it gives up on: it
// takes the file back under the lock, and the transfer's thread, once its call returns, finds
// the file gone and ends on its own. It holds its own shares of everything it touches.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(win::TWorkerContext& ctx, std::wstring url, TProxyRoute route, std::wstring folder,
           const TDownloadTiming& timing, std::shared_ptr<TProgress> progress, base::UniqueFile file, TKept kept)
      : ctx_(ctx.shared_from_this()),
        url_(std::move(url)),
        route_(std::move(route)),
        folder_(std::move(folder)),
        timing_(timing),
        progress_(std::move(progress)),
        file_(std::move(file)),
        kept_(std::move(kept)),
        resume_(kept_.Resumable()),
        lastMove_(::GetTickCount()) {
    attempt_.from = resume_ ? kept_.bytes : 0;
    attempt_.askedRange = resume_;
  }

  // Runs the attempt and returns what it did once it has ended, once the stop comes (Cancelled)
  // or once it has been silent past the watchdog (Network, ERROR_WINHTTP_TIMEOUT). Either way the
  // file and what it holds come back through file and kept.
  TAttempt Run(base::UniqueFile& file, TKept& kept) {
    auto* share = new std::shared_ptr<Transfer>(shared_from_this());
    base::UniqueHandle thread(::CreateThread(nullptr, 0, ThreadProc, share, 0, nullptr));
    bool silent = false;
    if (!thread) {
      delete share;
      Execute();
    } else {
      const HANDLE waits[2] = {thread.get(), ctx_->StopEvent()};
      const DWORD limit = timing_.stallMs * kWatchdogStalls;
      for (;;) {
        // Read before the clock: a step that completes in between makes idle small, not negative.
        const DWORD last = lastMove_.load();
        const DWORD idle = ::GetTickCount() - last;
        if (idle >= limit) {
          silent = true;
          break;
        }
        if (::WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, limit - idle) != WAIT_TIMEOUT) break;
      }
    }
    if (silent) Interrupt();
    std::lock_guard<base::TLock> lock(mutex_);
    TAttempt a = attempt_;
    if (!done_) {
      a.result = {TOutcome::Network, ERROR_WINHTTP_TIMEOUT};
      const DWORD last = lastMove_.load();
      a.note = Format(L"nothing for %lu ms, the blocked call left behind",
                      static_cast<unsigned long>(::GetTickCount() - last));
    }
    if (ctx_->StopRequested()) a.result = {TOutcome::Cancelled, 0};
    file = std::move(file_);
    kept = kept_;
    return a;
  }

  // Closes the request, which ends a blocked call where WinHTTP allows. Any thread.
  void Interrupt() {
    std::lock_guard<base::TLock> lock(requestMutex_);
    interrupted_ = true;
    if (request_) ::WinHttpCloseHandle(request_);
    request_ = nullptr;
  }

 private:
  static DWORD WINAPI ThreadProc(LPVOID p) {
    std::unique_ptr<std::shared_ptr<Transfer>> self(static_cast<std::shared_ptr<Transfer>*>(p));
    (*self)->Execute();
    return 0;
  }

  void Execute() {
    const TWorkResult result = Fetch();
    {
      std::lock_guard<base::TLock> lock(requestMutex_);
      if (request_) ::WinHttpCloseHandle(request_);
      request_ = nullptr;
    }
    std::lock_guard<base::TLock> lock(mutex_);
    attempt_.result = result;
    done_ = true;
  }

  void Moved() { lastMove_ = ::GetTickCount(); }

  TWorkResult NetworkError() {
    DWORD error = ::GetLastError();
    if (ctx_->StopRequested()) return {TOutcome::Cancelled, 0};
    // Wine reports a receive time-out as the socket's, and a TLS handshake that gets no answer
    // as a failed secure channel once the time-out has passed: both are a silent line.
    const DWORD last = lastMove_.load();
    const bool silentHandshake =
        error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR && ::GetTickCount() - last >= timing_.stallMs / 10 * 9;
    if (error == kSocketTimeout || silentHandshake) error = ERROR_WINHTTP_TIMEOUT;
    return {TOutcome::Network, error};
  }

  void Note(const std::wstring& note) {
    std::lock_guard<base::TLock> lock(mutex_);
    NoteLocked(note);
  }
  void NoteLocked(const std::wstring& note) { attempt_.note += (attempt_.note.empty() ? L"" : L"; ") + note; }

  // Whether the drive, free bytes free before the body began (-1: unknown), holds bytes more and
  // keeps its margin; notes why not. Under the lock.
  bool HasRoomLocked(int64_t bytes, int64_t free) {
    if (free < 0 || free >= bytes + RoomMargin(bytes)) return true;
    NoteLocked(
        Format(L"%I64d bytes to write, %I64d free", static_cast<long long>(bytes), static_cast<long long>(free)));
    return false;
  }

  // Posts the percentage when it is new and higher than any posted before, at most every
  // kProgressIntervalMs unless force. Under the lock, while this transfer holds the file: no
  // progress can follow the end the worker posts after taking it.
  void Report(bool force) {
    TProgress& p = *progress_;
    if (kept_.total <= 0 || !p.fn) return;
    const DWORD now = ::GetTickCount();
    if (!force && now - p.lastPost < kProgressIntervalMs) return;
    const int percent = static_cast<int>(kept_.bytes * 100 / kept_.total);
    if (percent <= p.posted) return;
    p.posted = percent;
    p.lastPost = now;
    ctx_->Post([fn = p.fn, percent] { fn(percent); });
  }

  TWorkResult Fetch() {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!::WinHttpCrackUrl(url_.c_str(), static_cast<DWORD>(url_.size()), 0, &parts)) return NetworkError();
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
      return {TOutcome::Network, ERROR_WINHTTP_UNRECOGNIZED_SCHEME};
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    // Path and query follow each other in the URL.
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength + parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    // Only these two access types behave alike on Windows and under Wine, which otherwise takes
    // the host's http_proxy as the default proxy and ignores a proxy set on a request.
    UniqueInternet session(route_.Direct() ? ::WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
                                           : ::WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                                           route_.proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return NetworkError();
    UniqueInternet connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return NetworkError();
    const HINTERNET request = ::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), L"HTTP/1.1",
                                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                   parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    if (!request) return NetworkError();
    {
      // From here on Interrupt() or Execute() closes it.
      std::lock_guard<base::TLock> lock(requestMutex_);
      if (interrupted_) {
        ::WinHttpCloseHandle(request);
        return {TOutcome::Cancelled, 0};
      }
      request_ = request;
    }
    if (ctx_->StopRequested()) return {TOutcome::Cancelled, 0};

    const int stall = static_cast<int>(timing_.stallMs);
    if (!::WinHttpSetTimeouts(request, stall, kConnectTimeoutMs, stall, stall)) return NetworkError();
    // Wine bounds the wait for the headers (and for a TLS handshake) only with this one.
    DWORD headersTimeout = timing_.stallMs;
    ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersTimeout, sizeof(headersTimeout));
    DWORD redirects = kMaxRedirects;
    if (!::WinHttpSetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof(redirects)))
      return NetworkError();
    // Someone on a plain line could serve an old package that was once signed: a download that
    // starts on https stays there.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    if (!::WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy))) return NetworkError();
    std::wstring headers = kAcceptHeader;
    if (resume_) headers += L"\r\nRange: bytes=" + DecimalText(kept_.bytes) + L"-\r\nIf-Range: " + kept_.validator;
    if (!::WinHttpAddRequestHeaders(request, headers.c_str(), DWORD(-1),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return NetworkError();
    DWORD status = 0;
    for (bool answered407 = false;;) {
      // Redirects are followed inside these two calls; past the limit they fail.
      if (!::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return NetworkError();
      Moved();
      {
        std::lock_guard<base::TLock> lock(mutex_);
        attempt_.sent = true;
      }
      if (!::WinHttpReceiveResponse(request, nullptr)) return NetworkError();
      Moved();
      DWORD size = sizeof(status);
      if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return NetworkError();
      if (status != 407 || route_.Direct()) break;
      DWORD schemes = 0, first = 0, target = 0;
      ::WinHttpQueryAuthSchemes(request, &schemes, &first, &target);
      const DWORD logon = schemes & WINHTTP_AUTH_SCHEME_NEGOTIATE ? WINHTTP_AUTH_SCHEME_NEGOTIATE
                          : schemes & WINHTTP_AUTH_SCHEME_NTLM    ? WINHTTP_AUTH_SCHEME_NTLM
                                                                  : 0;
      // The proxy that asks who we are gets the logged-on user through NTLM or Negotiate, never a
      // password typed anywhere. Only then is the autologon policy low: a server on a plain line
      // that asks for it when no proxy did gets nobody's credentials.
      DWORD autologon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
      const bool refused =
          answered407 || !logon ||
          !::WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &autologon, sizeof(autologon)) ||
          !::WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, logon, nullptr, nullptr, nullptr);
      Note(Format(!refused      ? L"proxy %ls answered with the logged-on user (%ls)"
                  : answered407 ? L"proxy %ls refused the logged-on user"
                                : L"proxy %ls asks for %ls, which is never answered",
                  route_.proxy.c_str(), AuthSchemes(refused ? schemes : logon).c_str()));
      if (refused) break;
      answered407 = true;
    }
    if (status >= 300 && status < 400 && parts.nScheme == INTERNET_SCHEME_HTTPS &&
        _wcsnicmp(Header(request, L"Location").c_str(), L"http:", 5) == 0) {
      Note(L"redirect from https to http refused");
      return {TOutcome::Network, ERROR_WINHTTP_REDIRECT_FAILED};
    }
    {
      std::lock_guard<base::TLock> lock(mutex_);
      attempt_.status = status;
      attempt_.retryAfterMs = RetryAfterMs(Header(request, L"Retry-After"));
      wchar_t finalUrl[2048] = {};
      DWORD urlSize = sizeof(finalUrl);
      if (::WinHttpQueryOption(request, WINHTTP_OPTION_URL, finalUrl, &urlSize) && url_ != finalUrl) {
        attempt_.note += (attempt_.note.empty() ? L"via " : L"; via ") + UrlForLog(finalUrl);
        if (parts.nScheme == INTERNET_SCHEME_HTTPS && _wcsnicmp(finalUrl, L"http:", 5) == 0) {
          attempt_.note += L": redirect from https to http refused";
          return {TOutcome::Network, ERROR_WINHTTP_REDIRECT_FAILED};
        }
      }
      // The kept bytes are no longer there to be had: the next attempt starts over.
      if (status == 416 && resume_) kept_.ranges = false;
    }
    if (status < 200 || status > 299) return {TOutcome::HttpStatus, status};

    const int64_t length = Count(Header(request, L"Content-Length"));
    TKept version;
    version.ranges = _wcsicmp(Header(request, L"Accept-Ranges").c_str(), L"bytes") == 0;
    version.validator = Header(request, L"ETag");
    // A weak ETag does not name exact bytes, so it cannot guard a range.
    if (version.validator.rfind(L"W/", 0) == 0 || version.validator.empty())
      version.validator = Header(request, L"Last-Modified");
    int64_t start = 0;
    if (status == 206) {
      int64_t first = -1, last = -1, total = -1;
      const std::wstring range = Header(request, L"Content-Range");
      const bool continues = resume_ && ParseContentRange(range, first, last, total) && first == kept_.bytes &&
                             total == kept_.total && last == total - 1 && (length < 0 || length == total - first);
      if (!continues) {
        Note(L"range answer \"" + range + L"\" does not continue at " + DecimalText(kept_.bytes) + L" of " +
             DecimalText(kept_.total));
        std::lock_guard<base::TLock> lock(mutex_);
        kept_.ranges = false;  // the next attempt starts over
        return {TOutcome::Network, ERROR_WINHTTP_INVALID_SERVER_RESPONSE};
      }
      start = first;
      version.total = total;
    } else {
      version.total = length > 0 ? length : 0;
      if (resume_) Note(L"whole body again");
    }
    const int64_t largest = LargestPackage();
    if (version.total > largest) return {TOutcome::TooLarge, Mebibytes(version.total)};
    // Without a length the body is checked against the room as it grows.
    const int64_t free = FreeSpace(folder_);
    {
      std::lock_guard<base::TLock> lock(mutex_);
      if (!HasRoomLocked(version.total > 0 ? version.total - start : 0, free)) return {TOutcome::Disk, ERROR_DISK_FULL};
      // The worker has given up on this transfer and taken the file.
      if (!file_) return {TOutcome::Cancelled, 0};
      if (!CutAt(file_.get(), start)) return {TOutcome::Disk, ::GetLastError()};
      version.bytes = start;
      kept_ = version;
      attempt_.from = start;
    }

    BodyReader body(request);
    for (;;) {
      // Each piece goes to the file as soon as it is read, which keeps the working set small.
      DWORD got = 0;
      if (!body.Next(got)) {
        const TWorkResult error = NetworkError();
        std::lock_guard<base::TLock> lock(mutex_);
        if (file_) Report(true);
        return error;
      }
      Moved();
      std::lock_guard<base::TLock> lock(mutex_);
      if (!file_) return {TOutcome::Cancelled, 0};
      const int64_t arrived = kept_.bytes + got;
      if (kept_.total > 0 && arrived > kept_.total) {
        // A chunked body runs on past its Content-Range: none of it can be trusted.
        NoteLocked(L"bytes past the announced end");
        kept_.ranges = false;
        return {TOutcome::Network, ERROR_WINHTTP_INVALID_SERVER_RESPONSE};
      }
      if (kept_.total <= 0 && arrived > largest) {
        NoteLocked(L"no length announced");
        return {TOutcome::TooLarge, Mebibytes(arrived)};
      }
      if (kept_.total <= 0 && !HasRoomLocked(arrived - start, free)) return {TOutcome::Disk, ERROR_DISK_FULL};
      if (got > 0 && !WriteAll(file_.get(), body.data(), got)) return {TOutcome::Disk, ::GetLastError()};
      kept_.bytes += got;
      attempt_.received += got;
      Report(got == 0);
      if (got == 0) break;
      if (ctx_->StopRequested()) return {TOutcome::Cancelled, 0};
    }
    std::lock_guard<base::TLock> lock(mutex_);
    if (kept_.total > 0 && kept_.bytes != kept_.total) return {TOutcome::ShortBody, static_cast<DWORD>(kept_.bytes)};
    return {};
  }

  const std::shared_ptr<win::TWorkerContext> ctx_;
  const std::wstring url_;
  const TProxyRoute route_;
  const std::wstring folder_;
  const TDownloadTiming timing_;
  const std::shared_ptr<TProgress> progress_;
  // Guards everything below, which both threads touch.
  base::TLock mutex_;
  base::UniqueFile file_;  // empty once the worker has taken it back
  TKept kept_;
  const bool resume_;
  TAttempt attempt_;
  bool done_ = false;
  std::atomic<DWORD> lastMove_;  // when the last step of the transfer completed
  // The request handle while a call may block on it.
  base::TLock requestMutex_;
  HINTERNET request_ = nullptr;
  bool interrupted_ = false;
};

// Whether the attempt's failure may pass on another attempt, and the wait before it.
bool MayRetry(const TAttempt& a, int attempt, const TDownloadTiming& t, DWORD& delayMs) {
  bool again = false;
  switch (a.result.outcome) {
    case TOutcome::Network:
      again = !FinalNetworkError(a.result.detail);
      break;
    case TOutcome::ShortBody:
      again = true;
      break;
    case TOutcome::HttpStatus:
      again = a.status == 408 || a.status == 429 || a.status >= 500 || (a.status == 416 && a.askedRange);
      break;
    default:
      break;
  }
  if (!again || attempt >= kMaxAttempts) return false;
  if (a.retryAfterMs >= 0) {
    if (a.retryAfterMs > kMaxRetryAfterMs) return false;
    delayMs = static_cast<DWORD>(a.retryAfterMs);
    return true;
  }
  // Jitter of ±20 % keeps many installers that lost the same server from coming back at the same
  // moment; the performance counter's low bits are random enough for that.
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  const uint64_t base = static_cast<uint64_t>(t.backoffMs) << (attempt - 1);
  const uint64_t permille = 800 + static_cast<uint64_t>(now.QuadPart ^ ::GetCurrentThreadId()) % 401;
  delayMs = static_cast<DWORD>(base * permille / 1000);
  return true;
}

void LogAttempt(const std::wstring& url, const TProxyRoute& route, int attempt, const TAttempt& a, const TKept& kept,
                bool again, DWORD delayMs) {
  const std::wstring way = route.Direct() ? std::wstring(L"direct") : L"through proxy " + route.proxy;
  const std::wstring status = a.status ? L"status " + DecimalText(a.status) : std::wstring(L"no answer");
  const std::wstring note = a.note.empty() ? std::wstring() : L" (" + a.note + L")";
  const std::wstring next = again ? Format(L"; next attempt in %lu ms", static_cast<unsigned long>(delayMs)) : L"";
  Log(Format(
      L"download attempt %d/%d %ls %ls (%ls): %ls, %I64d bytes from %I64d, %I64d of %I64d in the file; %ls%ls%ls",
      attempt, kMaxAttempts, UrlForLog(url).c_str(), way.c_str(), route.reason.c_str(), status.c_str(),
      static_cast<long long>(a.received), static_cast<long long>(a.from), static_cast<long long>(kept.bytes),
      static_cast<long long>(kept.total), Describe(a.result).c_str(), note.c_str(), next.c_str()));
}

// A proxy that could not be connected to: the next route is taken at once. One that took the
// request and then kept silent is reachable, and gets the attempts a server would.
bool ProxyUnreachable(const TProxyRoute& route, const TAttempt& a) {
  if (route.Direct() || a.sent || a.result.outcome != TOutcome::Network) return false;
  switch (a.result.detail) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_TIMEOUT:
      return true;
    default:
      return false;
  }
}

// Whether another server could mend what ended a mirror's download.
bool NextMirrorMayMend(const TWorkResult& r) {
  switch (r.outcome) {
    case TOutcome::Network:
    case TOutcome::ShortBody:
    case TOutcome::TooLarge:
    case TOutcome::RefusedSignature:
    case TOutcome::RefusedVersion:
      return true;
    case TOutcome::HttpStatus:
      return r.detail == 404 || r.detail == 408 || r.detail == 429 || r.detail >= 500;
    default:
      return false;
  }
}

// The addresses of a list separated by ';', blanks around them dropped.
std::vector<std::wstring> Mirrors(const std::wstring& urls) {
  std::vector<std::wstring> out;
  for (size_t at = 0, end; at <= urls.size(); at = end + 1) {
    end = urls.find(L';', at);
    if (end == std::wstring::npos) end = urls.size();
    const size_t first = urls.find_first_not_of(L" \t", at);
    if (first < end) out.push_back(urls.substr(first, urls.find_last_not_of(L" \t", end - 1) + 1 - first));
  }
  if (out.empty()) out.push_back(urls);
  return out;
}

// One mirror's download into fileName, with its own attempts and its own check of the package.
// deadProxies: "|host:port|" of each proxy this download found unreachable, which it skips.
TDownloadResult FromMirror(win::TWorkerContext& ctx, const std::wstring& url, const std::wstring& fileName,
                           const TPackageRule* rule, const TDownloadTiming& timing,
                           const std::shared_ptr<TProgress>& progress, std::wstring& deadProxies) {
  const std::wstring folder = ExtractFilePath(fileName);
  TDownloadResult r;
  {
    EnsureDirectory(folder);
    // No sharing: nobody reads a half-written package or writes into ours. DELETE lets a failed
    // transfer remove the file before the handle is closed, so no other process can catch it.
    base::UniqueFile file(::CreateFileW(fileName.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      // A stale file of that name must not pass for the package of this run.
      r.result = {TOutcome::Disk, ::GetLastError()};
      ::DeleteFileW(fileName.c_str());
      Log(L"download " + UrlForLog(url) + L": cannot open the target, " + Describe(r.result));
      return r;
    }
    // A longer old file would otherwise keep its tail behind the new body.
    if (!::SetEndOfFile(file.get())) {
      r.result = {TOutcome::Disk, ::GetLastError()};
    } else {
      // One decision for every attempt: a resumed request goes the way the first one went, and
      // redirects are followed within its session.
      const std::vector<TProxyRoute> routes = ProxyRoutes(url);
      size_t route = 0;
      while (route + 1 < routes.size() && deadProxies.find(L"|" + routes[route].proxy + L"|") != std::wstring::npos)
        ++route;
      TKept kept;
      for (int attempt = 1;;) {
        auto transfer =
            std::make_shared<Transfer>(ctx, url, routes[route], folder, timing, progress, std::move(file), kept);
        ctx.SetInterrupt([weak = std::weak_ptr<Transfer>(transfer)] {
          if (auto t = weak.lock()) t->Interrupt();
        });
        const TAttempt a = transfer->Run(file, kept);
        ctx.SetInterrupt(nullptr);
        r.result = a.result;
        ++r.attempts;
        if (ProxyUnreachable(routes[route], a) && route + 1 < routes.size() && !ctx.StopRequested()) {
          LogAttempt(url, routes[route], attempt, a, kept, false, 0);
          Log(L"proxy " + routes[route].proxy + L" cannot be reached: not tried again for this download");
          deadProxies += L"|" + routes[route].proxy + L"|";
          ++route;
          continue;
        }
        DWORD delayMs = 0;
        const bool again = MayRetry(a, attempt, timing, delayMs) && !ctx.StopRequested();
        LogAttempt(url, routes[route], attempt, a, kept, again, delayMs);
        if (!again) break;
        const HANDLE stop = ctx.StopEvent();
        if (stop ? ::WaitForSingleObject(stop, delayMs) != WAIT_TIMEOUT : (::Sleep(delayMs), ctx.StopRequested())) {
          r.result = {TOutcome::Cancelled, 0};
          break;
        }
        ++attempt;
      }
      r.expected = kept.total;
      r.received = kept.bytes;
    }
    if (!r.result.Ok()) DeleteOnClose(file.get());
  }
  if (!r.result.Ok()) {
    ::DeleteFileW(fileName.c_str());
    return r;
  }
  if (rule) {
    const std::wstring pin(rule->signerPin.begin(), rule->signerPin.end());
    r.package = OpenVerifiedPackage(fileName, rule->signerPin);
    if (!r.package) {
      r.result = {TOutcome::RefusedSignature, 0};
      Log(L"download refused: not signed by the certificate with SHA-256 " + pin);
    } else {
      // The pin matched, so it is the signer certificate's own SHA-256.
      Log(L"download verified: signer certificate SHA-256 " + pin);
      uint64_t version = 0;
      const bool hasVersion = PackageVersion(fileName, version);
      if (rule->minVersion && (!hasVersion || version < rule->minVersion)) {
        r.result = {TOutcome::RefusedVersion, 0};
        r.package = {};
        Log(Format(hasVersion ? L"download refused: version %ls is below the lowest version accepted, %ls"
                              : L"download refused: no version record; needs the lowest version accepted, %ls",
                   (hasVersion ? VersionText(version) : VersionText(rule->minVersion)).c_str(),
                   VersionText(rule->minVersion).c_str()));
      } else if (hasVersion) {
        Log(L"download version " + VersionText(version));
      }
    }
    if (!r.package) ::DeleteFileW(fileName.c_str());
  }
  return r;
}

TDownloadResult Download(win::TWorkerContext& ctx, const std::wstring& urls, const std::wstring& fileName,
                         const std::optional<TPackageRule>& rule, const std::function<void(int)>& progress) {
  const TDownloadTiming timing = CurrentTiming();
  const std::vector<std::wstring> mirrors = Mirrors(urls);
  auto shared = std::make_shared<TProgress>();
  shared->fn = progress;
  TDownloadResult r;
  int attempts = 0;
  std::wstring deadProxies;
  for (size_t m = 0; m < mirrors.size(); ++m) {
    if (mirrors.size() > 1)
      Log(Format(L"download from mirror %d of %d: %ls", static_cast<int>(m + 1), static_cast<int>(mirrors.size()),
                 UrlForLog(mirrors[m]).c_str()));
    r = FromMirror(ctx, mirrors[m], fileName, rule ? &*rule : nullptr, timing, shared, deadProxies);
    attempts += r.attempts;
    if (r.result.Ok() || !NextMirrorMayMend(r.result) || ctx.StopRequested()) break;
    if (m + 1 < mirrors.size()) Log(L"mirror " + UrlForLog(mirrors[m]) + L" failed: " + Describe(r.result));
  }
  if (ctx.StopRequested() && !r.result.Ok()) r.result = {TOutcome::Cancelled, 0};
  r.attempts = attempts;
  return r;
}

}  // namespace

TDownloadTiming SetDownloadTimingForTesting(const TDownloadTiming& t) {
  std::lock_guard<base::TLock> lock(settingsMutex);
  const TDownloadTiming previous = timing;
  timing = t;
  return previous;
}

int64_t SetLargestPackageForTesting(int64_t bytes) {
  std::lock_guard<base::TLock> lock(settingsMutex);
  const int64_t previous = largestPackage;
  largestPackage = bytes;
  return previous;
}

int64_t SetFreeSpaceForTesting(int64_t bytes) {
  std::lock_guard<base::TLock> lock(settingsMutex);
  const int64_t previous = freeSpaceOverride;
  freeSpaceOverride = bytes;
  return previous;
}

TDownloadWorker::TDownloadWorker(std::wstring url, std::wstring file, std::optional<std::string> signerPin,
                                 TEvents events, uint64_t minVersion)
    : worker_([url = std::move(url), file = std::move(file),
               rule = signerPin ? std::optional<TPackageRule>(TPackageRule{*signerPin, minVersion}) : std::nullopt,
               events = std::move(events)](win::TWorkerContext& ctx) {
        auto result = std::make_shared<TDownloadResult>(Download(ctx, url, file, rule, events.progress));
        if (events.ended) ctx.Post([ended = events.ended, result] { ended(*result); });
      }) {}
