#include "workers/Download.h"

#include <winhttp.h>

#include <cwchar>
#include <memory>
#include <mutex>
#include <vector>

#include "common/Files.h"
#include "common/Paths.h"
#include "workers/Verify.h"

namespace {

constexpr wchar_t kUserAgent[] = L"Mozilla/3.0 (compatible; Indy Library)";
constexpr wchar_t kAcceptHeader[] = L"Accept: text/html, */*";
constexpr int kConnectTimeoutMs = 3000;
// WinHTTP's own defaults, restated because WinHttpSetTimeouts sets all four at once.
constexpr int kSendTimeoutMs = 30000;
constexpr int kReceiveTimeoutMs = 30000;
constexpr DWORD kMaxRedirects = 15;
// Progress is posted at most this often; the last one always.
constexpr DWORD kProgressIntervalMs = 100;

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

// Content-Length of the response as a 64-bit count; 0 when absent or not a number.
int64_t ContentLength(HINTERNET request) {
  wchar_t text[32] = {};
  DWORD size = sizeof(text);
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX))
    return 0;
  wchar_t* end = nullptr;
  long long n = std::wcstoll(text, &end, 10);
  if (end == text || n < 0) return 0;
  return n;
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

// Makes the open file go away when its last handle closes. Needs the DELETE access right.
void DeleteOnClose(HANDLE file) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  ::SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof(info));
}

// One transfer of url into an open file, on a thread of its own. Cancel closes the request,
// which ends a blocked WinHTTP call on Windows; Wine's ends it only when bytes or the time-out
// (up to 30 s) come. So the worker does not wait for a cancelled transfer: it takes the file
// away under the lock, and the transfer's thread, once its call returns, finds the file gone
// and ends on its own. It holds its own shares of everything it touches.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(win::TWorkerContext& ctx, std::wstring url, std::function<void(int)> progress, base::UniqueFile file)
      : ctx_(ctx.shared_from_this()), url_(std::move(url)), progress_(std::move(progress)), file_(std::move(file)) {}

  // Runs the transfer and returns its result once it has ended, or Cancelled at once when a
  // stop comes first. Either way the file is closed on return: complete, or deleted.
  TDownloadResult Run() {
    auto* share = new std::shared_ptr<Transfer>(shared_from_this());
    base::UniqueHandle thread(::CreateThread(nullptr, 0, ThreadProc, share, 0, nullptr));
    if (!thread) {
      delete share;
      Execute();
    } else {
      const HANDLE waits[2] = {thread.get(), ctx_->StopEvent()};
      ::WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, INFINITE);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    TDownloadResult r;
    if (done_) r = std::move(result_);
    r.expected = expected_;
    r.received = written_;
    if (!done_ || ctx_->StopRequested()) r.result = {TOutcome::Cancelled, 0};
    if (!r.result.Ok()) DeleteOnClose(file_.get());
    file_.reset();
    return r;
  }

 private:
  static DWORD WINAPI ThreadProc(LPVOID p) {
    std::unique_ptr<std::shared_ptr<Transfer>> self(static_cast<std::shared_ptr<Transfer>*>(p));
    (*self)->Execute();
    return 0;
  }

  void Execute() {
    const TWorkResult result = Fetch();
    std::lock_guard<std::mutex> lock(mutex_);
    result_.result = result;
    done_ = true;
  }

  TWorkResult NetworkError() const {
    return ctx_->StopRequested() ? TWorkResult{TOutcome::Cancelled, 0}
                                 : TWorkResult{TOutcome::Network, ::GetLastError()};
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
    UniqueInternet request(::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), L"HTTP/1.1", WINHTTP_NO_REFERER,
                                                WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return NetworkError();
    // Cancel closes the request, which ends a blocked call on it where WinHTTP allows; the
    // handle is then the cancel's to close, not ours.
    bool closedByCancel = false;
    ctx_->SetInterrupt([h = request.get(), &closedByCancel] {
      closedByCancel = true;
      ::WinHttpCloseHandle(h);
    });
    struct ClearInterrupt {
      win::TWorkerContext& ctx;
      UniqueInternet& request;
      bool& closed;
      ~ClearInterrupt() {
        ctx.SetInterrupt(nullptr);
        if (closed) request.release();
      }
    } clear{*ctx_, request, closedByCancel};
    if (ctx_->StopRequested()) return {TOutcome::Cancelled, 0};

    if (!::WinHttpSetTimeouts(request.get(), 0, kConnectTimeoutMs, kSendTimeoutMs, kReceiveTimeoutMs))
      return NetworkError();
    DWORD redirects = kMaxRedirects;
    if (!::WinHttpSetOption(request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof(redirects)))
      return NetworkError();
    if (!::WinHttpAddRequestHeaders(request.get(), kAcceptHeader, DWORD(-1),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return NetworkError();
    // Redirects are followed inside these two calls; past the limit they fail.
    if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return NetworkError();
    if (!::WinHttpReceiveResponse(request.get(), nullptr)) return NetworkError();

    DWORD status = 0, size = sizeof(status);
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return NetworkError();
    if (status < 200 || status > 299) return {TOutcome::HttpStatus, status};

    const int64_t expected = ContentLength(request.get());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      expected_ = expected;
    }
    BodyReader body(request.get());
    DWORD lastPost = ::GetTickCount();
    int lastPercent = -1;
    for (;;) {
      // Each piece goes to the file as soon as it is read, which keeps the working set small.
      DWORD got = 0;
      if (!body.Next(got)) return NetworkError();
      std::lock_guard<std::mutex> lock(mutex_);
      // The worker has given up on this transfer and taken the file.
      if (!file_) return {TOutcome::Cancelled, 0};
      if (got > 0 && !WriteAll(file_.get(), body.data(), got)) return {TOutcome::Disk, ::GetLastError()};
      written_ += got;
      if (expected > 0 && (got == 0 || ::GetTickCount() - lastPost >= kProgressIntervalMs)) {
        const int percent = static_cast<int>(written_ * 100 / expected);
        // Posted under the lock: no progress can follow the end the worker posts after it.
        if (percent != lastPercent && progress_) ctx_->Post([progress = progress_, percent] { progress(percent); });
        lastPercent = percent;
        lastPost = ::GetTickCount();
      }
      if (got == 0) break;
      if (ctx_->StopRequested()) return {TOutcome::Cancelled, 0};
    }
    if (expected > 0 && written_ != expected) return {TOutcome::ShortBody, static_cast<DWORD>(written_)};
    return {};
  }

  const std::shared_ptr<win::TWorkerContext> ctx_;
  const std::wstring url_;
  const std::function<void(int)> progress_;
  // Guards everything below, which both threads touch.
  std::mutex mutex_;
  base::UniqueFile file_;  // empty once the worker has taken it back
  int64_t expected_ = 0;
  int64_t written_ = 0;
  bool done_ = false;
  TDownloadResult result_;
};

TDownloadResult Download(win::TWorkerContext& ctx, const std::wstring& url, const std::wstring& fileName,
                         const std::optional<std::string>& pin, const std::function<void(int)>& progress) {
  TDownloadResult r;
  {
    EnsureDirectory(ExtractFilePath(fileName));
    // No sharing: nobody reads a half-written package or writes into ours. DELETE lets a failed
    // transfer remove the file before the handle is closed, so no other process can catch it.
    base::UniqueFile file(::CreateFileW(fileName.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      // A stale file of that name must not pass for the package of this run.
      r.result = {TOutcome::Disk, ::GetLastError()};
      ::DeleteFileW(fileName.c_str());
      return r;
    }
    // A longer old file would otherwise keep its tail behind the new body.
    if (!::SetEndOfFile(file.get())) {
      r.result = {TOutcome::Disk, ::GetLastError()};
      DeleteOnClose(file.get());
    } else {
      r = std::make_shared<Transfer>(ctx, url, progress, std::move(file))->Run();
    }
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
    }
  }
  return r;
}

}  // namespace

TDownloadWorker::TDownloadWorker(std::wstring url, std::wstring file, std::optional<std::string> signerPin,
                                 TEvents events)
    : worker_([url = std::move(url), file = std::move(file), pin = std::move(signerPin),
               events = std::move(events)](win::TWorkerContext& ctx) {
        auto result = std::make_shared<TDownloadResult>(Download(ctx, url, file, pin, events.progress));
        if (events.ended) ctx.Post([ended = events.ended, result] { ended(*result); });
      }) {}
