#include "workers/Download.h"

#include <winhttp.h>

#include <cwchar>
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

// One transfer of url into file, reporting through ctx.
class Transfer {
 public:
  Transfer(win::TWorkerContext& ctx, const std::wstring& url, const std::function<void(int)>& progress)
      : ctx_(ctx), url_(url), progress_(progress) {}

  TDownloadResult Run(HANDLE file) {
    TDownloadResult r;
    r.result = Fetch(file, r);
    if (ctx_.StopRequested()) r.result = {TOutcome::Cancelled, 0};
    return r;
  }

 private:
  TWorkResult NetworkError() const {
    return ctx_.StopRequested() ? TWorkResult{TOutcome::Cancelled, 0} : TWorkResult{TOutcome::Network, ::GetLastError()};
  }

  TWorkResult Fetch(HANDLE file, TDownloadResult& r) {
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
    UniqueInternet request(::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), L"HTTP/1.1",
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return NetworkError();
    // Cancel closes the request, which ends a blocked call on it; the handle is then the
    // cancel's to close, not ours.
    bool closedByCancel = false;
    ctx_.SetInterrupt([h = request.get(), &closedByCancel] {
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
    } clear{ctx_, request, closedByCancel};
    if (ctx_.StopRequested()) return {TOutcome::Cancelled, 0};

    if (!::WinHttpSetTimeouts(request.get(), 0, kConnectTimeoutMs, kSendTimeoutMs, kReceiveTimeoutMs))
      return NetworkError();
    DWORD redirects = kMaxRedirects;
    if (!::WinHttpSetOption(request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                            sizeof(redirects)))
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

    r.expected = ContentLength(request.get());
    BodyReader body(request.get());
    DWORD lastPost = ::GetTickCount();
    int lastPercent = -1;
    for (;;) {
      // Each piece goes to the file as soon as it is read, which keeps the working set small.
      DWORD got = 0;
      if (!body.Next(got)) return NetworkError();
      if (got > 0 && !WriteAll(file, body.data(), got)) return {TOutcome::Disk, ::GetLastError()};
      r.received += got;
      if (r.expected > 0 && (got == 0 || ::GetTickCount() - lastPost >= kProgressIntervalMs)) {
        const int percent = static_cast<int>(r.received * 100 / r.expected);
        if (percent != lastPercent) Report(percent);
        lastPercent = percent;
        lastPost = ::GetTickCount();
      }
      if (got == 0) break;
      if (ctx_.StopRequested()) return {TOutcome::Cancelled, 0};
    }
    if (r.expected > 0 && r.received != r.expected) return {TOutcome::ShortBody, static_cast<DWORD>(r.received)};
    return {};
  }

  void Report(int percent) {
    if (progress_) ctx_.Post([progress = progress_, percent] { progress(percent); });
  }

  win::TWorkerContext& ctx_;
  const std::wstring& url_;
  const std::function<void(int)>& progress_;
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
    } else {
      r = Transfer(ctx, url, progress).Run(file.get());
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
