// Folder, file, process and registry helpers against real files, processes and the registry of
// the private Wine prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "AppTestSupport.h"
#include "TestSupport.h"
#include "common/Files.h"
#include "common/Log.h"
#include "common/Paths.h"
#include "common/Processes.h"
#include "common/Registry.h"

using namespace testsupport;

namespace {

// ---------------------------------------------------------------- folders

TEST(EnsureDirectory, CreatesEveryMissingLevel) {
  TempDir t(L"ensure");
  EnsureDirectory(t / L"a\\b\\c\\");
  EXPECT_TRUE(DirectoryExists(t / L"a\\b\\c"));
  EnsureDirectory(t / L"x\\y");  // without a final backslash
  EXPECT_TRUE(DirectoryExists(t / L"x\\y"));
  EnsureDirectory(L"");  // swallowed
}

// A nested tree: two levels, a hidden file, a read-only file deep down.
struct Tree {
  explicit Tree(const TempDir& t) : root(t / L"tree\\") {
    WriteFileText(root + L"top.txt", "1");
    WriteFileText(root + L"sub\\a.txt", "2");
    WriteFileText(root + L"sub\\deeper\\b.txt", "3");
    WriteFileText(root + L"other\\hidden.txt", "4");
    ::SetFileAttributesW((root + L"other\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  }
  void AddReadOnly() {
    WriteFileText(root + L"sub\\deeper\\ro.txt", "5");
    ::SetFileAttributesW((root + L"sub\\deeper\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  }
  std::wstring root;
};

TEST(DeleteDirectory, RemovesNestedTreeWithHiddenFiles) {
  TempDir t(L"deldir");
  Tree tree(t);
  DeleteDirectory(ExcludeTrailingBackslash(tree.root));
  EXPECT_FALSE(Exists(tree.root));
}

TEST(DeleteDirectory, KeepsReadOnlyFileAndItsParents) {
  TempDir t(L"deldir-ro");
  Tree tree(t);
  tree.AddReadOnly();
  DeleteDirectory(tree.root);
  EXPECT_TRUE(Exists(tree.root + L"sub\\deeper\\ro.txt"));
  EXPECT_FALSE(Exists(tree.root + L"sub\\deeper\\b.txt"));
  EXPECT_FALSE(Exists(tree.root + L"sub\\a.txt"));
  EXPECT_FALSE(Exists(tree.root + L"top.txt"));
  EXPECT_FALSE(Exists(tree.root + L"other"));
}

TEST(DeleteDirectory, MissingFolderDeletesNothing) {
  TempDir t(L"deldir-missing");
  WriteFileText(t / L"keep.txt", "k");
  DeleteDirectory(t / L"nothere");
  EXPECT_TRUE(Exists(t / L"keep.txt"));
}

struct TreeFlagsCase {
  const char* name;
  bool keepRoot, keepSubfolders;
  bool rootStays, subfoldersStay;
};
class DeleteDirectoryTreeFlags : public testing::TestWithParam<TreeFlagsCase> {};

TEST_P(DeleteDirectoryTreeFlags, KeepsWhatTheFlagsSay) {
  const auto& c = GetParam();
  TempDir t(L"deltree");
  Tree tree(t);
  tree.AddReadOnly();
  ::SetFileAttributesW((tree.root + L"sub\\deeper\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteDirectoryTree(tree.root, c.keepRoot, c.keepSubfolders);
  // Every file goes whatever its attributes.
  EXPECT_FALSE(Exists(tree.root + L"top.txt"));
  EXPECT_FALSE(Exists(tree.root + L"other\\hidden.txt"));
  EXPECT_FALSE(Exists(tree.root + L"sub\\deeper\\b.txt"));
  EXPECT_EQ(Exists(tree.root + L"sub\\deeper"), c.subfoldersStay);
  EXPECT_EQ(Exists(tree.root), c.rootStays);
}

INSTANTIATE_TEST_SUITE_P(Flags, DeleteDirectoryTreeFlags,
                         testing::Values(TreeFlagsCase{"RemoveAll", false, false, false, false},
                                         TreeFlagsCase{"KeepRoot", true, false, true, false},
                                         // The root is not empty when subfolders stay, so it stays too.
                                         TreeFlagsCase{"KeepSubfolders", false, true, true, true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(DeleteDirectoryTree, MissingFolderDoesNothing) {
  TempDir t(L"deltree-missing");
  DeleteDirectoryTree(t / L"nothere\\", false, false);
  EXPECT_TRUE(Exists(t.path()));
}

TEST(TreeDeletion, RefusesRootsAndRelativePaths) {
  for (const wchar_t* p : {L"", L"   ", L"C:", L"C:\\", L"c:\\\\", L"C:\\Windows\\..", L"\\", L"relative\\dir",
                           L"\\\\server\\share", L"\\\\server\\share\\"})
    EXPECT_TRUE(IsUnsafeTreeRoot(p)) << Narrow(p);
  for (const wchar_t* p : {L"C:\\Program Files\\Zarvi", L"C:\\a\\", L"D:\\x"})
    EXPECT_FALSE(IsUnsafeTreeRoot(p)) << Narrow(p);
}

// Prepared by tests/e2e/links.sh: a folder whose tree holds a link to a folder and a link to a
// file outside it, made on the host.
TEST(TreeDeletion, LinksToOutsideAreNeverFollowed) {
  wchar_t buf[1024] = {};
  if (!::GetEnvironmentVariableW(L"ZARVI_LINK_FIXTURE", buf, 1024)) GTEST_SKIP() << "run by tests/e2e/links.sh";
  const std::wstring fixture = IncludeTrailingBackslash(buf);
  DeleteDirectory(fixture + L"tree1");
  DeleteDirectoryTree(fixture + L"tree2", false, false);
  EXPECT_TRUE(Exists(fixture + L"outside\\precious.txt"));
  EXPECT_TRUE(Exists(fixture + L"outside\\file-target.txt"));
  EXPECT_FALSE(Exists(fixture + L"tree1\\plain.txt"));
  EXPECT_FALSE(Exists(fixture + L"tree2\\plain.txt"));
}

// ---------------------------------------------------------------- work folders

// Whether the file system keeps the DACLs it is given; Wine 8 keeps none and reports one made
// from the Unix permissions instead.
bool KeepsDacls(const std::wstring& folder) { return SecurityOf(folder).find(L"D:P") != std::wstring::npos; }

void ExpectProtected(const std::wstring& sddl) {
  EXPECT_NE(sddl.find(L"D:P"), std::wstring::npos) << "protected: nothing inherited; " << Narrow(sddl);
  EXPECT_NE(sddl.find(L"(A;OICI;FA;;;BA)"), std::wstring::npos) << Narrow(sddl);
  EXPECT_NE(sddl.find(L"(A;OICI;FA;;;SY)"), std::wstring::npos) << Narrow(sddl);
  EXPECT_NE(sddl.find(L"(A;OICI;0x1200a9;;;BU)"), std::wstring::npos) << "users read and run; " << Narrow(sddl);
  EXPECT_EQ(sddl.find(L"WD)"), std::wstring::npos) << "nothing for everyone; " << Narrow(sddl);
  EXPECT_EQ(std::count(sddl.begin(), sddl.end(), L'('), 3) << Narrow(sddl);
}

TEST(WorkFolders, AreFreshAndGoWithEverythingInThem) {
  const std::wstring a = CreateWorkFolder(), b = CreateWorkFolder();
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(ExtractFilePath(ExcludeTrailingBackslash(a)), WorkRoot());
  WriteFileText(a + L"x.txt", "x");
  DeleteWorkFolder(a);
  DeleteWorkFolder(b);
  EXPECT_FALSE(Exists(a));
  EXPECT_FALSE(Exists(b));
}

TEST(WorkFolders, SecurityIsAdministratorsAndSystemWithUsersReadingOnly) {
  ExpectProtected(ProtectedFolderSddl());
  const std::wstring a = CreateWorkFolder();
  ASSERT_FALSE(a.empty());
  TempDir t(L"protect");
  const std::wstring open = t / L"open";
  ASSERT_TRUE(::CreateDirectoryW(open.c_str(), nullptr));
  ASSERT_TRUE(CreateProtectedFolder(open)) << "a folder made beforehand is secured too";
  const bool kept = KeepsDacls(a);
  DeleteWorkFolder(a);
  if (!kept) GTEST_SKIP() << "this file system keeps no DACLs (Wine): read back " << Narrow(SecurityOf(open));
  ExpectProtected(SecurityOf(WorkRoot()));
  ExpectProtected(SecurityOf(open));
}

TEST(DeleteFileByHandle, RemovesReadOnlyFilesAndReportsWhatIsLeft) {
  TempDir t(L"by handle");
  const std::wstring f = t / L"ro.txt";
  WriteFileText(f, "x");
  ::SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(DeleteFileByHandle(f));
  EXPECT_FALSE(Exists(f));
  EXPECT_TRUE(DeleteFileByHandle(f)) << "already gone";
  EXPECT_FALSE(DeleteFileByHandle(t.path())) << "not a file";
}

// ---------------------------------------------------------------- processes

TEST(KillProcessByName, Sleeper) {
  if (!::GetEnvironmentVariableW(L"ZARVI_SLEEP_CHILD", nullptr, 0)) GTEST_SKIP() << "child only";
  ::Sleep(60000);
}

TEST(KillProcessByName, EndsEveryProcessOfTheNameInAnyCase) {
  if (::GetEnvironmentVariableW(L"ZARVI_SLEEP_CHILD", nullptr, 0)) GTEST_SKIP();
  TempDir t(L"kill");
  const std::wstring copy = t / L"ZarviKillMe.exe";
  ASSERT_TRUE(::CopyFileW(ProgramPath().c_str(), copy.c_str(), FALSE));
  ::SetEnvironmentVariableW(L"ZARVI_SLEEP_CHILD", L"1");
  HANDLE a = StartProcess(BuildCommandLine(copy, {L"--gtest_filter=KillProcessByName.Sleeper"}));
  HANDLE b = StartProcess(BuildCommandLine(copy, {L"--gtest_filter=KillProcessByName.Sleeper"}));
  ::SetEnvironmentVariableW(L"ZARVI_SLEEP_CHILD", nullptr);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(PumpUntil([] { return CountProcesses(L"ZarviKillMe.exe") == 2; }, 10000));
  KillProcessByName(L"zarviKILLme.EXE");
  EXPECT_EQ(::WaitForSingleObject(a, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(::WaitForSingleObject(b, 10000), WAIT_OBJECT_0);
  ::CloseHandle(a);
  ::CloseHandle(b);
  KillProcessByName(L"NoSuchProgram.exe");  // matches nothing, does nothing
}

// ---------------------------------------------------------------- command lines

TEST(CommandLine, QuotesPathsAndArgumentsThatNeedIt) {
  EXPECT_EQ(QuoteArg(L"C:\\Program Files\\x.exe"), L"\"C:\\Program Files\\x.exe\"");
  EXPECT_EQ(QuoteArg(L"C:\\dir\\"), L"\"C:\\dir\\\\\"");
  EXPECT_EQ(QuoteArg(L"a\"b"), L"\"a\\\"b\"");
  EXPECT_EQ(BuildCommandLine(L"C:\\a b\\p.exe", {L"/VERYSILENT", L"two words"}),
            L"\"C:\\a b\\p.exe\" /VERYSILENT \"two words\"");
}

// ---------------------------------------------------------------- registry

TEST(Registry, ValuesReadBackAndMissingOnesReadEmpty) {
  ScratchKey key;
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, key.path() + L"\\a", L"v"), L"");
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, key.path() + L"\\a\\b", L"v", L"值 with blanks"));
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, key.path() + L"\\a\\b", L"v"), L"值 with blanks");
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, key.path() + L"\\a\\b", L"other"), L"");
}

}  // namespace

// ---------------------------------------------------------------- log

namespace {

TEST(RunLog, EachRunStartsAFileAndKeepsThePreviousOneAsOld) {
  TempDir dir(L"log");
  const std::wstring path = dir / L"ZarviSetup.log";
  Log(L"before the start: nowhere");
  StartLog(path);
  Log(L"first run 澜星\nsecond line");
  StartLog(path);
  Log(Format(L"second run %d %ls %ls", 5, UrlForLog(L"http://127.0.0.1:1/down/p.exe?token=secret#x").c_str(),
             UrlForLog(L"https://user:secret@127.0.0.1:2/a@b").c_str()));
  StopLog();
  Log(L"after the end: nowhere");
  const std::string old = ReadFileBytes(path + L".old"), now = ReadFileBytes(path);
  EXPECT_NE(old.find("first run \xE6\xBE\x9C\xE6\x98\x9F second line\r\n"), std::string::npos) << old;
  EXPECT_EQ(old.find("second run"), std::string::npos);
  EXPECT_NE(now.find(" second run 5 http://127.0.0.1:1/down/p.exe https://127.0.0.1:2/a@b\r\n"), std::string::npos)
      << now;
  EXPECT_EQ(now.find("secret"), std::string::npos);
  EXPECT_EQ(now.find("nowhere"), std::string::npos);
  ASSERT_GE(now.size(), 24u);
  EXPECT_EQ(now[4], '-');  // "YYYY-MM-DD hh:mm:ss.mmm "
  EXPECT_EQ(now[19], '.');
}

TEST(RunLog, ASecondNameOfAnotherFileIsRefused) {
  TempDir dir(L"log link");
  const std::wstring target = dir / L"precious.txt", path = dir / L"ZarviSetup.log";
  WriteFileText(target, "keep");
  ::DeleteFileW((path + L".old").c_str());
  if (!::CreateHardLinkW(path.c_str(), target.c_str(), nullptr)) GTEST_SKIP() << "no hard links here";
  // The planted name is moved aside as the old log, and a new plain file is begun.
  StartLog(path);
  Log(L"line");
  StopLog();
  EXPECT_EQ(ReadFileBytes(target), "keep");
}

}  // namespace
