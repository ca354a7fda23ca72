// The download worker against real HTTP on 127.0.0.1: the local package server
// (scripts/pkgserver.py, its port in ZARVI_TEST_PORT) for transfers, statuses, redirects, cut
// bodies and the signed packages; sockets of the test itself for what needs exact control: the
// request sent, a body without length, a slow or silent server, a refused port and a port that
// never answers.
#include <winsock2.h>

#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "common/Paths.h"
#include "common/Processes.h"
#include "win/App.h"
#include "workers/Download.h"

using namespace testsupport;

namespace {

// ---------------------------------------------------------------- running one download

// What the owner of one download saw, in the order the callbacks came.
struct Outcome {
  std::vector<int> progress;
  int ends = 0;
  int progressAfterEnd = 0;
  TWorkResult result{TOutcome::Ok, 0xDEADBEEF};
  int64_t expected = -1;
  int64_t received = -1;
  base::UniqueFile package;
  DWORD endMs = 0;  // from the start to the end callback
};

// One download with its owner: the callbacks fill o while the message loop is pumped.
class DownloadRun {
 public:
  DownloadRun(const std::wstring& url, const std::wstring& file, std::optional<std::string> pin = std::nullopt,
              std::function<void(int)> onProgress = {})
      : start_(::GetTickCount()) {
    TDownloadWorker::TEvents events;
    events.progress = [this, onProgress](int p) {
      o.progress.push_back(p);
      if (o.ends > 0) ++o.progressAfterEnd;
      if (onProgress) onProgress(p);
    };
    events.ended = [this](TDownloadResult& r) {
      ++o.ends;
      o.result = r.result;
      o.expected = r.expected;
      o.received = r.received;
      o.package = std::move(r.package);
      o.endMs = ::GetTickCount() - start_;
    };
    worker_ = std::make_unique<TDownloadWorker>(url, file, std::move(pin), std::move(events));
  }
  DownloadRun(const DownloadRun&) = delete;
  DownloadRun& operator=(const DownloadRun&) = delete;

  // Pumps until the end has come and the worker's thread has returned; then every call it
  // posted is in the queue, and one more round delivers any that would follow the end.
  bool Finish(DWORD ms = 60000) {
    const bool done = PumpUntil([&] { return o.ends > 0 && !worker_->Running(); }, ms);
    DrainPostedCalls();
    return done;
  }
  TDownloadWorker& worker() { return *worker_; }
  // Destroys the worker as an owner that lets go does; o stays to be looked at.
  void LetGo() { worker_.reset(); }
  DWORD Elapsed() const { return ::GetTickCount() - start_; }

  Outcome o;

 private:
  DWORD start_;
  std::unique_ptr<TDownloadWorker> worker_;  // destroyed before o, which its callbacks fill
};

// Runs one download to its end.
Outcome Download(const std::wstring& url, const std::wstring& file, std::optional<std::string> pin = std::nullopt,
                 std::function<void(int)> onProgress = {}) {
  DownloadRun run(url, file, std::move(pin), std::move(onProgress));
  EXPECT_TRUE(run.Finish()) << "download of " << Narrow(url) << " did not end";
  return std::move(run.o);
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
    if (!ServerPort()) GTEST_SKIP() << "ZARVI_TEST_PORT is not set: no package server";
    base_ = L"http://127.0.0.1:" + std::to_wstring(ServerPort());
  }
  std::wstring Url(const std::wstring& path) const { return base_ + path; }
  TempDir dir_{L"dl"};

 private:
  std::wstring base_;
};

TEST_F(PkgServer, GoodTransferRaisesRisingPercentToHundredThenOneEnd) {
  const std::wstring file = dir_ / L"setup_new.exe";
  // Large enough for many reads even on a fast line (a read is at most 1 MB).
  Outcome o = Download(Url(L"/size/40000000"), file);
  EXPECT_EQ(o.ends, 1);
  EXPECT_EQ(o.result.outcome, TOutcome::Ok) << Narrow(Describe(o.result));
  EXPECT_EQ(o.expected, 40000000);
  EXPECT_EQ(o.received, 40000000);
  EXPECT_FALSE(o.package) << "a handle held without a signer pin";
  // Reports come at most ten times a second and a fast line is done sooner: how many come in
  // between is checked on the slow line below.
  ASSERT_FALSE(o.progress.empty());
  EXPECT_EQ(o.progress.back(), 100);
  EXPECT_EQ(o.progressAfterEnd, 0);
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
  EXPECT_TRUE(o.result.Ok()) << Narrow(Describe(o.result));
  const std::string body = ReadFileBytes(file);
  EXPECT_EQ(body.size(), 100000u);
  EXPECT_TRUE(IsPattern(body));
}

TEST_F(PkgServer, MissingFoldersAreCreated) {
  const std::wstring file = dir_ / L"新 文件夹\\子 目录\\setup_new.exe";
  Outcome o = Download(Url(L"/size/1000"), file);
  EXPECT_EQ(o.ends, 1);
  EXPECT_TRUE(o.result.Ok()) << Narrow(Describe(o.result));
  EXPECT_EQ(ReadFileBytes(file).size(), 1000u);
}

TEST_F(PkgServer, FifteenRedirectsAreFollowed) {
  const std::wstring file = dir_ / L"setup_new.exe";
  Outcome o = Download(Url(L"/redirect/15"), file);
  EXPECT_EQ(o.ends, 1);
  EXPECT_TRUE(o.result.Ok()) << Narrow(Describe(o.result));
  // The chain ends at the package, whichever variant the server serves.
  const std::string body = ReadFileBytes(file);
  EXPECT_GT(o.expected, 0);
  EXPECT_EQ(o.received, o.expected);
  EXPECT_EQ(static_cast<int64_t>(body.size()), o.expected);
  EXPECT_EQ(body.substr(0, 2), "MZ");
  ASSERT_FALSE(o.progress.empty());
  EXPECT_EQ(o.progress.back(), 100);
}

// Every failure: one end with its cause, and no file left that could pass for the package,
// also when an old file of that name was there before.
struct FailureCase {
  const char* name;
  const wchar_t* path;
  TOutcome outcome;
  DWORD detail;
  const wchar_t* described;
};
class PkgServerFailure : public PkgServer, public testing::WithParamInterface<FailureCase> {};

TEST_P(PkgServerFailure, EndsOnceWithItsCauseAndLeavesNoFile) {
  const FailureCase& c = GetParam();
  const std::wstring file = dir_ / L"setup_new.exe";
  WriteFileText(file, "MZ an old package");
  Outcome o = Download(Url(c.path), file);
  EXPECT_EQ(o.ends, 1);
  EXPECT_EQ(o.result.outcome, c.outcome) << Narrow(Describe(o.result));
  EXPECT_EQ(o.result.detail, c.detail);
  EXPECT_EQ(Describe(o.result), c.described);
  EXPECT_FALSE(o.package);
  EXPECT_FALSE(Exists(file));
  ExpectRising(o.progress);
  if (!o.progress.empty()) {
    EXPECT_LT(o.progress.back(), 100);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Http, PkgServerFailure,
    testing::Values(FailureCase{"NotFound", L"/status/404", TOutcome::HttpStatus, 404, L"http status 404"},
                    FailureCase{"ServerError", L"/status/500", TOutcome::HttpStatus, 500, L"http status 500"},
                    FailureCase{"SixteenRedirects", L"/redirect/16", TOutcome::Network, ERROR_WINHTTP_REDIRECT_FAILED,
                                L"network error 12156"},
                    // Content-Length of 4 MB, then the connection closes after half of it.
                    FailureCase{"BodyCutShort", L"/cut/4000000", TOutcome::ShortBody, 2000000,
                                L"short body after 2000000 bytes"}),
    [](const testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

TEST_F(PkgServer, ProgressHandlerThatThrowsDoesNotDisturbTheTransfer) {
  int caught = 0;
  win::Application().OnException = [&] { ++caught; };
  const std::wstring file = dir_ / L"setup_new.exe";
  Outcome o = Download(Url(L"/size/40000000"), file, std::nullopt, [](int) { throw std::runtime_error("progress"); });
  win::Application().OnException = nullptr;
  EXPECT_EQ(o.ends, 1);
  EXPECT_TRUE(o.result.Ok()) << Narrow(Describe(o.result));
  EXPECT_GE(caught, 1);
  EXPECT_EQ(caught, static_cast<int>(o.progress.size())) << "an exception escaped the GUI thread's hook";
  EXPECT_EQ(ReadFileBytes(file).size(), 40000000u);
}

TEST_F(PkgServer, TargetLockedByAnotherProcessEndsOnceWithoutTouchingIt) {
  const std::wstring file = dir_ / L"setup_new.exe";
  WriteFileText(file, "locked");
  {
    base::UniqueFile lock(::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock);
    Outcome o = Download(Url(L"/size/1000"), file);
    EXPECT_EQ(o.ends, 1);
    EXPECT_EQ(o.result.outcome, TOutcome::Disk) << Narrow(Describe(o.result));
    EXPECT_EQ(o.result.detail, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(o.received, 0);
    EXPECT_TRUE(o.progress.empty());
  }
  EXPECT_EQ(ReadFileBytes(file), "locked");
}

TEST_F(PkgServer, WithoutCallbacksTheTransferStillCompletes) {
  const std::wstring file = dir_ / L"setup_new.exe";
  TDownloadWorker worker(Url(L"/size/500000"), file, std::nullopt, {});
  ASSERT_TRUE(worker.Wait(60000));
  const std::string body = ReadFileBytes(file);
  EXPECT_EQ(body.size(), 500000u);
  EXPECT_TRUE(IsPattern(body));
}

TEST_F(PkgServer, OwnerThatLetGoHearsNothingQueuedForIt) {
  const std::wstring file = dir_ / L"setup_new.exe";
  DownloadRun run(Url(L"/size/300000"), file);
  // Nothing pumps meanwhile: whatever the worker posted waits in the queue.
  ASSERT_TRUE(run.worker().Wait(60000));
  run.LetGo();
  DrainPostedCalls();
  EXPECT_EQ(run.o.ends, 0) << "the end reached an owner that had let go";
  EXPECT_TRUE(run.o.progress.empty());
  EXPECT_EQ(ReadFileBytes(file).size(), 300000u) << "the transfer itself did not complete";
}

// ---------------------------------------------------------------- the signed package

// The server's package variants downloaded with the signer pin: only an intact package of our
// signer ends Ok, and it comes held so that it cannot be swapped before it runs.
struct PackageCase {
  const char* mode;
  TOutcome outcome;
};
class SignedPackage : public PkgServer, public testing::WithParamInterface<PackageCase> {
 protected:
  void SetUp() override {
    PkgServer::SetUp();
    if (IsSkipped()) return;
    pin_ = SignerPin();
    if (pin_.empty()) GTEST_SKIP() << "no signer pin (ZARVI_TEST_SIGNER_SHA256 or a build with ZARVI_SIGNER_CERT)";
    for (const wchar_t* n : {L"setup_new.exe", L"setup_unsigned.exe", L"setup_altered.exe", L"setup_foreign.exe"})
      if (!Exists(StandInPackage(n))) GTEST_SKIP() << "stand-in packages not built: " << Narrow(StandInPackage(n));
  }
  void TearDown() override { SetServerMode(L"good"); }
  std::string pin_;
};

TEST_P(SignedPackage, OnlyOurIntactPackageEndsOkAndComesHeld) {
  const PackageCase& c = GetParam();
  ASSERT_TRUE(SetServerMode(std::wstring(c.mode, c.mode + strlen(c.mode))));
  const std::wstring file = dir_ / L"下载\\setup_new.exe";
  Outcome o = Download(Url(L"/down/setup_new.exe"), file, pin_);
  EXPECT_EQ(o.ends, 1);
  EXPECT_EQ(o.result.outcome, c.outcome) << Narrow(Describe(o.result));
  if (c.outcome != TOutcome::Ok) {
    EXPECT_FALSE(o.package);
    EXPECT_FALSE(Exists(file));
    return;
  }
  ASSERT_TRUE(o.package);
  EXPECT_EQ(ReadFileBytes(file), ReadFileBytes(StandInPackage(L"setup_new.exe")));
  char head[2] = {};
  DWORD got = 0;
  EXPECT_TRUE(::ReadFile(o.package.get(), head, 2, &got, nullptr));
  EXPECT_EQ(std::string(head, got), "MZ");
  EXPECT_FALSE(::DeleteFileW(file.c_str())) << "the verified package was not held";
  o.package.reset();
  EXPECT_TRUE(::DeleteFileW(file.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Modes, SignedPackage,
                         testing::Values(PackageCase{"good", TOutcome::Ok},
                                         PackageCase{"unsigned", TOutcome::RefusedSignature},
                                         PackageCase{"foreign", TOutcome::RefusedSignature},
                                         PackageCase{"altered", TOutcome::RefusedSignature},
                                         // A broken transfer is no signature question.
                                         PackageCase{"cut", TOutcome::ShortBody}),
                         [](const testing::TestParamInfo<PackageCase>& i) { return std::string(i.param.mode); });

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

// Answers one request on its own thread with a fixed response, after delayMs of silence and in
// `pieces` parts `gapMs` apart, then closes the connection; keeps the request it received.
// Destroying it cuts every wait short.
class OneShotServer {
 public:
  explicit OneShotServer(std::string response, int pieces = 1, DWORD gapMs = 0, DWORD delayMs = 0)
      : listener_(4),
        response_(std::move(response)),
        pieces_(pieces),
        gapMs_(gapMs),
        delayMs_(delayMs),
        stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneShotServer() {
    ::SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
  }
  std::wstring Url(const std::wstring& path) const { return listener_.Url(path); }
  bool RequestReceived() const { return received_.load(); }
  // The request as received; call after the download has ended.
  std::string Request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  // Waits ms unless the server is being destroyed; false then.
  bool Pause(DWORD ms) { return ::WaitForSingleObject(stop_.get(), ms) == WAIT_TIMEOUT; }

  void Serve() {
    const Winsock& ws = Winsock::Get();
    bool ready = false;
    for (int i = 0; i < 60 && !ready && Pause(0); ++i) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(listener_.sock.get(), &set);
      timeval wait{0, 500000};
      ready = ws.select(0, &set, nullptr, nullptr, &wait) == 1;
    }
    if (!ready) return;
    Socket c(ws.accept(listener_.sock.get(), nullptr, nullptr));
    char buf[4096];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      int n = ws.recv(c.get(), buf, sizeof(buf), 0);
      if (n <= 0) return;
      request_.append(buf, n);
    }
    received_ = true;
    if (delayMs_ > 0 && !Pause(delayMs_)) return;
    const size_t piece = (response_.size() + pieces_ - 1) / pieces_;
    for (size_t at = 0; at < response_.size();) {
      if (at > 0 && at % piece == 0 && !Pause(gapMs_)) return;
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
  DWORD delayMs_;
  base::UniqueHandle stop_;
  std::atomic<bool> received_{false};
  std::string request_;
  std::thread thread_;
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

std::string OkHeader(size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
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
  EXPECT_TRUE(o.result.Ok()) << Narrow(Describe(o.result));
  EXPECT_EQ(o.expected, 0);
  EXPECT_EQ(o.received, 300000);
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
  // About 2 seconds for 200 KB: far below one full read.
  OneShotServer server(OkHeader(body.size()) + body, 10, 200);
  const std::wstring file = dir / L"pkg.exe";
  Outcome o = Download(server.Url(L"/down/setup_new.exe"), file);
  EXPECT_EQ(o.ends, 1);
  EXPECT_TRUE(o.result.Ok()) << Narrow(Describe(o.result));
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
  EXPECT_EQ(o.result.outcome, TOutcome::Network) << Narrow(Describe(o.result));
  EXPECT_EQ(o.result.detail, static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT));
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
  WriteFileText(file, "MZ old");
  Outcome o = Download(full.Url(L"/down/setup_new.exe"), file);
  EXPECT_EQ(o.ends, 1);
  EXPECT_EQ(o.result.outcome, TOutcome::Network) << Narrow(Describe(o.result));
  EXPECT_EQ(o.result.detail, static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT));
  EXPECT_GE(o.endMs, 2700u);
  EXPECT_LT(o.endMs, 8000u);
  EXPECT_TRUE(o.progress.empty());
  EXPECT_FALSE(Exists(file));
}

// Size of a file that another handle may hold open without sharing; 0 when there is none.
int64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A cancel while a call of the transfer is blocked on the server: the end must come well before
// the server would have ended the wait, and leave nothing of the partial file.
TEST(DownloadCancel, DuringASlowBodyEndsPromptlyAndDeletesThePartialFile) {
  TempDir dir(L"dl-cancel");
  const std::string body = Pattern(1000000);
  // Four pieces 3 s apart: 9 s for the whole body; once the first piece is read, the next read
  // blocks for seconds.
  OneShotServer server(OkHeader(body.size()) + body, 4, 3000);
  const std::wstring file = dir / L"pkg.exe";
  DownloadRun run(server.Url(L"/down/setup_new.exe"), file);
  ASSERT_TRUE(PumpUntil([&] { return FileSize(file) > 0; }, 30000)) << "no bytes arrived";
  ASSERT_EQ(run.o.ends, 0);
  const DWORD cancelAt = run.Elapsed();
  run.worker().Cancel();
  ASSERT_TRUE(run.Finish(30000));
  EXPECT_EQ(run.o.ends, 1);
  EXPECT_EQ(run.o.result.outcome, TOutcome::Cancelled) << Narrow(Describe(run.o.result));
  EXPECT_LT(run.o.endMs - cancelAt, 1500u) << "the cancel waited for the server";
  EXPECT_GT(run.o.received, 0);
  EXPECT_LT(run.o.received, 1000000);
  EXPECT_EQ(run.o.progressAfterEnd, 0);
  EXPECT_FALSE(Exists(file));
}

TEST(DownloadCancel, WhileTheServerIsSilentEndsPromptly) {
  TempDir dir(L"dl-cancel-silent");
  // The request is read, then nothing comes for 10 s.
  OneShotServer server(OkHeader(1000) + Pattern(1000), 1, 0, 10000);
  const std::wstring file = dir / L"pkg.exe";
  WriteFileText(file, "MZ old");
  DownloadRun run(server.Url(L"/down/setup_new.exe"), file);
  ASSERT_TRUE(PumpUntil([&] { return server.RequestReceived(); }, 30000)) << "no request came";
  const DWORD cancelAt = run.Elapsed();
  run.worker().Cancel();
  ASSERT_TRUE(run.Finish(30000));
  EXPECT_EQ(run.o.ends, 1);
  EXPECT_EQ(run.o.result.outcome, TOutcome::Cancelled) << Narrow(Describe(run.o.result));
  EXPECT_LT(run.o.endMs - cancelAt, 1500u) << "the cancel waited for the server";
  EXPECT_TRUE(run.o.progress.empty());
  EXPECT_FALSE(Exists(file));
}

// Wine takes http_proxy from the environment as the default proxy; the worker must not. The
// variable counts only from a process's start, so a good transfer runs again in a child
// process started with a proxy that refuses every connection.
TEST_F(PkgServer, ProxyFromTheEnvironmentIsNotUsed) {
  BoundPort deadProxy;
  const std::wstring proxy = L"http://127.0.0.1:" + std::to_wstring(deadProxy.port);
  ::SetEnvironmentVariableW(L"http_proxy", proxy.c_str());
  base::UniqueHandle child(testsupport::StartProcess(
      QuoteArg(ProgramPath()) + L" --gtest_filter=PkgServer.GoodTransferRaisesRisingPercentToHundredThenOneEnd"));
  ::SetEnvironmentVariableW(L"http_proxy", nullptr);
  ASSERT_TRUE(child) << "the child did not start";
  ASSERT_EQ(::WaitForSingleObject(child.get(), 120000), WAIT_OBJECT_0) << "the child did not end";
  DWORD code = 1;
  ::GetExitCodeProcess(child.get(), &code);
  EXPECT_EQ(code, 0u) << "the transfer failed behind a proxy from the environment";
}

}  // namespace
