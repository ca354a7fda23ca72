// The run-and-wait worker against real processes (this test program started again as a child),
// and the package check against the signed, unsigned, altered and foreign-signed stand-in
// packages of the build folder.
// crypt32 is delay-loaded: call it through its stubs (see workers/Verify.cpp).
#define WINIMPM

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>

#include "BuildConfig.h"
#include "TestSupport.h"
#include "common/UCommFunc.h"
#include "workers/UDownload.h"
#include "workers/Verify.h"

using namespace testsupport;

namespace {

std::wstring Env(const wchar_t* name) {
  wchar_t buf[4096] = {};
  DWORD n = ::GetEnvironmentVariableW(name, buf, 4096);
  return n > 0 && n < 4096 ? Trim(buf) : std::wstring();
}

bool Ended(win::TThread* t) { return ::WaitForSingleObject(t->Handle(), 0) == WAIT_OBJECT_0; }

// Runs the message loop until the worker's thread has ended, then frees it. Every callback is a
// blocking synchronised call, so once the thread is gone no callback can follow.
void FinishAndFree(win::TThread* t, DWORD ms) {
  ASSERT_TRUE(PumpUntil([&] { return Ended(t); }, ms)) << "worker still running";
  delete t;
}

// ---------------------------------------------------------------- TInstallWait

// The child side of the tests below; runs only when started with its filter. Writes its command
// line into ZARVI_CHILD_MARK, waits for the event ZARVI_CHILD_EVENT and exits with code 7.
TEST(InstallWaitChild, DISABLED_Child) {
  const std::wstring mark = Env(L"ZARVI_CHILD_MARK");
  const std::wstring event = Env(L"ZARVI_CHILD_EVENT");
  if (mark.empty() || event.empty()) GTEST_SKIP();
  WriteFileText(mark, Narrow(::GetCommandLineW()));
  win::UniqueHandle go(::OpenEventW(SYNCHRONIZE, FALSE, event.c_str()));
  if (go) ::WaitForSingleObject(go.get(), 60000);
  ::ExitProcess(7);
}

TEST(InstallWait, HeldProgramStartsHoldIsReleasedAndEndComesAfterExit) {
  TempDir dir(L"wait");
  const std::wstring child = dir / L"child 程序.exe";
  ASSERT_TRUE(::CopyFileW(ProgramPath().c_str(), child.c_str(), FALSE));
  const std::wstring mark = dir / L"mark.txt";
  const std::wstring eventName = L"Local\\zarvi-wait-" + std::to_wstring(::GetCurrentProcessId());
  win::UniqueHandle go(::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
  ::SetEnvironmentVariableW(L"ZARVI_CHILD_MARK", mark.c_str());
  ::SetEnvironmentVariableW(L"ZARVI_CHILD_EVENT", eventName.c_str());
  // Held as the install run holds a verified package: readers only, no writing or deleting.
  win::UniqueFile held(::CreateFileW(child.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  const std::wstring padding(700, L'p');  // beyond the 512 characters of a fixed buffer
  const std::wstring cmd = QuoteArg(child) +
                           L" --gtest_filter=InstallWaitChild.DISABLED_Child --gtest_also_run_disabled_tests"
                           L" --pad=" + padding;

  int ends = 0;
  void* sender = &ends;
  auto* w = new TInstallWait(cmd, std::move(held));
  w->ExecuteEnd = [&](void* s) {
    ++ends;
    sender = s;
  };

  ASSERT_TRUE(PumpUntil([&] { return Exists(mark); }, 30000)) << "the held program did not start";
  EXPECT_NE(ReadFileBytes(mark).find(Narrow(padding)), std::string::npos) << "command line cut short";
  // The hold is gone while the program still runs: the file can be renamed.
  const std::wstring moved = dir / L"moved.exe";
  EXPECT_TRUE(PumpUntil([&] { return ::MoveFileW(child.c_str(), moved.c_str()) != 0; }, 5000));
  PumpFor(300);
  EXPECT_EQ(ends, 0) << "ExecuteEnd before the program ended";

  ::SetEvent(go.get());
  FinishAndFree(w, 30000);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(sender, nullptr);
  ::SetEnvironmentVariableW(L"ZARVI_CHILD_MARK", nullptr);
  ::SetEnvironmentVariableW(L"ZARVI_CHILD_EVENT", nullptr);
}

TEST(InstallWait, MissingProgramEndsAtOnceAndReleasesTheHold) {
  TempDir dir(L"wait-missing");
  const std::wstring file = dir / L"package.exe";
  WriteFileText(file, "MZ");
  win::UniqueFile held(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);

  int ends = 0;
  bool deletableAtEnd = false;
  const DWORD start = ::GetTickCount();
  auto* w = new TInstallWait(QuoteArg(dir / L"missing.exe") + L" /VERYSILENT", std::move(held));
  w->ExecuteEnd = [&](void*) {
    ++ends;
    deletableAtEnd = ::DeleteFileW(file.c_str()) != 0;
  };
  FinishAndFree(w, 10000);
  EXPECT_EQ(ends, 1);
  EXPECT_LT(::GetTickCount() - start, 3000u);
  EXPECT_TRUE(deletableAtEnd) << "the hold outlived the failed start";
}

// ---------------------------------------------------------------- OpenVerifiedPackage

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string PinnedSigner() {
  std::string pin = Narrow(Env(L"ZARVI_TEST_SIGNER_SHA256"));
  return Lower(pin.empty() ? std::string(ZARVI_SIGNER_CERT_SHA256) : pin);
}

std::wstring Package(const wchar_t* name) { return std::wstring(L"Z:\\stand-in\\") + name; }

// SHA-256 of the certificate that signed the file, read from its signature alone (another route
// than the one under test, and blind to whether the signature matches the file); empty when
// unsigned.
std::string SignerHashOf(const std::wstring& path) {
  HCERTSTORE store = nullptr;
  HCRYPTMSG msg = nullptr;
  if (!::CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store, &msg, nullptr))
    return {};
  std::string hex;
  DWORD size = 0;
  if (::CryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size)) {
    std::string info(size, '\0');
    if (::CryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &size)) {
      PCCERT_CONTEXT cert = ::CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                         CERT_FIND_SUBJECT_CERT, info.data(), nullptr);
      BYTE hash[32];
      DWORD n = sizeof(hash);
      if (cert && ::CryptHashCertificate2(L"SHA256", 0, nullptr, cert->pbCertEncoded, cert->cbCertEncoded, hash, &n)) {
        for (DWORD i = 0; i < n; ++i) {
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
    pin_ = PinnedSigner();
    if (pin_.empty()) GTEST_SKIP() << "no signer pin (ZARVI_TEST_SIGNER_SHA256 or a build with ZARVI_SIGNER_CERT)";
    for (const wchar_t* n : {L"setup_new.exe", L"setup_unsigned.exe", L"setup_altered.exe", L"setup_foreign.exe"})
      if (!Exists(Package(n))) GTEST_SKIP() << "stand-in packages not built: " << Narrow(Package(n));
  }
  std::string pin_;
};

TEST_F(VerifyPackage, FixturesAreWhatTheirNamesSay) {
  EXPECT_EQ(SignerHashOf(Package(L"setup_new.exe")), pin_);
  EXPECT_EQ(SignerHashOf(Package(L"setup_altered.exe")), pin_);
  EXPECT_EQ(SignerHashOf(Package(L"setup_unsigned.exe")), "");
  const std::string foreign = SignerHashOf(Package(L"setup_foreign.exe"));
  EXPECT_EQ(foreign.size(), 64u);
  EXPECT_NE(foreign, pin_);
}

struct VerifyCase {
  const char* name;
  const wchar_t* file;
  enum Pin { Signer, SignerUpperCase, FilesOwnSigner, Empty, Short } pin;
  bool accepted;
};

class VerifyTable : public VerifyPackage, public testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyTable, AcceptsOnlyAnIntactSignatureByThePinnedSigner) {
  const VerifyCase& c = GetParam();
  const std::wstring path = Package(c.file);
  std::string pin;
  switch (c.pin) {
    case VerifyCase::Signer: pin = pin_; break;
    case VerifyCase::SignerUpperCase: pin = Upper(pin_); break;
    case VerifyCase::FilesOwnSigner: pin = SignerHashOf(path); break;
    case VerifyCase::Empty: break;
    case VerifyCase::Short: pin = pin_.substr(1); break;
  }
  win::UniqueFile h = OpenVerifiedPackage(path, pin);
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
  const std::wstring path = dir / L"下载 目录\\setup_new.exe";
  EnsureDirectory(ExtractFilePath(path));
  ASSERT_TRUE(::CopyFileW(Package(L"setup_new.exe").c_str(), path.c_str(), FALSE));

  win::UniqueFile h = OpenVerifiedPackage(path, pin_);
  ASSERT_TRUE(h);
  char head[2] = {};
  DWORD got = 0;
  EXPECT_TRUE(::ReadFile(h.get(), head, 2, &got, nullptr));
  EXPECT_EQ(std::string(head, got), "MZ");

  EXPECT_FALSE(::DeleteFileW(path.c_str()));
  EXPECT_FALSE(::MoveFileW(path.c_str(), (dir / L"other.exe").c_str()));
  EXPECT_FALSE(::CopyFileW(Package(L"setup_foreign.exe").c_str(), path.c_str(), FALSE));
  win::UniqueFile writer(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(writer);
  EXPECT_EQ(SignerHashOf(path), pin_);

  h.reset();
  EXPECT_TRUE(::DeleteFileW(path.c_str()));
}

}  // namespace
