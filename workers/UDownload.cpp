#include "workers/UDownload.h"

#include <objbase.h>
#include <winhttp.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "common/UCommFunc.h"

namespace {

constexpr wchar_t kUserAgent[] = L"Mozilla/3.0 (compatible; Indy Library)";
constexpr wchar_t kAcceptHeader[] = L"Accept: text/html, */*";
constexpr int kConnectTimeoutMs = 3000;
// WinHTTP's own defaults, restated because WinHttpSetTimeouts sets all four at once.
constexpr int kSendTimeoutMs = 30000;
constexpr int kReceiveTimeoutMs = 30000;
constexpr DWORD kMaxRedirects = 15;

struct WinHttpCloseFn {
  void operator()(HINTERNET h) const { ::WinHttpCloseHandle(h); }
};
using UniqueInternet = win::UniqueAny<HINTERNET, nullptr, WinHttpCloseFn>;

// COM for the worker thread, released on the same thread.
class ComScope {
 public:
  ComScope() : hr_(::CoInitialize(nullptr)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }

 private:
  HRESULT hr_;
};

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

// Progress is raised once per block: what arrived within kMaxBlockMs, at most kBlockSize. A
// synchronised call costs about 0.3 ms under Wine, so on a fast line large blocks keep it near
// 1 % of the transfer time, and on a slow line progress still moves about ten times a second.
constexpr int64_t kBlockSize = 4 * 1024 * 1024;
constexpr DWORD kMaxBlockMs = 100;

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

}  // namespace

// ---------------------------------------------------------------- TDownLoad

TDownLoad::TDownLoad(const std::wstring& pUrl, const std::wstring& pFileName) : FUrl(pUrl), FFileName(pFileName) {
  Start();
}

void TDownLoad::Execute() {
  ComScope com;
  if (Terminated()) return;
  bool ok = false;
  try {
    EnsureDirectory(ExtractFilePath(FFileName));
    // No sharing: nobody reads a half-written package or writes into ours. DELETE lets a failed
    // transfer remove the file before the handle is closed, so no other process can catch it.
    win::UniqueFile file(::CreateFileW(FFileName.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
      try {
        // A longer old file would otherwise keep its tail behind the new body.
        ok = ::SetEndOfFile(file.get()) && Transfer(file.get());
      } catch (...) {
        ok = false;  // a progress callback threw on the GUI thread
      }
      if (!ok) DeleteOnClose(file.get());
    }
  } catch (...) {
    ok = false;
  }
  // Also when the file could not be opened: a stale file of that name must not pass for the
  // package of this run.
  if (!ok) ::DeleteFileW(FFileName.c_str());
  try {
    Synchronize([this] {
      if (DownLoadEnd) DownLoadEnd(nullptr);
    });
  } catch (...) {
    // The end callback's own failure is not reported a second time.
  }
  Terminate();
}

bool TDownLoad::Transfer(HANDLE file) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (!::WinHttpCrackUrl(FUrl.c_str(), static_cast<DWORD>(FUrl.size()), 0, &parts)) return false;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  // Path and query follow each other in the URL.
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength + parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  // Without this access type Wine takes the host's http_proxy as the default proxy.
  UniqueInternet session(
      ::WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return false;
  UniqueInternet connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return false;
  UniqueInternet request(::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), L"HTTP/1.1",
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return false;
  if (!::WinHttpSetTimeouts(request.get(), 0, kConnectTimeoutMs, kSendTimeoutMs, kReceiveTimeoutMs)) return false;
  DWORD redirects = kMaxRedirects;
  if (!::WinHttpSetOption(request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof(redirects)))
    return false;
  if (!::WinHttpAddRequestHeaders(request.get(), kAcceptHeader, DWORD(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return false;
  // Redirects are followed inside these two calls; past the limit they fail.
  if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return false;
  if (!::WinHttpReceiveResponse(request.get(), nullptr)) return false;

  DWORD status = 0, size = sizeof(status);
  if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return false;
  if (status < 200 || status > 299) return false;

  HttpWorkBegin(ContentLength(request.get()));
  BodyReader body(request.get());
  int64_t total = 0, inBlock = 0;
  DWORD blockStart = ::GetTickCount();
  for (;;) {
    // Each piece goes to the file as soon as it is read: the buffer is one piece (at most 1 MB),
    // not a whole block (4 MB), which keeps the working set small at the same transfer rate.
    DWORD got = 0;
    if (!body.Next(got)) return false;
    if (got > 0 && !WriteAll(file, body.data(), got)) return false;
    total += got;
    inBlock += got;
    if (inBlock > 0 && (got == 0 || inBlock >= kBlockSize || ::GetTickCount() - blockStart >= kMaxBlockMs)) {
      HttpWork(total);
      inBlock = 0;
      blockStart = ::GetTickCount();
    }
    if (got == 0) break;
  }
  return FAllCount == 0 || total == FAllCount;
}

void TDownLoad::HttpWorkBegin(int64_t count) { FAllCount = count; }

void TDownLoad::HttpWork(int64_t bytesSoFar) {
  if (FAllCount <= 0) return;  // no expected length, no percentage
  FValue = static_cast<int>(bytesSoFar * 100 / FAllCount);
  Synchronize([this] {
    if (DownLoading) DownLoading(FValue);
  });
}

// ---------------------------------------------------------------- TInstallWait

TInstallWait::TInstallWait(const std::wstring& pFileName, win::UniqueFile holdOpen)
    : FFileName(pFileName), holdOpen_(std::move(holdOpen)) {
  Start();
}

void TInstallWait::Execute() {
  ComScope com;
  if (!Terminated()) {
    // The hold ends once the process exists: its image is mapped by then and cannot be written.
    RunAndWaitNotify(FFileName, SW_HIDE, [this] { holdOpen_.reset(); });
    try {
      Synchronize([this] {
        if (ExecuteEnd) ExecuteEnd(nullptr);
      });
    } catch (...) {
      // The callback's own failure ends here.
    }
    Terminate();
  }
  holdOpen_.reset();
}
