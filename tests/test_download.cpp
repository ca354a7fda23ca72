// The download worker against real HTTP on 127.0.0.1: the local package server
// (scripts/pkgserver.py, its port in ZARVI_TEST_PORT) for transfers, statuses, redirects and cut
// bodies; sockets of the test itself for what needs exact control: the request sent, a body
// without length, a refused port and a port that never answers.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "common/UCommFunc.h"
#include "workers/UDownload.h"

using namespace testsupport;

namespace {

// ---------------------------------------------------------------- running one download

struct Outcome {
  std::vector<int> progress;
  int ends = 0;
  void* sender = &ends;  // anything but null until the end callback says otherwise
  int64_t allCount = -1;
  DWORD endMs = 0;  // from the start to the end callback
};

// Runs one download to its end with the message loop pumping. The worker is freed only after
// its thread has ended: every callback is a blocking synchronised call, so none can follow.
Outcome Download(const std::wstring& url, const std::wstring& file, const std::function<void(int)>& onProgress = {},
                 DWORD timeoutMs = 60000) {
  Outcome o;
  const DWORD start = ::GetTickCount();
  auto* d = new TDownLoad(url, file);
  d->DownLoading = [&](int p) {
    o.progress.push_back(p);
    if (onProgress) onProgress(p);
  };
  d->DownLoadEnd = [&](void* s) {
    ++o.ends;
    o.sender = s;
    o.endMs = ::GetTickCount() - start;
  };
  const bool ended = PumpUntil([&] { return ::WaitForSingleObject(d->Handle(), 0) == WAIT_OBJECT_0; }, timeoutMs);
  EXPECT_TRUE(ended) << "download of " << Narrow(url) << " did not end";
  if (!ended) return o;  // leaked rather than freed under a running thread
  o.allCount = d->FAllCount;
  delete d;
  return o;
}

// The body of the server's /size/ and /cut/ answers: byte i is i % 251.
bool IsPattern(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) != i % 251) return false;
  return true;
}

void ExpectRising(const std::vector<int>& progress) {
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  for (int p : progress) EXPECT_TRUE(p >= 0 && p <= 100) << p;
}

// ---------------------------------------------------------------- the package server

class PkgServer : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t port[16] = {};
    if (::GetEnvironmentVariableW(L"ZARVI_TEST_PORT", port, 16) == 0 || !port[0])
      GTEST_SKIP() << "ZARVI_TEST_PORT is not set: no package server";
    base_ = L"http://127.0.0.1:" + Trim(port);
  }
  std::wstring Url(const std::wstring& path) const { return base_ + path; }
  TempDir dir_{L"dl"};

 private:
  std::wstring base_;
};

TEST_F(PkgServer, GoodTransferRaisesRisingPercentToHundredThenOneEnd) {
  const std::wstring file = dir_ / L"setup_new.exe";
  // Large enough for several blocks even on a fast line (a block is at most 4 MB).
  Outcome o = Download(Url(L"/size/40000000"), file);
  EXPECT_EQ(o.ends, 1);
  EXPECT_EQ(o.sender, nullptr);
  EXPECT_EQ(o.allCount, 40000000);
  ASSERT_GE(o.progress.size(), 2u) << "no progress while the bytes arrived";
  EXPECT_EQ(o.progress.back(), 100);
  ExpectRising(o.progress);
  const std::string body = ReadFileBytes(file);
  EXPECT_EQ(body.size(), 40000000u);
  EXPECT_TRUE(IsPattern(body));
}

TEST_F(PkgServer, LongerOldFileIsCutToTheNewLength) {
  const std::wstring file = dir_ / L"setup_new.exe";
  WriteFileText(file, std::string(2000000, 'x'));
  Outcome o = Download(Url(L"/size/100000"), file);
  EXPECT_EQ(o.ends, 1);
  const std::string body = ReadFileBytes(file);
  EXPECT_EQ(body.size(), 100000u);
  EXPECT_TRUE(IsPattern(body));
}

TEST_F(PkgServer, MissingFoldersAreCreated) {
  const std::wstring file = dir_ / L"新 文件夹\\子 目录\\setup_new.exe";
  Outcome o = Download(Url(L"/size/1000"), file);
  EXPECT_EQ(o.ends, 1);
  EXPECT_EQ(ReadFileBytes(file).size(), 1000u);
}

TEST_F(PkgServer, FifteenRedirectsAreFollowed) {
  const std::wstring file = dir_ / L"setup_new.exe";
  Outcome o = Download(Url(L"/redirect/15"), file);
  EXPECT_EQ(o.ends, 1);
  // The chain ends at the package, whichever variant the server serves.
  const std::string body = ReadFileBytes(file);
  EXPECT_GT(o.allCount, 0);
  EXPECT_EQ(static_cast<int64_t>(body.size()), o.allCount);
  EXPECT_EQ(body.substr(0, 2), "MZ");
  ASSERT_FALSE(o.progress.empty());
  EXPECT_EQ(o.progress.back(), 100);
}

// Every failure: one end, and no file left that could pass for the package, also when an old
// file of that name was there before.
struct FailureCase {
  const char* name;
  const wchar_t* path;
};
class PkgServerFailure : public PkgServer, public testing::WithParamInterface<FailureCase> {};

TEST_P(PkgServerFailure, EndsOnceAndLeavesNoFile) {
  const std::wstring file = dir_ / L"setup_new.exe";
  WriteFileText(file, "MZ an old package");
  Outcome o = Download(Url(GetParam().path), file);
  EXPECT_EQ(o.ends, 1);
  EXPECT_EQ(o.sender, nullptr);
  EXPECT_FALSE(Exists(file));
  ExpectRising(o.progress);
  if (!o.progress.empty()) {
    EXPECT_LT(o.progress.back(), 100);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Http, PkgServerFailure,
    testing::Values(FailureCase{"NotFound", L"/status/404"}, FailureCase{"ServerError", L"/status/500"},
                    FailureCase{"SixteenRedirects", L"/redirect/16"},
                    // Content-Length of 4 MB, then the connection closes after half of it.
                    FailureCase{"BodyCutShort", L"/cut/4000000"}),
    [](const testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

TEST_F(PkgServer, ProgressCallbackThatThrowsEndsTheTransferWithOneEnd) {
  const std::wstring file = dir_ / L"setup_new.exe";
  Outcome o = Download(Url(L"/size/40000000"), file, [](int) { throw std::runtime_error("progress handler"); });
  EXPECT_EQ(o.ends, 1);
  EXPECT_EQ(o.progress.size(), 1u) << "the transfer went on after the callback failed";
  EXPECT_FALSE(Exists(file));
}

TEST_F(PkgServer, TargetLockedByAnotherProcessEndsOnceWithoutTouchingIt) {
  const std::wstring file = dir_ / L"setup_new.exe";
  WriteFileText(file, "locked");
  {
    win::UniqueFile lock(::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock);
    Outcome o = Download(Url(L"/size/1000"), file);
    EXPECT_EQ(o.ends, 1);
    EXPECT_TRUE(o.progress.empty());
  }
  EXPECT_EQ(ReadFileBytes(file), "locked");
}

TEST_F(PkgServer, WithoutCallbacksTheWorkerCompletesAndFreesItself) {
  const std::wstring file = dir_ / L"setup_new.exe";
  auto* d = new TDownLoad(Url(L"/size/500000"), file);
  HANDLE thread = nullptr;
  ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), d->Handle(), ::GetCurrentProcess(), &thread, SYNCHRONIZE,
                                FALSE, 0));
  win::UniqueHandle owned(thread);
  d->FreeOnTerminate = true;
  d = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return ::WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }, 60000));
  const std::string body = ReadFileBytes(file);
  EXPECT_EQ(body.size(), 500000u);
  EXPECT_TRUE(IsPattern(body));
}

// ---------------------------------------------------------------- sockets of the test itself

// Winsock, loaded at run time: the test programs do not link ws2_32.
struct Winsock {
  decltype(&::WSAStartup) startup = nullptr;
  decltype(&::socket) socket = nullptr;
  decltype(&::bind) bind = nullptr;
  decltype(&::listen) listen = nullptr;
  decltype(&::getsockname) getsockname = nullptr;
  decltype(&::accept) accept = nullptr;
  decltype(&::connect) connect = nullptr;
  decltype(&::recv) recv = nullptr;
  decltype(&::send) send = nullptr;
  decltype(&::select) select = nullptr;
  decltype(&::ioctlsocket) ioctlsocket = nullptr;
  decltype(&::shutdown) shutdown = nullptr;
  decltype(&::closesocket) closesocket = nullptr;

  static const Winsock& Get() {
    static const Winsock ws = [] {
      Winsock w;
      HMODULE dll = ::LoadLibraryW(L"ws2_32.dll");
      auto get = [dll](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::GetProcAddress(dll, name));
      };
      get(w.startup, "WSAStartup");
      get(w.socket, "socket");
      get(w.bind, "bind");
      get(w.listen, "listen");
      get(w.getsockname, "getsockname");
      get(w.accept, "accept");
      get(w.connect, "connect");
      get(w.recv, "recv");
      get(w.send, "send");
      get(w.select, "select");
      get(w.ioctlsocket, "ioctlsocket");
      get(w.shutdown, "shutdown");
      get(w.closesocket, "closesocket");
      WSADATA data;
      if (w.startup) w.startup(MAKEWORD(2, 2), &data);
      return w;
    }();
    return ws;
  }
};

class Socket {
 public:
  Socket() : s_(Winsock::Get().socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
  explicit Socket(SOCKET s) : s_(s) {}
  Socket(Socket&& o) noexcept : s_(std::exchange(o.s_, INVALID_SOCKET)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (s_ != INVALID_SOCKET) Winsock::Get().closesocket(s_);
  }
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = 0x0100007F;  // 127.0.0.1, bytes in network order
  a.sin_port = static_cast<unsigned short>((port >> 8) | (port << 8));
  return a;
}

// A socket bound to a free port of 127.0.0.1; listening only when asked to.
struct BoundPort {
  Socket sock;
  unsigned short port = 0;
  explicit BoundPort(int backlog = -1) {
    const Winsock& ws = Winsock::Get();
    sockaddr_in a = Loopback(0);
    ws.bind(sock.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a));
    int len = sizeof(a);
    ws.getsockname(sock.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = static_cast<unsigned short>((a.sin_port >> 8) | (a.sin_port << 8));
    if (backlog >= 0) ws.listen(sock.get(), backlog);
  }
  std::wstring Url(const std::wstring& path) const { return L"http://127.0.0.1:" + std::to_wstring(port) + path; }
};

// Answers one request on its own thread with a fixed response, sent in `pieces` parts `gapMs`
// apart, then closes the connection; keeps the request it received.
class OneShotServer {
 public:
  explicit OneShotServer(std::string response, int pieces = 1, DWORD gapMs = 0)
      : listener_(4), response_(std::move(response)), pieces_(pieces), gapMs_(gapMs) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneShotServer() {
    if (thread_.joinable()) thread_.join();
  }
  std::wstring Url(const std::wstring& path) const { return listener_.Url(path); }
  // The request as received; call after the download has ended.
  std::string Request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void Serve() {
    const Winsock& ws = Winsock::Get();
    fd_set set;
    FD_ZERO(&set);
    FD_SET(listener_.sock.get(), &set);
    timeval wait{30, 0};
    if (ws.select(0, &set, nullptr, nullptr, &wait) != 1) return;
    Socket c(ws.accept(listener_.sock.get(), nullptr, nullptr));
    char buf[4096];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      int n = ws.recv(c.get(), buf, sizeof(buf), 0);
      if (n <= 0) return;
      request_.append(buf, n);
    }
    const size_t piece = (response_.size() + pieces_ - 1) / pieces_;
    for (size_t at = 0; at < response_.size();) {
      if (at > 0 && at % piece == 0) ::Sleep(gapMs_);
      const size_t end = std::min(response_.size(), (at / piece + 1) * piece);
      int n = ws.send(c.get(), response_.data() + at, static_cast<int>(std::min<size_t>(65536, end - at)), 0);
      if (n <= 0) return;
      at += n;
    }
    ws.shutdown(c.get(), SD_BOTH);
  }

  BoundPort listener_;
  std::string response_;
  int pieces_;
  DWORD gapMs_;
  std::string request_;
  std::thread thread_;
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

std::vector<std::string> HeaderLines(const std::string& request) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = request.find("\r\n", at)) != std::string::npos && end > at; at = end + 2)
    lines.push_back(request.substr(at, end - at));
  return lines;
}

TEST(DownloadRequest, SendsTheFixedHeadersAndTakesABodyWithoutLength) {
  TempDir dir(L"dl-raw");
  const std::string body = Pattern(300000);
  // No Content-Length: the body ends when the connection closes, and no percentage exists.
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + body);
  const std::wstring file = dir / L"pkg.exe";
  Outcome o = Download(server.Url(L"/down/setup_new.exe?a=1&b=2"), file);
  EXPECT_EQ(o.ends, 1);
  EXPECT_EQ(o.allCount, 0);
  EXPECT_TRUE(o.progress.empty());
  EXPECT_EQ(ReadFileBytes(file), body);

  const std::vector<std::string> lines = HeaderLines(server.Request());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "GET /down/setup_new.exe?a=1&b=2 HTTP/1.1");
  auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
  auto named = [&](const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(count("User-Agent: Mozilla/3.0 (compatible; Indy Library)"), 1);
  EXPECT_EQ(count("Accept: text/html, */*"), 1);
  EXPECT_EQ(named("Accept:"), 1);
  EXPECT_EQ(named("Proxy"), 0);
}

TEST(DownloadRequest, SlowLineReportsProgressWhileBytesArrive) {
  TempDir dir(L"dl-slow");
  const std::string body = Pattern(200000);
  // About 2 seconds for 200 KB: far below one full block.
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\nConnection: close\r\n\r\n" + body, 10, 200);
  const std::wstring file = dir / L"pkg.exe";
  Outcome o = Download(server.Url(L"/down/setup_new.exe"), file);
  EXPECT_EQ(o.ends, 1);
  EXPECT_GE(o.progress.size(), 5u);
  ExpectRising(o.progress);
  ASSERT_FALSE(o.progress.empty());
  EXPECT_EQ(o.progress.back(), 100);
  EXPECT_EQ(ReadFileBytes(file), body);
}

TEST(DownloadRequest, RefusedPortEndsOnceAtOnce) {
  TempDir dir(L"dl-refused");
  BoundPort closed;  // bound, never listening: connections are refused
  const std::wstring file = dir / L"pkg.exe";
  WriteFileText(file, "MZ old");
  Outcome o = Download(closed.Url(L"/down/setup_new.exe"), file);
  EXPECT_EQ(o.ends, 1);
  EXPECT_LT(o.endMs, 2500u);
  EXPECT_TRUE(o.progress.empty());
  EXPECT_FALSE(Exists(file));
}

TEST(DownloadRequest, PortThatNeverAcceptsTimesOutAfterThreeSeconds) {
  const Winsock& ws = Winsock::Get();
  BoundPort full(0);
  // Fill the accept queue of a listener that never accepts: from then on the system drops new
  // connection attempts unanswered, as an unreachable host would.
  std::vector<Socket> fillers;
  bool dropping = false;
  for (int i = 0; i < 16 && !dropping; ++i) {
    Socket s;
    u_long nonBlocking = 1;
    ws.ioctlsocket(s.get(), FIONBIO, &nonBlocking);
    sockaddr_in a = Loopback(full.port);
    ws.connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a));
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s.get(), &set);
    timeval wait{0, 500000};
    dropping = ws.select(0, nullptr, &set, nullptr, &wait) == 0;
    fillers.push_back(std::move(s));
  }
  ASSERT_TRUE(dropping) << "could not make a loopback port that drops connection attempts";

  TempDir dir(L"dl-timeout");
  const std::wstring file = dir / L"pkg.exe";
  Outcome o = Download(full.Url(L"/down/setup_new.exe"), file);
  EXPECT_EQ(o.ends, 1);
  EXPECT_GE(o.endMs, 2700u);
  EXPECT_LT(o.endMs, 8000u);
  EXPECT_TRUE(o.progress.empty());
  EXPECT_FALSE(Exists(file));
}

// Wine takes http_proxy from the environment as the default proxy; the worker must not. The
// variable counts only from a process's start, so a good transfer runs again in a child
// process started with a proxy that refuses every connection.
TEST_F(PkgServer, ProxyFromTheEnvironmentIsNotUsed) {
  BoundPort deadProxy;
  const std::wstring proxy = L"http://127.0.0.1:" + std::to_wstring(deadProxy.port);
  ::SetEnvironmentVariableW(L"http_proxy", proxy.c_str());
  const DWORD code = RunAndWait(
      QuoteArg(ProgramPath()) + L" --gtest_filter=PkgServer.GoodTransferRaisesRisingPercentToHundredThenOneEnd", SW_HIDE);
  ::SetEnvironmentVariableW(L"http_proxy", nullptr);
  EXPECT_EQ(code, 0u) << "the transfer failed behind a proxy from the environment";
}

}  // namespace
