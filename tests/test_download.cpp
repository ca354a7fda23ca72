// The download worker against real HTTP on 127.0.0.1: the local package server
// (scripts/pkgserver.py, its port in ZARVI_TEST_PORT) for transfers, statuses, redirects, cut
// bodies, the signed packages, its fault modes (silence, a stop or a cut half-way, a range
// answered whole, Retry-After, a rogue certificate) and TLS with the test CA that the test prefix
// trusts; sockets of the test itself for what needs exact control: the requests sent, a body
// without length, a slow or silent server, answers to a range, a refused port and a port that
// never answers. The stall time-out and the back-off are shortened for the whole program.
#include <winsock2.h>

#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "common/Log.h"
#include "common/Paths.h"
#include "common/Processes.h"
#include "win/App.h"
#include "workers/Download.h"
#include "workers/Proxy.h"
#include "workers/Verify.h"

using namespace testsupport;

namespace {

// ---------------------------------------------------------------- timing

// Every download of this program stalls after 2 s of silence and backs off 20 ms, then 40 ms.
constexpr TDownloadTiming kTestTiming{2000, 20};

class ShortTiming : public testing::Environment {
 public:
  void SetUp() override { SetDownloadTimingForTesting(kTestTiming); }
};
testing::Environment* const shortTiming = testing::AddGlobalTestEnvironment(new ShortTiming);

// Other timing for as long as the object lives.
class ScopedTiming {
 public:
  explicit ScopedTiming(const TDownloadTiming& t) : previous_(SetDownloadTimingForTesting(t)) {}
  ~ScopedTiming() { SetDownloadTimingForTesting(previous_); }

 private:
  TDownloadTiming previous_;
};

// ---------------------------------------------------------------- running one download

// What the owner of one download saw, in the order the callbacks came.
struct Outcome {
  std::vector<int> progress;
  int ends = 0;
  int progressAfterEnd = 0;
  TWorkResult result{TOutcome::Ok, 0xDEADBEEF};
  int64_t expected = -1;
  int64_t received = -1;
  int attempts = -1;
  base::UniqueFile package;
  DWORD endMs = 0;  // from the start to the end callback
};

// One download with its owner: the callbacks fill o while the message loop is pumped.
class DownloadRun {
 public:
  DownloadRun(const std::wstring& url, const std::wstring& file, std::optional<std::string> pin = std::nullopt,
              std::function<void(int)> onProgress = {}, uint64_t minVersion = 0)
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
      o.attempts = r.attempts;
      o.package = std::move(r.package);
      o.endMs = ::GetTickCount() - start_;
    };
    worker_ = std::make_unique<TDownloadWorker>(url, file, std::move(pin), std::move(events), minVersion);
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
                 std::function<void(int)> onProgress = {}, uint64_t minVersion = 0) {
  DownloadRun run(url, file, std::move(pin), std::move(onProgress), minVersion);
  EXPECT_TRUE(run.Finish()) << "download of " << Narrow(url) << " did not end";
  return std::move(run.o);
}

// Runs one download to its end with the run's log in the file log (replaced); returns the log's
// text.
std::string LoggedDownload(Outcome& o, const std::wstring& log, const std::wstring& url, const std::wstring& file,
                           std::optional<std::string> pin, uint64_t minVersion = 0) {
  ::DeleteFileW(log.c_str());
  StartLog(log);
  o = Download(url, file, std::move(pin), {}, minVersion);
  StopLog();
  return ReadFileBytes(log);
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

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else if (c != '\r') {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The value of a header in a request as the package server's /_last or a test's socket saw it.
std::string Header(const std::string& request, const std::string& name) {
  for (const std::string& line : Lines(request))
    if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
  return {};
}

// ---------------------------------------------------------------- the package server's records

// What the package server did for one path since its mode was last set.
struct Served {
  int requests = 0;
  int64_t bytes = 0;  // of package or pattern bodies
};

Served ServedFor(const std::string& path) {
  for (const std::string& line : Lines(ServerGet(L"/_stats"))) {
    char name[512] = {};
    Served s;
    long long bytes = 0;
    if (std::sscanf(line.c_str(), "%511s %d %lld", name, &s.requests, &bytes) == 3 && path == name) {
      s.bytes = bytes;
      return s;
    }
  }
  return {};
}

// Clears the server's statistics and the memory of its "-once" modes.
bool ResetServer(const std::wstring& mode = L"good") { return SetServerMode(mode); }

int TlsPort() { return std::atoi(ServerGet(L"/_tls-port").c_str()); }

// ---------------------------------------------------------------- the package server

class PkgServer : public testing::Test {
 protected:
  void SetUp() override {
    if (!ServerPort()) GTEST_SKIP() << "ZARVI_TEST_PORT is not set: no package server";
    base_ = L"http://127.0.0.1:" + std::to_wstring(ServerPort());
    ASSERT_TRUE(ResetServer());
  }
  void TearDown() override { ResetServer(); }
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
  EXPECT_EQ(o.attempts, 1);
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
  int requests;  // the server saw: 1 for a final failure, 3 for one worth trying again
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
  EXPECT_EQ(o.attempts, c.requests);
  const std::wstring path(c.path);
  EXPECT_EQ(ServedFor(std::string(path.begin(), path.end())).requests, c.requests);
  EXPECT_FALSE(o.package);
  EXPECT_FALSE(Exists(file));
  ExpectRising(o.progress);
  if (!o.progress.empty()) {
    EXPECT_LT(o.progress.back(), 100);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Http, PkgServerFailure,
    testing::Values(FailureCase{"NotFound", L"/status/404", TOutcome::HttpStatus, 404, L"http status 404", 1},
                    FailureCase{"Forbidden", L"/status/403", TOutcome::HttpStatus, 403, L"http status 403", 1},
                    FailureCase{"RequestTimeout", L"/status/408", TOutcome::HttpStatus, 408, L"http status 408", 3},
                    FailureCase{"TooManyRequests", L"/status/429", TOutcome::HttpStatus, 429, L"http status 429", 3},
                    FailureCase{"ServerError", L"/status/500", TOutcome::HttpStatus, 500, L"http status 500", 3},
                    FailureCase{"Unavailable", L"/status/503", TOutcome::HttpStatus, 503, L"http status 503", 3},
                    FailureCase{"SixteenRedirects", L"/redirect/16", TOutcome::Network, ERROR_WINHTTP_REDIRECT_FAILED,
                                L"network error 12156", 1},
                    // Content-Length of 4 MB, then the connection closes after half of it; no
                    // ranges offered, so every attempt starts over.
                    FailureCase{"BodyCutShort", L"/cut/4000000", TOutcome::ShortBody, 2000000,
                                L"short body after 2000000 bytes", 3}),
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

// The server's package downloaded with the signer pin.
class ServedPackage : public PkgServer {
 protected:
  void SetUp() override {
    PkgServer::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    pin_ = SignerPin();
    if (pin_.empty()) GTEST_SKIP() << "no signer pin (ZARVI_TEST_SIGNER_SHA256 or a build with ZARVI_SIGNER_CERT)";
    for (const wchar_t* n : {L"setup_new.exe", L"setup_unsigned.exe", L"setup_altered.exe", L"setup_foreign.exe"})
      if (!Exists(StandInPackage(n))) GTEST_SKIP() << "stand-in packages not built: " << Narrow(StandInPackage(n));
    package_ = ReadFileBytes(StandInPackage(L"setup_new.exe"));
  }
  // A verified package: the file is the stand-in's, and it comes held.
  void ExpectHeldPackage(Outcome& o, const std::wstring& file) {
    EXPECT_EQ(o.result.outcome, TOutcome::Ok) << Narrow(Describe(o.result));
    EXPECT_TRUE(o.package);
    EXPECT_EQ(ReadFileBytes(file), package_);
    EXPECT_EQ(o.expected, static_cast<int64_t>(package_.size()));
    EXPECT_EQ(o.received, static_cast<int64_t>(package_.size()));
    EXPECT_FALSE(::DeleteFileW(file.c_str())) << "the verified package was not held";
    o.package.reset();
  }
  std::string pin_;
  std::string package_;  // the bytes of setup_new.exe
};

// The server's package variants downloaded with the signer pin: only an intact package of our
// signer ends Ok, and it comes held so that it cannot be swapped before it runs.
struct PackageCase {
  const char* mode;
  TOutcome outcome;
};
class SignedPackage : public ServedPackage, public testing::WithParamInterface<PackageCase> {};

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
  char head[2] = {};
  DWORD got = 0;
  EXPECT_TRUE(::ReadFile(o.package.get(), head, 2, &got, nullptr)) << "held open for reading";
  EXPECT_EQ(std::string(head, got), "MZ");
  ExpectHeldPackage(o, file);
  EXPECT_TRUE(::DeleteFileW(file.c_str())) << "let go once the handle is closed";
}

INSTANTIATE_TEST_SUITE_P(Modes, SignedPackage,
                         testing::Values(PackageCase{"good", TOutcome::Ok},
                                         PackageCase{"unsigned", TOutcome::RefusedSignature},
                                         PackageCase{"foreign", TOutcome::RefusedSignature},
                                         PackageCase{"altered", TOutcome::RefusedSignature},
                                         // A broken transfer is no signature question.
                                         PackageCase{"cut", TOutcome::ShortBody}),
                         [](const testing::TestParamInfo<PackageCase>& i) { return std::string(i.param.mode); });

// ---------------------------------------------------------------- a flaky server

// A package server that fails once in its mode's way and then serves: the download goes on
// where the bytes stopped when it can, starts over when it must, and ends with the whole,
// verified package either way.
struct FlakyCase {
  const char* mode;
  bool askedRange;   // the second request asked for the rest, with If-Range
  bool startedOver;  // the second answer was the whole body again
  DWORD minMs;       // the end came no sooner: the stall time-out, the Retry-After
};
class FlakyServer : public ServedPackage, public testing::WithParamInterface<FlakyCase> {};

TEST_P(FlakyServer, GoesOnWhereTheBytesStoppedOrStartsOverAndEndsWithTheWholePackage) {
  const FlakyCase& c = GetParam();
  ASSERT_TRUE(SetServerMode(std::wstring(c.mode, c.mode + strlen(c.mode))));
  const std::wstring file = dir_ / L"setup_new.exe";
  Outcome o = Download(Url(L"/down/setup_new.exe"), file, pin_);
  EXPECT_EQ(o.ends, 1);
  EXPECT_EQ(o.attempts, 2);
  ExpectHeldPackage(o, file);
  EXPECT_GE(o.endMs, c.minMs);

  // The first answer sent half the package; the file kept what had been read of it, at most
  // that half (a read that a stall ends loses its piece), and the second asked for the rest.
  const int64_t size = static_cast<int64_t>(package_.size()), half = size / 2;
  const std::string second = ServerGet(L"/_last");
  int64_t resumedAt = 0;
  if (c.askedRange) {
    ASSERT_EQ(std::sscanf(Header(second, "Range").c_str(), "bytes=%lld-", &resumedAt), 1) << second;
    EXPECT_GT(resumedAt, 0);
    EXPECT_LE(resumedAt, half);
    if (std::string(c.mode) == "cut-once") {
      EXPECT_EQ(resumedAt, half);
    }
    EXPECT_EQ(Header(second, "If-Range").substr(0, 1), "\"") << "the strong ETag guards the range";
  } else {
    EXPECT_EQ(Header(second, "Range"), "") << second;
  }
  const Served served = ServedFor("/down/setup_new.exe");
  EXPECT_EQ(served.requests, 2);
  const int64_t first = c.askedRange ? half : 0;
  EXPECT_EQ(served.bytes, first + (c.startedOver ? size : size - resumedAt));

  // Never backwards, also when the second answer started over from zero.
  ExpectRising(o.progress);
  ASSERT_FALSE(o.progress.empty());
  EXPECT_EQ(o.progress.back(), 100);
  EXPECT_EQ(o.progressAfterEnd, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, FlakyServer,
                         testing::Values(
                             // Half the body, then the connection closes.
                             FlakyCase{"cut-once", true, false, 0},
                             // Half the body, then silence: the stall time-out ends the attempt.
                             FlakyCase{"stop-once", true, false, kTestTiming.stallMs * 9 / 10},
                             // The range is answered with the whole body (paced over a second, so
                             // that progress is reported while it comes): the file starts over.
                             FlakyCase{"range-200", true, true, 0},
                             // 503 with Retry-After: 1, which outweighs the short back-off.
                             FlakyCase{"retry-after", false, false, 950}),
                         [](const testing::TestParamInfo<FlakyCase>& i) {
                           std::string name = i.param.mode;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST_F(ServedPackage, RetryAfterBeyondAMinuteEndsAtOnce) {
  ASSERT_TRUE(SetServerMode(L"retry-after-long"));
  const std::wstring file = dir_ / L"setup_new.exe";
  Outcome o = Download(Url(L"/down/setup_new.exe"), file, pin_);
  EXPECT_EQ(o.ends, 1);
  EXPECT_EQ(o.result.outcome, TOutcome::HttpStatus) << Narrow(Describe(o.result));
  EXPECT_EQ(o.result.detail, 503u);
  EXPECT_EQ(o.attempts, 1);
  EXPECT_EQ(ServedFor("/down/setup_new.exe").requests, 1);
  EXPECT_LT(o.endMs, 2000u);
  EXPECT_FALSE(Exists(file));
}

// A server that never answers: every attempt ends after the stall time-out, over http (the
// request is read, no header comes) and over https (not even the handshake is answered).
TEST_F(ServedPackage, SilentServerEndsEveryAttemptAfterTheStallTimeOut) {
  ScopedTiming timing({1000, 20});
  const int tls = TlsPort();
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "https" : "http");
    if (secure && !tls) {
      ADD_FAILURE() << "the package server serves no TLS (no test certificates?)";
      continue;
    }
    ASSERT_TRUE(SetServerMode(L"silent"));
    const std::wstring url =
        secure ? L"https://127.0.0.1:" + std::to_wstring(tls) + L"/down/setup_new.exe" : Url(L"/down/setup_new.exe");
    const std::wstring file = dir_ / L"setup_new.exe";
    WriteFileText(file, "MZ an old package");
    Outcome o = Download(url, file, pin_);
    EXPECT_EQ(o.ends, 1);
    EXPECT_EQ(o.result.outcome, TOutcome::Network) << Narrow(Describe(o.result));
    EXPECT_EQ(o.result.detail, static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT));
    EXPECT_EQ(o.attempts, 3);
    EXPECT_EQ(ServedFor(secure ? "tls" : "/down/setup_new.exe").requests, 3);
    EXPECT_GE(o.endMs, 2700u);
    EXPECT_LT(o.endMs, 8000u) << "an attempt outlived the stall time-out by far";
    EXPECT_TRUE(o.progress.empty());
    EXPECT_FALSE(Exists(file));
  }
}

// Bytes that keep coming keep the attempt alive, however long the whole body takes.
TEST_F(ServedPackage, TrickleLongerThanTheStallTimeOutCompletesInOneAttempt) {
  ScopedTiming timing({1000, 20});
  ASSERT_TRUE(SetServerMode(L"trickle"));  // about 3 s, a piece every 50 ms
  const std::wstring file = dir_ / L"setup_new.exe";
  Outcome o = Download(Url(L"/down/setup_new.exe"), file, pin_);
  EXPECT_EQ(o.ends, 1);
  EXPECT_EQ(o.attempts, 1);
  EXPECT_GT(o.endMs, 2000u);
  ExpectHeldPackage(o, file);
  ExpectRising(o.progress);
}

TEST_F(ServedPackage, CancelDuringTheBackOffEndsAtOnce) {
  ScopedTiming timing({2000, 20000});
  const std::wstring file = dir_ / L"setup_new.exe";
  DownloadRun run(Url(L"/status/503"), file, pin_);
  ASSERT_TRUE(PumpUntil([&] { return ServedFor("/status/503").requests == 1; }, 10000));
  PumpFor(200);  // the answer has been read: the worker waits out its back-off
  const DWORD cancelAt = run.Elapsed();
  run.worker().Cancel();
  ASSERT_TRUE(run.Finish(10000));
  EXPECT_EQ(run.o.ends, 1);
  EXPECT_EQ(run.o.result.outcome, TOutcome::Cancelled) << Narrow(Describe(run.o.result));
  EXPECT_LT(run.o.endMs - cancelAt, 1000u);
  EXPECT_EQ(run.o.attempts, 1);
  EXPECT_EQ(ServedFor("/status/503").requests, 1);
  EXPECT_FALSE(Exists(file));
}

// The run's log tells a support person what each attempt did and what the check decided.
TEST_F(ServedPackage, LogsEveryAttemptAndTheVerdict) {
  ASSERT_TRUE(SetServerMode(L"cut-once"));
  const std::wstring log = dir_ / L"download.log";
  const std::wstring file = dir_ / L"setup_new.exe";
  StartLog(log);
  Outcome o = Download(Url(L"/down/setup_new.exe?token=secret"), file, pin_);
  StopLog();
  ExpectHeldPackage(o, file);
  const std::string text = ReadFileBytes(log);
  EXPECT_FALSE(Contains(text, "secret")) << "the query reached the log";
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 4u) << text;
  const std::string address =
      "http://127.0.0.1:" + std::to_string(ServerPort()) + "/down/setup_new.exe direct (no proxy set): ";
  const std::string half = std::to_string(package_.size() / 2), size = std::to_string(package_.size());
  EXPECT_TRUE(Contains(lines[0], "download attempt 1/3 " + address + "status 200, " + half + " bytes from 0, " + half +
                                     " of " + size + " in the file; short body after " + half +
                                     " bytes; next attempt in "))
      << lines[0];
  EXPECT_TRUE(Contains(lines[1], "download attempt 2/3 " + address + "status 206, " +
                                     std::to_string(package_.size() - package_.size() / 2) + " bytes from " + half +
                                     ", " + size + " of " + size + " in the file; ok"))
      << lines[1];
  EXPECT_TRUE(Contains(lines[2], "download verified: signer certificate SHA-256 " + pin_)) << lines[2];
  EXPECT_TRUE(Contains(lines[3], "download version 3.2.0.0")) << lines[3];
}

// The back-off doubles from one attempt to the next, with at most 20 % of jitter, and is waited.
TEST_F(PkgServer, BackOffDoublesWithJitterAndIsWaited) {
  ScopedTiming timing({2000, 200});
  const std::wstring log = dir_ / L"download.log";
  StartLog(log);
  Outcome o = Download(Url(L"/status/500"), dir_ / L"setup_new.exe");
  StopLog();
  EXPECT_EQ(o.attempts, 3);
  std::vector<unsigned> waits;
  for (const std::string& line : Lines(ReadFileBytes(log))) {
    const size_t at = line.find("next attempt in ");
    if (at != std::string::npos) waits.push_back(std::strtoul(line.c_str() + at + 16, nullptr, 10));
  }
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_GE(waits[0], 160u);
  EXPECT_LE(waits[0], 240u);
  EXPECT_GE(waits[1], 320u);
  EXPECT_LE(waits[1], 480u);
  EXPECT_GE(o.endMs + 20, waits[0] + waits[1]);
}

// ---------------------------------------------------------------- TLS

// The package over https with the test CA that the test prefix trusts, and redirects between
// http and https both ways; a certificate that nobody trusts ends the download at once.
struct TlsCase {
  const char* name;
  bool startSecure;  // the address is the TLS port's
  const wchar_t* path;
  const wchar_t* mode;
  TOutcome outcome;
  const char* served;  // where the package request must show in the server's records
};
class Tls : public ServedPackage, public testing::WithParamInterface<TlsCase> {};

TEST_P(Tls, ServesThePackageOverHttpsAndRefusesAnUntrustedCertificate) {
  const TlsCase& c = GetParam();
  const int tls = TlsPort();
  ASSERT_NE(tls, 0) << "the package server serves no TLS (no test certificates?)";
  ASSERT_TRUE(SetServerMode(c.mode));
  const std::wstring url = c.startSecure ? L"https://127.0.0.1:" + std::to_wstring(tls) + c.path : Url(c.path);
  const std::wstring file = dir_ / L"setup_new.exe";
  WriteFileText(file, "MZ an old package");
  Outcome o = Download(url, file, pin_);
  EXPECT_EQ(o.ends, 1);
  if (c.outcome == TOutcome::Ok) {
    ExpectHeldPackage(o, file);
    EXPECT_EQ(o.attempts, 1);
    EXPECT_EQ(ServedFor(c.served).requests, 1) << "the package did not come the way it should";
    return;
  }
  EXPECT_EQ(o.result.outcome, c.outcome) << Narrow(Describe(o.result));
  // Wine reports a refused certificate as a failed secure channel; Windows as a secure failure.
  EXPECT_TRUE(o.result.detail == ERROR_WINHTTP_SECURE_CHANNEL_ERROR || o.result.detail == ERROR_WINHTTP_SECURE_FAILURE)
      << o.result.detail;
  EXPECT_EQ(o.attempts, 1);
  EXPECT_EQ(ServedFor("tls:/down/setup_new.exe").requests, 0) << "a request went over an untrusted channel";
  EXPECT_FALSE(Exists(file));
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, Tls,
    testing::Values(TlsCase{"Https", true, L"/down/setup_new.exe", L"good", TOutcome::Ok, "tls:/down/setup_new.exe"},
                    TlsCase{"HttpToHttps", false, L"/to-tls/down/setup_new.exe", L"good", TOutcome::Ok,
                            "tls:/down/setup_new.exe"},
                    TlsCase{"UntrustedCertificate", true, L"/down/setup_new.exe", L"badcert", TOutcome::Network, ""},
                    TlsCase{"RedirectToUntrustedCertificate", false, L"/to-tls/down/setup_new.exe", L"badcert",
                            TOutcome::Network, ""}),
    [](const testing::TestParamInfo<TlsCase>& i) { return std::string(i.param.name); });

// Someone on a plain line could serve an old signed package: a download that starts on https
// never follows a redirect to http, and nothing is asked of the plain server.
TEST_F(ServedPackage, HttpsNeverFollowsARedirectToHttp) {
  const int tls = TlsPort();
  ASSERT_NE(tls, 0) << "the package server serves no TLS (no test certificates?)";
  const std::wstring file = dir_ / L"setup_new.exe";
  Outcome o = Download(L"https://127.0.0.1:" + std::to_wstring(tls) + L"/to-plain/down/setup_new.exe", file, pin_);
  EXPECT_EQ(o.ends, 1);
  EXPECT_EQ(o.result.outcome, TOutcome::Network) << Narrow(Describe(o.result));
  EXPECT_EQ(o.result.detail, static_cast<DWORD>(ERROR_WINHTTP_REDIRECT_FAILED));
  EXPECT_EQ(o.attempts, 1);
  EXPECT_EQ(ServedFor("tls:/to-plain/down/setup_new.exe").requests, 1);
  EXPECT_EQ(ServedFor("/down/setup_new.exe").requests, 0) << "the plain server was asked";
  EXPECT_FALSE(Exists(file));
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

// Answers one request on its own thread with a fixed response, after delayMs of silence and in
// `pieces` parts `gapMs` apart, then closes the connection; keeps the request it received. Given
// several responses, answers that many connections in turn, one response each. Destroying it
// cuts every wait short.
class OneShotServer {
 public:
  explicit OneShotServer(std::string response, int pieces = 1, DWORD gapMs = 0, DWORD delayMs = 0)
      : OneShotServer(std::vector<std::string>{std::move(response)}, pieces, gapMs, delayMs) {}
  explicit OneShotServer(std::vector<std::string> responses, int pieces = 1, DWORD gapMs = 0, DWORD delayMs = 0)
      : listener_(4),
        responses_(std::move(responses)),
        pieces_(pieces),
        gapMs_(gapMs),
        delayMs_(delayMs),
        stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this] {
      for (const std::string& response : responses_)
        if (!Serve(response)) break;
    });
  }
  ~OneShotServer() {
    ::SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
  }
  std::wstring Url(const std::wstring& path) const { return listener_.Url(path); }
  bool RequestReceived() const { return received_.load(); }
  // The first request as received; call after the download has ended.
  std::string Request() { return Requests().empty() ? std::string() : Requests()[0]; }
  // Every request received, in order; call after the download has ended.
  const std::vector<std::string>& Requests() {
    if (thread_.joinable()) thread_.join();
    return requests_;
  }

 private:
  // Waits ms unless the server is being destroyed; false then.
  bool Pause(DWORD ms) { return ::WaitForSingleObject(stop_.get(), ms) == WAIT_TIMEOUT; }

  // Serves one connection; false when there was none or it broke off.
  bool Serve(const std::string& response) {
    const Winsock& ws = Winsock::Get();
    bool ready = false;
    for (int i = 0; i < 60 && !ready && Pause(0); ++i) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(listener_.sock.get(), &set);
      timeval wait{0, 500000};
      ready = ws.select(0, &set, nullptr, nullptr, &wait) == 1;
    }
    if (!ready) return false;
    Socket c(ws.accept(listener_.sock.get(), nullptr, nullptr));
    char buf[4096];
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      int n = ws.recv(c.get(), buf, sizeof(buf), 0);
      if (n <= 0) return false;
      request.append(buf, n);
    }
    requests_.push_back(request);
    received_ = true;
    if (delayMs_ > 0 && !Pause(delayMs_)) return false;
    const size_t piece = (response.size() + pieces_ - 1) / pieces_;
    for (size_t at = 0; at < response.size();) {
      if (at > 0 && at % piece == 0 && !Pause(gapMs_)) return false;
      const size_t end = std::min(response.size(), (at / piece + 1) * piece);
      int n = ws.send(c.get(), response.data() + at, static_cast<int>(std::min<size_t>(65536, end - at)), 0);
      if (n <= 0) return false;
      at += n;
    }
    ws.shutdown(c.get(), SD_BOTH);
    return true;
  }

  BoundPort listener_;
  std::vector<std::string> responses_;
  int pieces_;
  DWORD gapMs_;
  DWORD delayMs_;
  base::UniqueHandle stop_;
  std::atomic<bool> received_{false};
  std::vector<std::string> requests_;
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

TEST(DownloadRequest, RefusedPortEndsOnceAfterThreeQuickAttempts) {
  TempDir dir(L"dl-refused");
  BoundPort closed;  // bound, never listening: connections are refused
  const std::wstring file = dir / L"pkg.exe";
  WriteFileText(file, "MZ old");
  Outcome o = Download(closed.Url(L"/down/setup_new.exe"), file);
  EXPECT_EQ(o.ends, 1);
  EXPECT_EQ(o.result.outcome, TOutcome::Network) << Narrow(Describe(o.result));
  EXPECT_EQ(o.result.detail, static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT));
  EXPECT_EQ(o.attempts, 3);
  EXPECT_LT(o.endMs, 2500u);
  EXPECT_TRUE(o.progress.empty());
  EXPECT_FALSE(Exists(file));
}

TEST(DownloadRequest, PortThatNeverAcceptsTimesOutAfterThreeSecondsInEachAttempt) {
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
  EXPECT_EQ(o.attempts, 3);
  EXPECT_GE(o.endMs, 3 * 2700u);
  EXPECT_LT(o.endMs, 3 * 5000u);
  EXPECT_TRUE(o.progress.empty());
  EXPECT_FALSE(Exists(file));
}

// ---------------------------------------------------------------- answers to a range

// A 1000-byte body announced whole, cut after 600 bytes, offering ranges with these validators.
std::string CutAnswer(const std::string& validators) {
  return "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nAccept-Ranges: bytes\r\n" + validators +
         "Connection: close\r\n\r\n" + Pattern(1000).substr(0, 600);
}

// A 206 must continue exactly where the file stopped; one that does not is refused, and the next
// attempt asks for the whole body.
TEST(DownloadRange, AnswerThatDoesNotContinueWhereTheFileStoppedIsRefusedAndTheNextStartsOver) {
  TempDir dir(L"dl-range");
  const std::string body = Pattern(1000);
  OneShotServer server({CutAnswer("ETag: \"v1\"\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"),
                        "HTTP/1.1 206 Partial Content\r\nContent-Length: 600\r\nContent-Range: bytes 400-999/1000\r\n"
                        "Connection: close\r\n\r\n" +
                            body.substr(400),
                        OkHeader(1000) + body});
  const std::wstring file = dir / L"pkg.exe";
  Outcome o = Download(server.Url(L"/down/setup_new.exe"), file);
  EXPECT_EQ(o.ends, 1);
  EXPECT_TRUE(o.result.Ok()) << Narrow(Describe(o.result));
  EXPECT_EQ(o.attempts, 3);
  EXPECT_EQ(ReadFileBytes(file), body);
  ExpectRising(o.progress);
  const std::vector<std::string>& requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(Header(requests[0], "Range"), "");
  EXPECT_EQ(Header(requests[1], "Range"), "bytes=600-");
  EXPECT_EQ(Header(requests[1], "If-Range"), "\"v1\"") << "the strong ETag guards the range";
  EXPECT_EQ(Header(requests[2], "Range"), "");
  EXPECT_EQ(Header(requests[2], "If-Range"), "");
}

// If-Range needs a validator that names exact bytes: a strong ETag, else Last-Modified; with
// neither the next attempt starts over.
TEST(DownloadRange, IfRangeTakesTheStrongETagElseLastModifiedElseNoRange) {
  struct Case {
    const char* validators;
    const char* range;
    const char* ifRange;
  };
  const Case cases[] = {
      {"ETag: W/\"weak\"\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n", "bytes=600-",
       "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"ETag: W/\"weak\"\r\n", "", ""},
  };
  const std::string body = Pattern(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.validators);
    TempDir dir(L"dl-validator");
    const std::string rest = std::string(c.range).empty()
                                 ? OkHeader(1000) + body
                                 : "HTTP/1.1 206 Partial Content\r\nContent-Length: 400\r\nContent-Range: bytes "
                                   "600-999/1000\r\nConnection: close\r\n\r\n" +
                                       body.substr(600);
    OneShotServer server({CutAnswer(c.validators), rest});
    const std::wstring file = dir / L"pkg.exe";
    Outcome o = Download(server.Url(L"/down/setup_new.exe"), file);
    EXPECT_TRUE(o.result.Ok()) << Narrow(Describe(o.result));
    EXPECT_EQ(o.attempts, 2);
    EXPECT_EQ(ReadFileBytes(file), body);
    const std::vector<std::string>& requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(Header(requests[1], "Range"), c.range);
    EXPECT_EQ(Header(requests[1], "If-Range"), c.ifRange);
  }
}

// ---------------------------------------------------------------- room on the disk

// The announced length decides before a byte is written: over 2 GiB is no package of ours, and
// a body that would leave the drive without its margin (10 %, at least 50 MB) does not start.
// Either ends at once and leaves no file.
TEST(DownloadRoom, BodyTooLargeOrWithoutRoomEndsBeforeWritingAndLeavesNoFile) {
  struct Case {
    const char* name;
    int64_t length;
    int64_t free;  // -1: the drive's own
    TOutcome outcome;
    DWORD detail;
  };
  const Case cases[] = {
      {"over 2 GiB", 3000000000LL, -1, TOutcome::TooLarge, 2862},
      {"50 MB margin", 20000000, 69000000, TOutcome::Disk, ERROR_DISK_FULL},
      {"10 % margin", 1000000000, 1090000000, TOutcome::Disk, ERROR_DISK_FULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(L"dl-room");
    const int64_t previous = SetFreeSpaceForTesting(c.free);
    // The header and a first piece of the body; a worker that went on would wait for the rest.
    OneShotServer server(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\n" + Pattern(100000), 1, 0, 0);
    const std::wstring file = dir / L"pkg.exe";
    WriteFileText(file, "MZ old");
    Outcome o = Download(server.Url(L"/down/setup_new.exe"), file);
    SetFreeSpaceForTesting(previous);
    EXPECT_EQ(o.ends, 1);
    EXPECT_EQ(o.result.outcome, c.outcome) << Narrow(Describe(o.result));
    EXPECT_EQ(o.result.detail, c.detail);
    EXPECT_EQ(o.attempts, 1);
    EXPECT_EQ(o.received, 0);
    EXPECT_TRUE(o.progress.empty());
    EXPECT_LT(o.endMs, 2000u);
    EXPECT_FALSE(Exists(file));
  }
  EXPECT_EQ(Describe({TOutcome::TooLarge, 2862}), L"too large: 2862 MiB");
}

TEST(DownloadRoom, BodyThatLeavesTheMarginFreeIsWritten) {
  TempDir dir(L"dl-room-ok");
  const int64_t previous = SetFreeSpaceForTesting(74000000);  // 20 MB, the 50 MiB margin, 1.5 MB more
  const std::string body = Pattern(20000000);
  OneShotServer server(OkHeader(body.size()) + body);
  const std::wstring file = dir / L"pkg.exe";
  Outcome o = Download(server.Url(L"/down/setup_new.exe"), file);
  SetFreeSpaceForTesting(previous);
  EXPECT_TRUE(o.result.Ok()) << Narrow(Describe(o.result));
  EXPECT_EQ(ReadFileBytes(file), body);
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

// ---------------------------------------------------------------- the package's version

// With a floor, only a package whose version record reaches it is accepted; one without a record
// is refused as well. The stand-in says 3.2.0.0, its old variant 1.0.0.0.
TEST_F(ServedPackage, VersionBelowTheFloorOrMissingIsRefusedAndLeavesNoFile) {
  struct Case {
    const wchar_t* mode;
    const wchar_t* floor;
    TOutcome outcome;
    const char* logged;
  };
  const Case cases[] = {
      {L"good", L"3.2.0.0", TOutcome::Ok, "download version 3.2.0.0"},
      {L"old", L"", TOutcome::Ok, "download version 1.0.0.0"},
      {L"good", L"3.2.0.1", TOutcome::RefusedVersion, "version 3.2.0.0 is below the lowest version accepted, 3.2.0.1"},
      {L"old", L"3.2.0.0", TOutcome::RefusedVersion, "version 1.0.0.0 is below"},
      {L"noversion", L"1.0.0.0", TOutcome::RefusedVersion, "no version record; needs the lowest version accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(std::wstring(c.mode) + L" " + c.floor));
    ASSERT_TRUE(SetServerMode(c.mode));
    uint64_t floor = 0;
    if (*c.floor) {
      ASSERT_TRUE(ParseVersion(c.floor, floor));
    }
    const std::wstring file = dir_ / L"setup_new.exe";
    Outcome o;
    const std::string log = LoggedDownload(o, dir_ / L"version.log", Url(L"/down/setup_new.exe"), file, pin_, floor);
    EXPECT_EQ(o.result.outcome, c.outcome) << Narrow(Describe(o.result));
    EXPECT_EQ(bool(o.package), c.outcome == TOutcome::Ok);
    o.package.reset();
    EXPECT_EQ(Exists(file), c.outcome == TOutcome::Ok);
    ::DeleteFileW(file.c_str());
    EXPECT_TRUE(Contains(log, c.logged)) << log;
  }
}

TEST(PackageVersion, ReadsAndWritesFourPartsUpTo65535) {
  uint64_t v = 0;
  ASSERT_TRUE(ParseVersion(L"3.2.0.65535", v));
  EXPECT_EQ(v, (uint64_t(3) << 48) | (uint64_t(2) << 32) | 65535);
  EXPECT_EQ(VersionText(v), L"3.2.0.65535");
  for (const wchar_t* bad : {L"", L"3.2.0", L"3.2.0.0.1", L"3.2.0.65536", L"3..0.0", L"3.2.0.0 ", L"a.b.c.d"})
    EXPECT_FALSE(ParseVersion(bad, v)) << Narrow(bad);
}

// ---------------------------------------------------------------- bodies that would lie

// A resumed 206 sent chunked runs past the end its Content-Range names: the attempt fails, no
// byte of it stays, and the next starts over and gets the whole package.
TEST_F(ServedPackage, RangeAnswerRunningPastItsEndFailsAndTheNextAttemptStartsOver) {
  ASSERT_TRUE(SetServerMode(L"overrun"));
  const std::wstring file = dir_ / L"setup_new.exe";
  Outcome o;
  const std::vector<std::string> lines =
      Lines(LoggedDownload(o, dir_ / L"overrun.log", Url(L"/down/setup_new.exe"), file, pin_));
  EXPECT_EQ(o.attempts, 3);
  ExpectHeldPackage(o, file);
  ExpectRising(o.progress);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(Contains(lines[1], "status 206") && Contains(lines[1], "bytes past the announced end")) << lines[1];
  EXPECT_TRUE(Contains(lines[2], "status 200") && Contains(lines[2], "; ok")) << lines[2];
}

// A 200 without a length that never ends is cut off at the largest package, or as soon as what
// has arrived would leave the drive without its margin; no percentage is ever made up.
TEST_F(PkgServer, BodyWithoutLengthIsBoundedByTheLargestPackageAndTheRoomLeft) {
  struct Case {
    const char* name;
    int64_t largest;
    int64_t free;
    TOutcome outcome;
    int64_t limit;  // the end comes once this much has arrived, before much more
  };
  const Case cases[] = {
      {"largest package", 3 << 20, -1, TOutcome::TooLarge, 3 << 20},
      {"room", int64_t(1) << 31, 60000000, TOutcome::Disk, 60000000 - (50 << 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t previousLargest = SetLargestPackageForTesting(c.largest);
    const int64_t previousFree = SetFreeSpaceForTesting(c.free);
    const std::wstring file = dir_ / L"endless.bin";
    Outcome o = Download(Url(L"/endless"), file);
    SetLargestPackageForTesting(previousLargest);
    SetFreeSpaceForTesting(previousFree);
    EXPECT_EQ(o.result.outcome, c.outcome) << Narrow(Describe(o.result));
    EXPECT_EQ(o.attempts, 1);
    EXPECT_LE(o.received, c.limit);
    EXPECT_GT(o.received, c.limit - (2 << 20));
    EXPECT_TRUE(o.progress.empty());
    EXPECT_FALSE(Exists(file));
  }
}

// ---------------------------------------------------------------- mirrors

// Several addresses separated by ';': each is tried in turn with its own attempts when the one
// before it failed in a way another server could mend; any other end stops them all.
TEST_F(ServedPackage, MirrorsAreTriedInTurnWhenAnotherServerCouldMendTheFailure) {
  BoundPort closed;
  struct Case {
    const char* name;
    std::wstring first;
    TOutcome outcome;
    int attempts;
    bool secondAsked;
  };
  const Case cases[] = {
      {"always 503", Url(L"/status/503"), TOutcome::Ok, 4, true},
      {"refused port", closed.Url(L"/down/setup_new.exe"), TOutcome::Ok, 4, true},
      {"not found", Url(L"/status/404"), TOutcome::Ok, 2, true},
      {"body cut short", Url(L"/cut/800000"), TOutcome::Ok, 4, true},
      {"forbidden", Url(L"/status/403"), TOutcome::HttpStatus, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ResetServer());
    const std::wstring file = dir_ / L"setup_new.exe";
    Outcome o;
    const std::string text =
        LoggedDownload(o, dir_ / L"mirrors.log", c.first + L" ; " + Url(L"/down/setup_new.exe"), file, pin_);
    EXPECT_EQ(o.ends, 1);
    EXPECT_EQ(o.attempts, c.attempts);
    EXPECT_EQ(ServedFor("/down/setup_new.exe").requests, c.secondAsked ? 1 : 0);
    EXPECT_TRUE(Contains(text, "download from mirror 1 of 2: " + Narrow(UrlForLog(c.first)))) << text;
    if (c.outcome == TOutcome::Ok) {
      ExpectHeldPackage(o, file);
      EXPECT_TRUE(Contains(text, "download from mirror 2 of 2: ")) << text;
      // The second mirror starts from zero, the progress shown does not.
      ExpectRising(o.progress);
    } else {
      EXPECT_EQ(o.result.outcome, c.outcome) << Narrow(Describe(o.result));
      EXPECT_FALSE(Exists(file));
    }
  }
}

// A package that another server signed, or an old one, is worth trying the next mirror for.
TEST_F(ServedPackage, RefusedPackageFromOneMirrorIsFetchedFromTheNext) {
  const std::string foreign = ReadFileBytes(StandInPackage(L"setup_foreign.exe"));
  ASSERT_FALSE(foreign.empty());
  OneShotServer other(OkHeader(foreign.size()) + foreign);
  const std::wstring file = dir_ / L"setup_new.exe";
  Outcome o = Download(other.Url(L"/down/setup_new.exe") + L";" + Url(L"/down/setup_new.exe"), file, pin_);
  EXPECT_EQ(o.attempts, 2);
  ExpectHeldPackage(o, file);
}

TEST_F(ServedPackage, CancelStopsEveryMirror) {
  ScopedTiming timing({2000, 3000});
  const std::wstring file = dir_ / L"setup_new.exe";
  DownloadRun run(Url(L"/status/503") + L";" + Url(L"/down/setup_new.exe"), file, pin_);
  ASSERT_TRUE(PumpUntil([&] { return ServedFor("/status/503").requests == 1; }, 10000));
  PumpFor(200);  // in the back-off now
  run.worker().Cancel();
  ASSERT_TRUE(run.Finish(10000));
  EXPECT_EQ(run.o.result.outcome, TOutcome::Cancelled) << Narrow(Describe(run.o.result));
  EXPECT_EQ(ServedFor("/down/setup_new.exe").requests, 0);
  EXPECT_FALSE(Exists(file));
}

// ---------------------------------------------------------------- the system proxy

// The forms of a proxy setting and of a bypass list as Internet Options and netsh write them.
TEST(ProxySetting, PicksTheSchemesEntryAndDropsCredentials) {
  const struct {
    const wchar_t* setting;
    const wchar_t* scheme;
    const wchar_t* proxy;
  } cases[] = {
      {L"proxy.corp:8080", L"https", L"proxy.corp:8080"},
      {L"http://proxy.corp:8080/", L"http", L"proxy.corp:8080"},
      {L"http=a:1;https=b:2;ftp=c:3", L"https", L"b:2"},
      {L"http=a:1;https=b:2", L"http", L"a:1"},
      {L"ftp=c:3", L"http", L""},
      {L"ftp=c:3 default:9", L"http", L"default:9"},
      {L"http://user:secret@proxy.corp:3128", L"http", L"proxy.corp:3128"},
      {L"", L"http", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProxyForScheme(c.setting, c.scheme), c.proxy) << Narrow(c.setting);
}

TEST(ProxySetting, BypassListMatchesLikeTheSystem) {
  const struct {
    const wchar_t* list;
    const wchar_t* scheme;
    const wchar_t* host;
    int port;
    bool bypassed;
  } cases[] = {
      {L"", L"http", L"127.0.0.1", 80, true},
      {L"", L"http", L"localhost", 80, true},
      {L"<-loopback>", L"http", L"127.0.0.1", 80, false},
      {L"", L"http", L"intranet", 80, false},
      {L"<local>", L"http", L"intranet", 80, true},
      {L"<local>", L"http", L"down.zarvi.example", 80, false},
      {L"*.example;10.*", L"http", L"down.ZARVI.example", 80, true},
      {L"*.example;10.*", L"http", L"10.1.2.3", 80, true},
      {L"*.example", L"http", L"example.org", 80, false},
      {L"down.zarvi.example:8080", L"http", L"down.zarvi.example", 80, false},
      {L"down.zarvi.example:8080", L"http", L"down.zarvi.example", 8080, true},
      {L"https://down.zarvi.example", L"http", L"down.zarvi.example", 80, false},
      {L"https://down.zarvi.example", L"https", L"down.zarvi.example", 443, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BypassesProxy(c.list, c.scheme, c.host, c.port), c.bypassed)
        << Narrow(std::wstring(c.list) + L" " + c.host);
}

// The user's Internet Options for as long as the object lives, written the way Windows writes
// them: the values of the dialog and the binary connection settings, which WinHTTP reads.
class InternetOptions {
 public:
  struct Setting {
    std::string proxy, bypass, script;
    bool autoDetect = false;
  };
  explicit InternetOptions(const Setting& s) {
    for (const Value& v : kValues) saved_.push_back(Read(v));
    DWORD flags = 1;
    if (!s.proxy.empty()) flags |= 2;
    if (!s.script.empty()) flags |= 4;
    if (s.autoDetect) flags |= 8;
    std::string blob;
    auto dword = [&](DWORD d) { blob.append(reinterpret_cast<const char*>(&d), 4); };
    auto text = [&](const std::string& t) {
      dword(static_cast<DWORD>(t.size()));
      blob += t;
    };
    dword(0x46);
    dword(++counter_);
    dword(flags);
    text(s.proxy);
    text(s.bypass);
    text(s.script);
    blob.append(32, '\0');
    const DWORD enable = s.proxy.empty() ? 0 : 1;
    Write(kValues[0], REG_DWORD, std::string(reinterpret_cast<const char*>(&enable), sizeof(enable)));
    Write(kValues[1], REG_SZ, Wide(s.proxy));
    Write(kValues[2], REG_SZ, Wide(s.bypass));
    Write(kValues[3], REG_SZ, Wide(s.script));
    Write(kValues[4], REG_BINARY, blob);
  }
  ~InternetOptions() {
    for (size_t i = 0; i < saved_.size(); ++i)
      if (saved_[i].present)
        Write(kValues[i], saved_[i].type, saved_[i].data);
      else
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kValues[i].key, kValues[i].name);
  }
  InternetOptions(const InternetOptions&) = delete;
  InternetOptions& operator=(const InternetOptions&) = delete;

 private:
  struct Value {
    const wchar_t* key;
    const wchar_t* name;
  };
  static constexpr const wchar_t* kSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  static constexpr const wchar_t* kConnections =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  static constexpr Value kValues[] = {{kSettings, L"ProxyEnable"},
                                      {kSettings, L"ProxyServer"},
                                      {kSettings, L"ProxyOverride"},
                                      {kSettings, L"AutoConfigURL"},
                                      {kConnections, L"DefaultConnectionSettings"}};
  struct Saved {
    bool present = false;
    DWORD type = 0;
    std::string data;
  };
  static std::string Wide(const std::string& ascii) {
    std::string out;
    for (char c : ascii + '\0') {
      out += c;
      out += '\0';
    }
    return out;
  }
  static Saved Read(const Value& v) {
    Saved s;
    char buffer[4096];
    DWORD size = sizeof(buffer);
    if (::RegGetValueW(HKEY_CURRENT_USER, v.key, v.name, RRF_RT_ANY | RRF_NOEXPAND, &s.type, buffer, &size) ==
        ERROR_SUCCESS) {
      s.present = true;
      s.data.assign(buffer, size);
    }
    return s;
  }
  static void Write(const Value& v, DWORD type, const std::string& data) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, v.key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
      return;
    ::RegSetValueExW(key, v.name, 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    ::RegCloseKey(key);
  }
  std::vector<Saved> saved_;
  static inline DWORD counter_ = 100;
};

// The machine's WinHTTP proxy (netsh winhttp) for as long as the object lives.
class MachineProxy {
 public:
  explicit MachineProxy(const std::wstring& proxy, const std::wstring& bypass = L"") {
    ::WinHttpGetDefaultProxyConfiguration(&saved_);
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = const_cast<LPWSTR>(proxy.c_str());
    info.lpszProxyBypass = bypass.empty() ? nullptr : const_cast<LPWSTR>(bypass.c_str());
    set_ = ::WinHttpSetDefaultProxyConfiguration(&info);
  }
  ~MachineProxy() {
    WINHTTP_PROXY_INFO none{};
    none.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    ::WinHttpSetDefaultProxyConfiguration(saved_.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? &saved_ : &none);
    if (saved_.lpszProxy) ::GlobalFree(saved_.lpszProxy);
    if (saved_.lpszProxyBypass) ::GlobalFree(saved_.lpszProxyBypass);
  }
  MachineProxy(const MachineProxy&) = delete;
  MachineProxy& operator=(const MachineProxy&) = delete;
  bool set() const { return set_; }

 private:
  WINHTTP_PROXY_INFO saved_{};
  bool set_ = false;
};

// The package server's forward proxy, and a package host that only it can reach: names under
// .invalid resolve nowhere else.
class ThroughProxy : public ServedPackage {
 protected:
  void SetUp() override {
    ServedPackage::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    proxyPort_ = std::atoi(ServerGet(L"/_proxy-port").c_str());
    ASSERT_NE(proxyPort_, 0) << "the package server runs no proxy";
    proxy_ = "127.0.0.1:" + std::to_string(proxyPort_);
  }
  std::wstring HiddenUrl(const std::wstring& path) const {
    return L"http://zarvi-pkg.invalid:" + std::to_wstring(ServerPort()) + path;
  }
  std::string HiddenStat(const std::string& path) const {
    return "proxy:http://zarvi-pkg.invalid:" + std::to_string(ServerPort()) + path;
  }
  // A download of url with the log kept; returns the log's text.
  std::string Logged(const std::wstring& url, Outcome& o) {
    return LoggedDownload(o, dir_ / L"proxy.log", url, dir_ / L"setup_new.exe", pin_);
  }
  int proxyPort_ = 0;
  std::string proxy_;
};

// Where the system says the proxy comes from: typed in, an auto-config script, the machine's
// WinHTTP setting. Each attempt's line names the proxy and why.
TEST_F(ThroughProxy, PackageHostReachableOnlyThroughTheSystemProxyIsFetched) {
  BoundPort closed;
  struct Case {
    const char* name;
    InternetOptions::Setting user;
    bool machine;
    const char* why;
  };
  const Case cases[] = {
      {"manual", {proxy_, "<local>;*.example", "", false}, false, "(the manual proxy)"},
      {"manual for http only", {"ftp=127.0.0.1:1;http=" + proxy_, "", "", false}, false, "(the manual proxy)"},
      {"auto-config script",
       {"", "", "http://127.0.0.1:" + std::to_string(ServerPort()) + "/pac/" + std::to_string(proxyPort_), false},
       false,
       "(the auto-config script http://127.0.0.1:"},
      {"script that cannot be had, then manual",
       {proxy_, "", "http://127.0.0.1:" + std::to_string(closed.port) + "/proxy.pac", false},
       false,
       "(the manual proxy)"},
      {"machine", {"", "", "", false}, true, "(the machine proxy (netsh winhttp))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ResetServer());
    InternetOptions options(c.user);
    std::unique_ptr<MachineProxy> machine;
    if (c.machine) {
      machine = std::make_unique<MachineProxy>(std::wstring(proxy_.begin(), proxy_.end()));
      ASSERT_TRUE(machine->set());
    }
    Outcome o;
    const std::string log = Logged(HiddenUrl(L"/down/setup_new.exe"), o);
    ExpectHeldPackage(o, dir_ / L"setup_new.exe");
    EXPECT_EQ(o.attempts, 1);
    EXPECT_EQ(ServedFor(HiddenStat("/down/setup_new.exe")).requests, 1);
    EXPECT_TRUE(Contains(log, "through proxy " + proxy_ + " " + c.why)) << log;
  }
}

// A resumed request takes the way of the first: the proxy again, with the range.
TEST_F(ThroughProxy, ResumedRequestGoesThroughTheSameProxy) {
  ASSERT_TRUE(SetServerMode(L"cut-once"));
  InternetOptions options({proxy_, "", "", false});
  Outcome o;
  const std::string log = Logged(HiddenUrl(L"/down/setup_new.exe"), o);
  ExpectHeldPackage(o, dir_ / L"setup_new.exe");
  EXPECT_EQ(o.attempts, 2);
  EXPECT_EQ(ServedFor(HiddenStat("/down/setup_new.exe")).requests, 2);
  EXPECT_FALSE(Header(ServerGet(L"/_last"), "Range").empty()) << "the second request did not resume";
}

// https goes through the proxy's CONNECT tunnel; the certificate is still the server's own.
TEST_F(ThroughProxy, HttpsGoesThroughATunnel) {
  const int tls = TlsPort();
  ASSERT_NE(tls, 0) << "the package server serves no TLS (no test certificates?)";
  // Without <-loopback> the system would fetch localhost directly. (Wine 8 opens no tunnel when
  // the server's host name is the proxy's, whatever the ports: the test certificate's other
  // name keeps them apart.)
  InternetOptions options({proxy_, "<-loopback>", "", false});
  Outcome o;
  const std::string log = Logged(L"https://localhost:" + std::to_wstring(tls) + L"/down/setup_new.exe", o);
  ExpectHeldPackage(o, dir_ / L"setup_new.exe");
  EXPECT_EQ(ServedFor("proxy:connect/localhost:" + std::to_string(tls)).requests, 1);
  EXPECT_EQ(ServedFor("tls:/down/setup_new.exe").requests, 1);
}

// What the system fetches directly, it fetches directly: loopback and the bypass list.
TEST_F(ThroughProxy, BypassedAddressesGoDirect) {
  const std::string script = "http://127.0.0.1:" + std::to_string(ServerPort()) + "/pac/" + std::to_string(proxyPort_);
  struct Case {
    const char* name;
    InternetOptions::Setting user;
    const char* why;
  };
  const Case cases[] = {
      {"loopback", {proxy_, "", "", false}, "direct (a loopback address)"},
      {"listed", {proxy_, "<-loopback>;127.0.0.*", "", false}, "direct (the bypass list of the manual proxy)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ResetServer());
    InternetOptions options(c.user);
    Outcome o;
    const std::string log = Logged(Url(L"/down/setup_new.exe"), o);
    ExpectHeldPackage(o, dir_ / L"setup_new.exe");
    EXPECT_EQ(ServedFor("proxy:" + Narrow(Url(L"/down/setup_new.exe"))).requests, 0);
    EXPECT_TRUE(Contains(log, c.why)) << log;
  }
}

// An auto-config script decides per address; what it sends direct goes direct.
TEST_F(ThroughProxy, AutoConfigScriptDecidesPerAddress) {
  const std::string script = "http://127.0.0.1:" + std::to_string(ServerPort()) + "/pac/" + std::to_string(proxyPort_);
  InternetOptions options({"", "", script, false});
  const std::vector<TProxyRoute> hidden = ProxyRoutes(HiddenUrl(L"/down/setup_new.exe"));
  ASSERT_EQ(hidden.size(), 2u);
  EXPECT_EQ(Narrow(hidden[0].proxy), proxy_);
  EXPECT_TRUE(hidden[1].Direct()) << "an unreachable proxy leaves the direct way";
  const std::vector<TProxyRoute> other = ProxyRoutes(L"http://down.zarvi.example/down/setup_new.exe");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_TRUE(other[0].Direct());
  EXPECT_EQ(Narrow(other[0].reason), "the auto-config script " + script + " says direct");
}

// A manual setting for other schemes only sends this one direct; the machine's proxy is not
// asked then.
TEST_F(ThroughProxy, ManualSettingWithoutTheSchemeGoesDirect) {
  InternetOptions options({"https=" + proxy_, "", "", false});
  MachineProxy machine(L"127.0.0.1:1");
  const std::vector<TProxyRoute> routes = ProxyRoutes(HiddenUrl(L"/down/setup_new.exe"));
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_TRUE(routes[0].Direct());
  EXPECT_EQ(Narrow(routes[0].reason), "the manual proxy names none for http");
}

// A proxy that cannot be reached is tried once; the same download then goes direct, without
// a back-off and without asking the proxy again, also for its next mirror.
TEST_F(ThroughProxy, UnreachableProxyIsTriedOnceThenDirect) {
  BoundPort closed;
  ASSERT_TRUE(SetServerMode(L"cut-once"));
  const std::string dead = "127.0.0.1:" + std::to_string(closed.port);
  InternetOptions options({dead, "<-loopback>", "", false});
  Outcome o;
  const std::string log = Logged(Url(L"/status/404") + L";" + Url(L"/down/setup_new.exe"), o);
  ExpectHeldPackage(o, dir_ / L"setup_new.exe");
  EXPECT_EQ(o.attempts, 4);  // the proxy, 404 direct; then direct, cut, and resumed
  EXPECT_EQ(ServedFor("/status/404").requests, 1);
  EXPECT_EQ(ServedFor("/down/setup_new.exe").requests, 2);
  std::vector<std::string> attempts;
  for (const std::string& line : Lines(log))
    if (Contains(line, "download attempt")) attempts.push_back(line);
  ASSERT_EQ(attempts.size(), 4u) << log;
  EXPECT_TRUE(Contains(attempts[0], "through proxy " + dead)) << attempts[0];
  for (size_t i = 1; i < attempts.size(); ++i)
    EXPECT_TRUE(Contains(attempts[i], "direct (the manual proxy's proxy unreachable)")) << attempts[i];
  EXPECT_TRUE(Contains(log, "proxy " + dead + " cannot be reached")) << log;
}

// A proxy that takes the request and then keeps silent can be reached: its attempts stay with
// it, and a network that has only the proxy is not given up for a direct line.
TEST_F(ThroughProxy, SilentProxyKeepsItsAttempts) {
  ASSERT_TRUE(SetServerMode(L"silent"));
  InternetOptions options({proxy_, "", "", false});
  Outcome o;
  const std::string log = Logged(HiddenUrl(L"/down/setup_new.exe"), o);
  EXPECT_EQ(o.result.outcome, TOutcome::Network) << Narrow(Describe(o.result));
  EXPECT_EQ(o.result.detail, static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT));
  EXPECT_EQ(o.attempts, 3);
  EXPECT_EQ(ServedFor(HiddenStat("/down/setup_new.exe")).requests, 3);
  EXPECT_FALSE(Contains(log, "cannot be reached")) << log;
  EXPECT_FALSE(Contains(log, " direct (")) << log;
}

// A proxy that wants a password ends the install: nothing is typed or sent for Basic, and the
// logged-on user is offered once to NTLM or Negotiate. The log names the proxy.
TEST_F(ThroughProxy, ProxyAskingForCredentialsEndsTheDownloadNamingTheProxy) {
  for (const wchar_t* mode : {L"basic", L"ntlm"}) {
    SCOPED_TRACE(Narrow(mode));
    ASSERT_TRUE(ResetServer());
    ASSERT_EQ(ServerGet(std::wstring(L"/_proxy/") + mode), "ok");
    InternetOptions options({proxy_, "", "", false});
    Outcome o;
    const std::string log = Logged(HiddenUrl(L"/down/setup_new.exe") + L";" + HiddenUrl(L"/mirror"), o);
    EXPECT_EQ(o.result.outcome, TOutcome::HttpStatus) << Narrow(Describe(o.result));
    EXPECT_EQ(o.result.detail, 407u);
    EXPECT_EQ(o.attempts, 1);
    EXPECT_FALSE(Exists(dir_ / L"setup_new.exe"));
    EXPECT_EQ(ServedFor(HiddenStat("/mirror")).requests, 0) << "the next mirror goes through the same proxy";
    EXPECT_EQ(ServedFor("proxy:auth/Basic").requests, 0) << "a password went to the proxy";
    EXPECT_TRUE(Contains(log, "proxy " + proxy_)) << log;
    if (std::wstring(mode) == L"basic") {
      EXPECT_TRUE(Contains(log, "asks for Basic, which is never answered")) << log;
      EXPECT_EQ(ServedFor("proxy:407").requests, 1);
    } else {
      // Wine has no logged-on user to offer (no NTLM or Kerberos of its own): the request goes
      // again without one, and the second 407 ends it.
      EXPECT_TRUE(Contains(log, "answered with the logged-on user (Negotiate)")) << log;
      EXPECT_TRUE(Contains(log, "refused the logged-on user")) << log;
      EXPECT_EQ(ServedFor("proxy:407").requests, 2);
    }
  }
}

}  // namespace
