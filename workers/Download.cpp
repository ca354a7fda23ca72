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
constexpr int64_t kMaxBodyBytes = int64_t(1) << 31;
constexpr int64_t kMinRoomMarginBytes = int64_t(50) << 20;
// WinHTTP's own time-outs end a silent call after the stall time; the worker gives up on a call
// that is still blocked after this many stall times (a backstop: it leaves the call behind).
constexpr DWORD kWatchdogStalls = 2;
// Windows Sockets' time-out, which Wine's WinHTTP passes on as it is.
constexpr DWORD kSocketTimeout = 10060;

base::TLock settingsMutex;
TDownloadTiming timing;
int64_t freeSpaceOverride = -1;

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
  Transfer(win::TWorkerContext& ctx, std::wstring url, std::wstring folder, const TDownloadTiming& timing,
           std::shared_ptr<TProgress> progress, base::UniqueFile file, TKept kept)
      : ctx_(ctx.shared_from_this()),
        url_(std::move(url)),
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
    attempt_.note += (attempt_.note.empty() ? L"" : L"; ") + note;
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

    // Without this access type Wine takes the host's http_proxy as the default proxy.
    UniqueInternet session(
        ::WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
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
    // The default refuses a redirect from https to http; the package's signature, not the
    // channel, decides whether it runs.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
    if (!::WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy))) return NetworkError();
    std::wstring headers = kAcceptHeader;
    if (resume_) headers += L"\r\nRange: bytes=" + DecimalText(kept_.bytes) + L"-\r\nIf-Range: " + kept_.validator;
    if (!::WinHttpAddRequestHeaders(request, headers.c_str(), DWORD(-1),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return NetworkError();
    // Redirects are followed inside these two calls; past the limit they fail.
    if (!::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return NetworkError();
    Moved();
    if (!::WinHttpReceiveResponse(request, nullptr)) return NetworkError();
    Moved();

    DWORD status = 0, size = sizeof(status);
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return NetworkError();
    {
      std::lock_guard<base::TLock> lock(mutex_);
      attempt_.status = status;
      attempt_.retryAfterMs = RetryAfterMs(Header(request, L"Retry-After"));
      wchar_t finalUrl[2048] = {};
      DWORD urlSize = sizeof(finalUrl);
      if (::WinHttpQueryOption(request, WINHTTP_OPTION_URL, finalUrl, &urlSize) && url_ != finalUrl)
        attempt_.note = L"via " + UrlForLog(finalUrl);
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
    if (version.total > kMaxBodyBytes)
      return {TOutcome::TooLarge, static_cast<DWORD>((version.total + (1 << 20) - 1) >> 20)};
    if (version.total > 0) {
      const int64_t needed = version.total - start;
      const int64_t free = FreeSpace(folder_);
      const int64_t margin = needed / 10 > kMinRoomMarginBytes ? needed / 10 : kMinRoomMarginBytes;
      if (free >= 0 && free < needed + margin) {
        Note(Format(L"%I64d bytes to write, %I64d free", static_cast<long long>(needed), static_cast<long long>(free)));
        return {TOutcome::Disk, ERROR_DISK_FULL};
      }
    }
    {
      std::lock_guard<base::TLock> lock(mutex_);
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

void LogAttempt(const std::wstring& url, int attempt, const TAttempt& a, const TKept& kept, bool again, DWORD delayMs) {
  std::wstring line = Format(L"download attempt %d/%d %ls: ", attempt, kMaxAttempts, UrlForLog(url).c_str());
  line += a.status ? L"status " + DecimalText(a.status) : std::wstring(L"no answer");
  line +=
      Format(L", %I64d bytes from %I64d, %I64d of %I64d in the file", static_cast<long long>(a.received),
             static_cast<long long>(a.from), static_cast<long long>(kept.bytes), static_cast<long long>(kept.total));
  line += L"; " + Describe(a.result);
  if (!a.note.empty()) line += L" (" + a.note + L")";
  if (again) line += Format(L"; next attempt in %lu ms", static_cast<unsigned long>(delayMs));
  Log(line);
}

TDownloadResult Download(win::TWorkerContext& ctx, const std::wstring& url, const std::wstring& fileName,
                         const std::optional<std::string>& pin, const std::function<void(int)>& progress) {
  const TDownloadTiming timing = CurrentTiming();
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
      auto shared = std::make_shared<TProgress>();
      shared->fn = progress;
      TKept kept;
      for (int attempt = 1;; ++attempt) {
        auto transfer = std::make_shared<Transfer>(ctx, url, folder, timing, shared, std::move(file), kept);
        ctx.SetInterrupt([weak = std::weak_ptr<Transfer>(transfer)] {
          if (auto t = weak.lock()) t->Interrupt();
        });
        const TAttempt a = transfer->Run(file, kept);
        ctx.SetInterrupt(nullptr);
        r.result = a.result;
        r.attempts = attempt;
        DWORD delayMs = 0;
        const bool again = MayRetry(a, attempt, timing, delayMs) && !ctx.StopRequested();
        LogAttempt(url, attempt, a, kept, again, delayMs);
        if (!again) break;
        const HANDLE stop = ctx.StopEvent();
        if (stop ? ::WaitForSingleObject(stop, delayMs) != WAIT_TIMEOUT : (::Sleep(delayMs), ctx.StopRequested())) {
          r.result = {TOutcome::Cancelled, 0};
          break;
        }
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
  if (pin) {
    r.package = OpenVerifiedPackage(fileName, *pin);
    if (!r.package) {
      r.result = {TOutcome::RefusedSignature, 0};
      ::DeleteFileW(fileName.c_str());
      Log(L"download refused: not signed by the certificate with SHA-256 " + std::wstring(pin->begin(), pin->end()));
    } else {
      // The pin matched, so it is the signer certificate's own SHA-256.
      Log(L"download verified: signer certificate SHA-256 " + std::wstring(pin->begin(), pin->end()));
    }
  }
  return r;
}

}  // namespace

TDownloadTiming SetDownloadTimingForTesting(const TDownloadTiming& t) {
  std::lock_guard<base::TLock> lock(settingsMutex);
  const TDownloadTiming previous = timing;
  timing = t;
  return previous;
}

int64_t SetFreeSpaceForTesting(int64_t bytes) {
  std::lock_guard<base::TLock> lock(settingsMutex);
  const int64_t previous = freeSpaceOverride;
  freeSpaceOverride = bytes;
  return previous;
}

TDownloadWorker::TDownloadWorker(std::wstring url, std::wstring file, std::optional<std::string> signerPin,
                                 TEvents events)
    : worker_([url = std::move(url), file = std::move(file), pin = std::move(signerPin),
               events = std::move(events)](win::TWorkerContext& ctx) {
        auto result = std::make_shared<TDownloadResult>(Download(ctx, url, file, pin, events.progress));
        if (events.ended) ctx.Post([ended = events.ended, result] { ended(*result); });
      }) {}
