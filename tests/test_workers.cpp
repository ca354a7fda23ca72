// The worker thread with an owner, the run-and-wait worker against real processes (this test
// program started again as a child, and cmd), and the package check against the signed,
// unsigned, altered and foreign-signed stand-in packages of the build folder.
// crypt32 is delay-loaded: call it through its stubs (see workers/Verify.cpp).
#define WINIMPM

#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "base/Handles.h"
#include "common/Files.h"
#include "common/Paths.h"
#include "common/Processes.h"
#include "win/Worker.h"
#include "workers/RunProcess.h"
#include "workers/Verify.h"

using namespace testsupport;

namespace {

// Returns the trimmed value, or empty when the variable is unset, empty or 4096 characters or
// longer, since a result of 4096 or more is the size needed rather than the length copied.
std::wstring Env(const wchar_t* name) {
  wchar_t buf[4096] = {};
  DWORD n = ::GetEnvironmentVariableW(name, buf, 4096);
  return n > 0 && n < 4096 ? Trim(buf) : std::wstring();
}

// ---------------------------------------------------------------- TWorker

TEST(Worker, PostedCallRunsOnTheGuiThreadWhenTheLoopGetsToIt) {
  DWORD ranOn = 0;
  // The body posts from the worker thread. The posted call should run only when the test thread
  // drains its queue, recording which thread ran it.
  win::TWorker worker([&](win::TWorkerContext& ctx) { ctx.Post([&] { ranOn = ::GetCurrentThreadId(); }); });
  ASSERT_TRUE(worker.Wait(10000));
  // The body has finished, but the posted call must still be waiting, because nothing has pumped
  // the queue yet.
  EXPECT_EQ(ranOn, 0u) << "ran before the loop was pumped";
  ASSERT_TRUE(DrainPostedCalls());
  EXPECT_EQ(ranOn, ::GetCurrentThreadId());
}

TEST(Worker, CallQueuedBeforeTheOwnerLetGoNeverRuns) {
  bool ran = false;
  auto worker = std::make_unique<win::TWorker>([&](win::TWorkerContext& ctx) { ctx.Post([&] { ran = true; }); });
  // Posted and waiting in the queue: nothing pumps before the owner lets go.
  ASSERT_TRUE(worker->Wait(10000));
  // Destroying the owner while its call is still queued must keep the later drain from running it.
  worker.reset();
  ASSERT_TRUE(DrainPostedCalls());
  EXPECT_FALSE(ran);
}

TEST(Worker, CallPostedAfterTheOwnerGaveUpWaitingNeverRuns) {
  bool ran = false;
  // Both events are manual-reset: release lets the body go on, and posted tells the test the body
  // has already posted.
  base::UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  base::UniqueHandle posted(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  {
    // A body that ignores the stop outlives its owner's wait of 50 ms and posts afterwards.
    win::TWorker worker(
        [&, r = release.get(), p = posted.get()](win::TWorkerContext& ctx) {
          ::WaitForSingleObject(r, 30000);
          // The owner is gone by the time this runs, so this post must come to nothing.
          ctx.Post([&] { ran = true; });
          ::SetEvent(p);
        },
        50);
  }
  ::SetEvent(release.get());
  // Waits for the post before draining; draining earlier would pass without testing anything.
  ASSERT_EQ(::WaitForSingleObject(posted.get(), 30000), WAIT_OBJECT_0);
  ASSERT_TRUE(DrainPostedCalls());
  EXPECT_FALSE(ran);
}

TEST(Worker, DestroyingCancelsRunsTheInterruptAndWaitsForTheBody) {
  std::atomic<bool> interrupted{false}, sawStop{false}, returned{false};
  base::UniqueHandle started(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  {
    win::TWorker worker([&, s = started.get()](win::TWorkerContext& ctx) {
      // The interrupt is expected to run during destruction, before the body sees the stop event.
      ctx.SetInterrupt([&] { interrupted = true; });
      ::SetEvent(s);
      ::WaitForSingleObject(ctx.StopEvent(), 30000);
      sawStop = ctx.StopRequested();
      ::Sleep(200);  // the owner's destructor has to wait for this
      returned = true;
    });
    // Checks state only once the body is surely inside its wait, not before the thread starts.
    ASSERT_EQ(::WaitForSingleObject(started.get(), 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(worker.Running());
    EXPECT_FALSE(worker.Cancelled());
  }
  EXPECT_TRUE(interrupted);
  EXPECT_TRUE(sawStop);
  EXPECT_TRUE(returned) << "the owner let go before the body returned";
}

// ---------------------------------------------------------------- TRunProcessWorker

// The child side of the tests below; runs only when started with its filter. Writes its command
// line into ZARVI_CHILD_MARK, waits for the event ZARVI_CHILD_EVENT and exits with code 7.
TEST(RunProcessChild, DISABLED_Child) {
  // Reads the mark file and event name from the environment set by ChildSignals; run directly,
  // without them, the test just skips.
  const std::wstring mark = Env(L"ZARVI_CHILD_MARK");
  const std::wstring event = Env(L"ZARVI_CHILD_EVENT");
  if (mark.empty() || event.empty()) GTEST_SKIP();
  // The whole command line is written so the parent can compare it exactly, including quoting and
  // padding.
  WriteFileText(mark, Narrow(::GetCommandLineW()));
  base::UniqueHandle go(::OpenEventW(SYNCHRONIZE, FALSE, event.c_str()));
  if (go) ::WaitForSingleObject(go.get(), 60000);
  ::ExitProcess(7);
}

// Appended after the quoted program path; it runs only the child test above, which is otherwise
// disabled.
const wchar_t kChildArgs[] = L" --gtest_filter=RunProcessChild.DISABLED_Child --gtest_also_run_disabled_tests";

// The child's mark file and release event, handed down through the environment.
class ChildSignals {
 public:
  explicit ChildSignals(const TempDir& dir)
      : mark_(dir / L"mark.txt"), event_(L"Local\\zarvi-child-" + std::to_wstring(::GetCurrentProcessId())) {
    // The name holds this process's id so concurrent runs do not share an event. The event is
    // manual-reset and starts unsignalled, so the child blocks until Release or the destructor.
    go_.reset(::CreateEventW(nullptr, TRUE, FALSE, event_.c_str()));
    ::SetEnvironmentVariableW(L"ZARVI_CHILD_MARK", mark_.c_str());
    ::SetEnvironmentVariableW(L"ZARVI_CHILD_EVENT", event_.c_str());
  }
  // Signals the event so a child never waits out its 60 seconds after a failed test, then clears
  // the variables so later children do not see them.
  ~ChildSignals() {
    ::SetEvent(go_.get());
    ::SetEnvironmentVariableW(L"ZARVI_CHILD_MARK", nullptr);
    ::SetEnvironmentVariableW(L"ZARVI_CHILD_EVENT", nullptr);
  }
  // Waits until the child has written its whole command line: the file exists before its
  // content is written.
  bool WaitForChild(const std::wstring& commandLine, DWORD ms = 30000) const {
    // An exact match is needed, so a file that exists but is half written does not count.
    return PumpUntil([&] { return ReadFileBytes(mark_) == Narrow(commandLine); }, ms);
  }
  std::string Mark() const { return ReadFileBytes(mark_); }
  void Release() const { ::SetEvent(go_.get()); }

 private:
  std::wstring mark_;
  std::wstring event_;
  base::UniqueHandle go_;
};

// The owner's record of one run.
struct RunEnd {
  // Counts callback invocations; every test expects exactly one.
  int ends = 0;
  TWorkResult result{TOutcome::Ok, 0xDEADBEEF};
  std::function<void(TWorkResult)> Callback() {
    // Captures this, so the RunEnd must outlive the worker; each test declares it before the
    // worker for that reason.
    return [this](TWorkResult r) {
      ++ends;
      result = r;
    };
  }
};

// Pumps until the end has come and the thread has returned, then delivers anything posted after.
bool Finish(const TRunProcessWorker& w, const RunEnd& end, DWORD ms) {
  // Waits for both the callback and the end of the thread, then drains so that a stray second end
  // would still show up in ends.
  const bool done = PumpUntil([&] { return end.ends > 0 && !w.Running(); }, ms);
  DrainPostedCalls();
  return done;
}

TEST(RunProcess, HeldProgramStartsHoldIsReleasedAndEndComesAfterExit) {
  TempDir dir(L"run");
  // A space and non-ASCII characters in the name check that the path is quoted and passed as
  // Unicode.
  const std::wstring child = dir / L"child 程序.exe";
  ASSERT_TRUE(::CopyFileW(ProgramPath().c_str(), child.c_str(), FALSE));
  ChildSignals signals(dir);
  // Held as the install run holds a verified package: readers only, no writing or deleting.
  base::UniqueFile held(
      ::CreateFileW(child.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  const std::wstring padding(700, L'p');  // beyond the 512 characters of a fixed buffer
  const std::wstring cmd = QuoteArg(child) + kChildArgs + L" --pad=" + padding;

  RunEnd end;
  // The worker takes the handle and is expected to close it once the program has started.
  TRunProcessWorker worker(cmd, std::move(held), end.Callback());
  ASSERT_TRUE(signals.WaitForChild(cmd)) << "the held program did not start, or not with the whole command line: "
                                         << signals.Mark();
  // The hold is gone while the program still runs: the file can be renamed.
  const std::wstring moved = dir / L"moved.exe";
  // Retried for up to 5 s, since the hold may be released a moment after the child writes its
  // mark.
  EXPECT_TRUE(PumpUntil([&] { return ::MoveFileW(child.c_str(), moved.c_str()) != 0; }, 5000));
  // Gives a premature end 300 ms to show itself while the child is still blocked.
  PumpFor(300);
  EXPECT_EQ(end.ends, 0) << "the end came before the program ended";
  EXPECT_TRUE(worker.Running());

  signals.Release();
  ASSERT_TRUE(Finish(worker, end, 30000));
  EXPECT_EQ(end.ends, 1);
  EXPECT_EQ(end.result.outcome, TOutcome::ExitCode) << Narrow(Describe(end.result));
  // The child's ExitProcess(7) comes back as an ExitCode outcome with detail 7.
  EXPECT_EQ(end.result.detail, 7u);
}

TEST(RunProcess, MissingProgramEndsAtOnceAndReleasesTheHold) {
  TempDir dir(L"run-missing");
  const std::wstring file = dir / L"package.exe";
  // Two bytes are enough for a file to hold open; it is never run.
  WriteFileText(file, "MZ");
  base::UniqueFile held(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);

  RunEnd end;
  bool deletableAtEnd = false;
  const DWORD start = ::GetTickCount();
  TRunProcessWorker worker(QuoteArg(dir / L"missing.exe") + L" /VERYSILENT", std::move(held), [&](TWorkResult r) {
    // Records the result through a fresh callback, then tries to delete the held file from inside
    // the end.
    end.Callback()(r);
    deletableAtEnd = ::DeleteFileW(file.c_str()) != 0;
  });
  ASSERT_TRUE(Finish(worker, end, 10000));
  EXPECT_EQ(end.ends, 1);
  EXPECT_EQ(end.result.outcome, TOutcome::StartFailed) << Narrow(Describe(end.result));
  // ERROR_FILE_NOT_FOUND is 2, which is the number in the described text below.
  EXPECT_EQ(end.result.detail, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Describe(end.result), L"start failed, error 2");
  // The failed start must be reported quickly, not after a wait for a process.
  EXPECT_LT(::GetTickCount() - start, 3000u);
  EXPECT_TRUE(deletableAtEnd) << "the hold outlived the failed start";
}

struct ExitCase {
  const char* name;
  DWORD code;
  TOutcome outcome;
  const wchar_t* described;
};
class RunProcessExit : public testing::TestWithParam<ExitCase> {};

TEST_P(RunProcessExit, ReportsTheExitCode) {
  const ExitCase& c = GetParam();
  RunEnd end;
  // An empty UniqueFile means there is no hold to release.
  TRunProcessWorker worker(L"cmd.exe /c exit " + std::to_wstring(c.code), base::UniqueFile(), end.Callback());
  ASSERT_TRUE(Finish(worker, end, 30000));
  EXPECT_EQ(end.ends, 1);
  EXPECT_EQ(end.result.outcome, c.outcome) << Narrow(Describe(end.result));
  // An Ok outcome carries detail 0; an ExitCode outcome carries the code itself.
  EXPECT_EQ(end.result.detail, c.outcome == TOutcome::Ok ? 0u : c.code);
  EXPECT_EQ(Describe(end.result), c.described);
}

INSTANTIATE_TEST_SUITE_P(Codes, RunProcessExit,
                         testing::Values(ExitCase{"Zero", 0, TOutcome::Ok, L"ok"},
                                         ExitCase{"Five", 5, TOutcome::ExitCode, L"exit code 5"}),
                         [](const testing::TestParamInfo<ExitCase>& i) { return std::string(i.param.name); });

TEST(RunProcess, CancelEndsTheWaitAndLeavesTheProcessRunning) {
  TempDir dir(L"run-cancel");
  ChildSignals signals(dir);
  const std::wstring exe = ExtractFileName(ProgramPath());
  // Processes are counted by file name, so the child shows up as one more than this baseline.
  const int before = CountProcesses(exe);
  const std::wstring cmd = QuoteArg(ProgramPath()) + kChildArgs;
  RunEnd end;
  TRunProcessWorker worker(cmd, base::UniqueFile(), end.Callback());
  ASSERT_TRUE(signals.WaitForChild(cmd)) << "the program did not start: " << signals.Mark();

  const DWORD cancelAt = ::GetTickCount();
  worker.Cancel();
  ASSERT_TRUE(Finish(worker, end, 10000));
  // Cancel must end the wait quickly rather than wait for the child, which stays blocked on the
  // event.
  EXPECT_LT(::GetTickCount() - cancelAt, 2000u);
  EXPECT_EQ(end.ends, 1);
  EXPECT_EQ(end.result.outcome, TOutcome::Cancelled) << Narrow(Describe(end.result));
  // The child must still be running: cancelling stops the wait, not the process.
  EXPECT_EQ(CountProcesses(exe), before + 1) << "the cancel ended the process";

  signals.Release();
  // Releasing lets the child exit, so the count returns to the baseline.
  EXPECT_TRUE(PumpUntil([&] { return CountProcesses(exe) == before; }, 30000)) << "the child did not end";
}

// ---------------------------------------------------------------- OpenVerifiedPackage

std::string Upper(std::string s) {
  // The cast to unsigned char keeps toupper defined for bytes above 0x7F.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// SHA-256 of the certificate that signed the file, read from its signature alone (another route
// than the one under test, and blind to whether the signature matches the file); empty when
// unsigned.
std::string SignerHashOf(const std::wstring& path) {
  HCERTSTORE store = nullptr;
  HCRYPTMSG msg = nullptr;
  // Only an embedded PKCS #7 signature in a binary file is accepted; any other file returns empty
  // before anything needs closing.
  if (!::CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store, &msg, nullptr))
    return {};
  std::string hex;
  DWORD size = 0;
  // The first call gets the size; the second fills the issuer and serial number that identify the
  // signer.
  if (::CryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size)) {
    std::string info(size, '\0');
    if (::CryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &size)) {
      PCCERT_CONTEXT cert = ::CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                         CERT_FIND_SUBJECT_CERT, info.data(), nullptr);
      BYTE hash[32];
      DWORD n = sizeof(hash);
      if (cert && ::CryptHashCertificate2(L"SHA256", 0, nullptr, cert->pbCertEncoded, cert->cbCertEncoded, hash, &n)) {
        for (DWORD i = 0; i < n; ++i) {
          // Lower-case hex, 64 characters for 32 bytes; FixturesAreWhatTheirNamesSay compares it
          // with pin_ unchanged.
          static const char d[] = "0123456789abcdef";
          hex += d[hash[i] >> 4];
          hex += d[hash[i] & 15];
        }
      }
      if (cert) ::CertFreeCertificateContext(cert);
    }
  }
  ::CryptMsgClose(msg);
  ::CertCloseStore(store, 0);
  return hex;
}

class VerifyPackage : public testing::Test {
 protected:
  void SetUp() override {
    pin_ = SignerPin();
    if (pin_.empty()) GTEST_SKIP() << "no signer pin (ZARVI_TEST_SIGNER_SHA256 or a build with ZARVI_SIGNER_CERT)";
    for (const wchar_t* n : {L"setup_new.exe", L"setup_unsigned.exe", L"setup_altered.exe", L"setup_foreign.exe"})
      if (!Exists(StandInPackage(n))) GTEST_SKIP() << "stand-in packages not built: " << Narrow(StandInPackage(n));
  }
  std::string pin_;
};

TEST_F(VerifyPackage, FixturesAreWhatTheirNamesSay) {
  // The altered package still carries the pinned signature; SignerHashOf cannot tell that its
  // content has changed.
  EXPECT_EQ(SignerHashOf(StandInPackage(L"setup_new.exe")), pin_);
  EXPECT_EQ(SignerHashOf(StandInPackage(L"setup_altered.exe")), pin_);
  EXPECT_EQ(SignerHashOf(StandInPackage(L"setup_unsigned.exe")), "");
  const std::string foreign = SignerHashOf(StandInPackage(L"setup_foreign.exe"));
  // The foreign package is signed, hence 64 characters, but by a different certificate.
  EXPECT_EQ(foreign.size(), 64u);
  EXPECT_NE(foreign, pin_);
}

struct VerifyCase {
  const char* name;
  const wchar_t* file;
  // How each case derives its pin from pin_: unchanged, upper-cased, read from the file's own
  // signature, empty, or with its first character dropped (63 characters).
  enum Pin { Signer, SignerUpperCase, FilesOwnSigner, Empty, Short } pin;
  bool accepted;
};

class VerifyTable : public VerifyPackage, public testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyTable, AcceptsOnlyAnIntactSignatureByThePinnedSigner) {
  const VerifyCase& c = GetParam();
  const std::wstring path = StandInPackage(c.file);
  std::string pin;
  switch (c.pin) {
    case VerifyCase::Signer:
      pin = pin_;
      break;
    case VerifyCase::SignerUpperCase:
      pin = Upper(pin_);
      break;
    case VerifyCase::FilesOwnSigner:
      pin = SignerHashOf(path);
      break;
    case VerifyCase::Empty:
      break;
    case VerifyCase::Short:
      pin = pin_.substr(1);
      break;
  }
  base::UniqueFile h = OpenVerifiedPackage(path, pin);
  // A valid handle counts as acceptance; a null one counts as refusal.
  EXPECT_EQ(static_cast<bool>(h), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Packages, VerifyTable,
    testing::Values(VerifyCase{"Good", L"setup_new.exe", VerifyCase::Signer, true},
                    VerifyCase{"GoodUpperCasePin", L"setup_new.exe", VerifyCase::SignerUpperCase, true},
                    VerifyCase{"GoodEmptyPin", L"setup_new.exe", VerifyCase::Empty, false},
                    VerifyCase{"GoodShortPin", L"setup_new.exe", VerifyCase::Short, false},
                    VerifyCase{"Unsigned", L"setup_unsigned.exe", VerifyCase::Signer, false},
                    // Signed by the pinned signer, then changed: the signature check must refuse.
                    VerifyCase{"Altered", L"setup_altered.exe", VerifyCase::Signer, false},
                    VerifyCase{"Foreign", L"setup_foreign.exe", VerifyCase::Signer, false},
                    // The foreign package passes with its own signer pinned: the pin is what
                    // refuses it above.
                    VerifyCase{"ForeignWithItsOwnPin", L"setup_foreign.exe", VerifyCase::FilesOwnSigner, true},
                    VerifyCase{"Missing", L"setup_missing.exe", VerifyCase::Signer, false}),
    [](const testing::TestParamInfo<VerifyCase>& i) { return std::string(i.param.name); });

TEST_F(VerifyPackage, HeldPackageCannotBeReplacedUntilReleased) {
  TempDir dir(L"verify");
  // A non-ASCII directory name with a space checks that verification handles such paths.
  const std::wstring path = dir / L"下载 目录\\setup_new.exe";
  EnsureDirectory(ExtractFilePath(path));
  ASSERT_TRUE(::CopyFileW(StandInPackage(L"setup_new.exe").c_str(), path.c_str(), FALSE));

  base::UniqueFile h = OpenVerifiedPackage(path, pin_);
  ASSERT_TRUE(h);
  // The returned handle must read from the file's start, so the first two bytes are the
  // executable's header.
  char head[2] = {};
  DWORD got = 0;
  EXPECT_TRUE(::ReadFile(h.get(), head, 2, &got, nullptr));
  EXPECT_EQ(std::string(head, got), "MZ");

  // Deleting, renaming, overwriting and opening for writing must all fail while the verified
  // handle is open.
  EXPECT_FALSE(::DeleteFileW(path.c_str()));
  EXPECT_FALSE(::MoveFileW(path.c_str(), (dir / L"other.exe").c_str()));
  EXPECT_FALSE(::CopyFileW(StandInPackage(L"setup_foreign.exe").c_str(), path.c_str(), FALSE));
  base::UniqueFile writer(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
  EXPECT_FALSE(writer);
  // The file still carries the pinned signer, so nothing replaced it.
  EXPECT_EQ(SignerHashOf(path), pin_);

  h.reset();
  // Once the handle is released, the file can be deleted again.
  EXPECT_TRUE(::DeleteFileW(path.c_str()));
}

}  // namespace
