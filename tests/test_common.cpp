// Folder, file, process and registry helpers against real files, processes and the registry of
// the private Wine prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <sddl.h>
#include <shlobj.h>
#include <algorithm>
#include <ostream>

#include "AppTestSupport.h"
#include "TestSupport.h"
#include "app/Package.h"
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

// ---------------------------------------------------------------- who may write

// Descriptors built in memory: Wine keeps no owners and makes every DACL from the Unix mode.
struct SecurityCase {
  const char* name;
  const wchar_t* sddl;
  bool ownedByAdministrators, writableByOthers;
};
void PrintTo(const SecurityCase& c, std::ostream* os) { *os << c.name; }
class Security : public testing::TestWithParam<SecurityCase> {};

TEST_P(Security, OwnerAndWriters) {
  const SecurityCase& c = GetParam();
  const TSecurityDescriptor sd = SecurityFromSddl(c.sddl);
  ASSERT_TRUE(sd);
  EXPECT_EQ(OwnedByAdministrators(sd.get(), true), c.ownedByAdministrators);
  EXPECT_EQ(WritableByOthers(sd.get(), true), c.writableByOthers);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, Security,
    testing::Values(
        SecurityCase{"ProgramFiles", ProtectedFolderSddl(), true, false},
        SecurityCase{"SystemOwnerAdminsOnly", L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)", true, false},
        SecurityCase{"TrustedInstaller",
                     L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:(A;;FA;;;S-1-5-80-"
                     L"956008885-3418522649-1831038044-1853292631-2271478464)(A;;0x1200a9;;;BU)",
                     true, false},
        SecurityCase{"ForeignOwner", L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", false, true},
        SecurityCase{"UsersOwner", L"O:BUD:P(A;OICI;FA;;;BA)", false, true},
        SecurityCase{"DriveRootSubfolder", L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;AU)", true, true},
        SecurityCase{"UsersMayAppend", L"O:BAD:(A;;FA;;;BA)(A;;0x1200ad;;;BU)", true, true},
        SecurityCase{"UsersMayChangeTheDacl", L"O:BAD:(A;;FA;;;BA)(A;;0x1200a9;;;BU)(A;;WD;;;BU)", true, true},
        SecurityCase{"EveryoneFull", L"O:BAD:(A;;FA;;;WD)", true, true},
        // Entries that only pass to what is made inside do not open the folder itself.
        SecurityCase{"CreatorOwnerInheritOnly", L"O:BAD:(A;;FA;;;BA)(A;OICIIO;FA;;;CO)(A;;0x1200a9;;;BU)", true, false},
        SecurityCase{"DenialsOnly", L"O:BAD:(D;;FA;;;WD)(A;;FA;;;BA)", true, false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Security, NoDaclIsWritableByEveryone) {
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  const TSecurityDescriptor admins = SecurityFromSddl(L"O:BA");
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  ASSERT_TRUE(::GetSecurityDescriptorOwner(admins.get(), &owner, &defaulted));
  ASSERT_TRUE(::SetSecurityDescriptorOwner(&sd, owner, FALSE));
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
  EXPECT_TRUE(OwnedByAdministrators(&sd, true));
  EXPECT_TRUE(WritableByOthers(&sd, true));
}

TEST(Security, WhereOwnersAreNotKeptThisProcesssUserStandsForTheAdministrators) {
  HANDLE raw = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw));
  base::UniqueHandle token(raw);
  alignas(TOKEN_USER) BYTE buf[256];
  DWORD n = 0;
  ASSERT_TRUE(::GetTokenInformation(token.get(), TokenUser, buf, sizeof(buf), &n));
  LPWSTR sid = nullptr;
  ASSERT_TRUE(::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &sid));
  const std::wstring text = L"O:" + std::wstring(sid) + L"D:(A;;FA;;;" + sid + L")(A;;FA;;;SY)";
  ::LocalFree(sid);
  const TSecurityDescriptor sd = SecurityFromSddl(text.c_str());
  EXPECT_FALSE(OwnedByAdministrators(sd.get(), true));
  EXPECT_TRUE(WritableByOthers(sd.get(), true));
  EXPECT_TRUE(OwnedByAdministrators(sd.get(), false));
  EXPECT_FALSE(WritableByOthers(sd.get(), false));
}

// ---------------------------------------------------------------- the work root under attack

// The root's name as WorkRoot() uses it, without a final backslash.
std::wstring RootName() {
  wchar_t buf[MAX_PATH + 1] = {};
  ::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf);
  return IncludeTrailingBackslash(buf) + L"ZarviSetup";
}

// Whatever a test planted or moved aside next to the root goes afterwards.
struct PlantedRoot {
  PlantedRoot() {
    DeleteDirectoryTree(RootName(), false, false);
    ::DeleteFileW(RootName().c_str());
  }
  ~PlantedRoot() {
    WIN32_FIND_DATAW fd;
    const std::wstring parent = ExtractFilePath(RootName());
    base::UniqueFind find(::FindFirstFileW((RootName() + L".*.moved").c_str(), &fd));
    if (!find) return;
    do {
      const std::wstring path = parent + fd.cFileName;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        DeleteDirectoryTree(path, false, false);
      else
        ::DeleteFileW(path.c_str());
    } while (::FindNextFileW(find.get(), &fd));
  }
  // The content of what was moved aside (a file), or the names in it (a folder).
  static std::vector<std::string> MovedAside() {
    std::vector<std::string> found;
    WIN32_FIND_DATAW fd;
    const std::wstring parent = ExtractFilePath(RootName());
    base::UniqueFind find(::FindFirstFileW((RootName() + L".*.moved").c_str(), &fd));
    if (!find) return found;
    do {
      const std::wstring path = parent + fd.cFileName;
      found.push_back((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                          ? "folder:" + ReadFileBytes(path + L"\\planted.txt")
                          : "file:" + ReadFileBytes(path));
    } while (::FindNextFileW(find.get(), &fd));
    return found;
  }
};

TEST(WorkRoot, AFilePlantedAtItsNameIsMovedAsideAndTheRootMadeAnew) {
  PlantedRoot planted;
  WriteFileText(RootName(), "a user's file");
  const std::wstring folder = CreateWorkFolder();
  ASSERT_FALSE(folder.empty()) << "the install goes on";
  EXPECT_EQ(ExtractFilePath(ExcludeTrailingBackslash(folder)), RootName() + L"\\");
  EXPECT_EQ(PlantedRoot::MovedAside(), (std::vector<std::string>{"file:a user's file"}));
  DeleteWorkFolder(folder);
}

TEST(WorkRoot, AFolderOfSomeoneElsesIsMovedAsideWithWhatHePutInIt) {
  PlantedRoot planted;
  WriteFileText(RootName() + L"\\planted.txt", "his");
  WriteFileText(RootName() + L"\\0123456789ABCDEF0123456789ABCDEF\\ZarviServe.exe", "his program");
  // Wine keeps no owners: the first look finds a foreign owner, the root made anew is ours.
  static int looks;
  looks = 0;
  const TOwnerCheck previous = SetWorkRootOwnerCheckForTesting([](PSECURITY_DESCRIPTOR) { return looks++ > 0; });
  const std::wstring folder = CreateWorkFolder();
  SetWorkRootOwnerCheckForTesting(previous);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(ExtractFilePath(ExcludeTrailingBackslash(folder)), RootName() + L"\\");
  EXPECT_FALSE(Exists(RootName() + L"\\planted.txt"));
  EXPECT_FALSE(Exists(RootName() + L"\\0123456789ABCDEF0123456789ABCDEF"));
  EXPECT_EQ(PlantedRoot::MovedAside(), (std::vector<std::string>{"folder:his"}));
  DeleteWorkFolder(folder);
}

// What a killed run left goes at the next start; a folder that a running process holds stays.
TEST(WorkFolders, TheSweepTakesOnlyWhatNoRunningInstanceHolds) {
  const std::wstring root = WorkRoot();
  ASSERT_FALSE(root.empty());
  const std::wstring left = root + RandomName() + L"\\";
  ASSERT_TRUE(CreateProtectedDirectory(left));
  WriteFileText(left + L"setup_new.exe", "a partial package");
  WriteFileText(left + L"sub\\x.dat", "x");
  const std::wstring held = CreateWorkFolder();
  WriteFileText(held + L"ZarviRemove.exe", "a running copy");
  wchar_t system[MAX_PATH] = {};
  ::GetSystemDirectoryW(system, MAX_PATH);
  base::UniqueHandle child(StartProcess(
      BuildCommandLine(IncludeTrailingBackslash(system) + L"cmd.exe", {L"/c", L"ping", L"-n", L"30", L"127.0.0.1"})));
  ASSERT_TRUE(child);
  ASSERT_TRUE(HandOverWorkFolder(held, child.get()));
  SweepWorkFolders();
  EXPECT_FALSE(Exists(left));
  EXPECT_TRUE(Exists(held + L"ZarviRemove.exe")) << "held by a running process";
  ::TerminateProcess(child.get(), 0);
  ::WaitForSingleObject(child.get(), 10000);
  SweepWorkFolders();
  EXPECT_FALSE(Exists(held)) << "its process has ended";
}

// ---------------------------------------------------------------- links planted by a user

// Prepared by tests/e2e/links.sh (links are made on the host; Wine cannot make them): the work
// root's name is a link to a folder, an install path runs through a link, and a recorded
// subfolder was swapped for a link.
std::wstring LinkFixture() {
  wchar_t buf[1024] = {};
  if (!::GetEnvironmentVariableW(L"ZARVI_LINK_FIXTURE", buf, 1024)) return {};
  return IncludeTrailingBackslash(buf);
}

TEST(PlantedLinks, AWorkRootThatIsALinkIsNeverWrittenThrough) {
  const std::wstring fixture = LinkFixture();
  if (fixture.empty()) GTEST_SKIP() << "run by tests/e2e/links.sh";
  const std::wstring folder = CreateWorkFolder();
  ASSERT_FALSE(folder.empty()) << "the install goes on";
  WriteFileText(folder + L"setup_new.exe", "the package");
  EXPECT_NE(ExtractFilePath(ExcludeTrailingBackslash(folder)), RootName() + L"\\");
  EXPECT_TRUE(Exists(fixture + L"root-target\\precious.txt"));
  DeleteWorkFolder(folder);
  EXPECT_FALSE(Exists(folder));
}

TEST(PlantedLinks, AnInstallPathThroughALinkIsRefused) {
  const std::wstring fixture = LinkFixture();
  if (fixture.empty()) GTEST_SKIP() << "run by tests/e2e/links.sh";
  for (const wchar_t* rel : {L"Zarvi", L"dirlink-parent\\Zarvi"}) {
    EXPECT_TRUE(PathHasLink(fixture + rel)) << Narrow(rel);
    EXPECT_FALSE(CreateProtectedFolderTree(fixture + rel + L"\\Player")) << Narrow(rel);
  }
  EXPECT_FALSE(PathHasLink(fixture + L"tree1\\plain.txt"));
  const TFolderChoice choice = TPlayerPackage().ChooseInstallFolder(fixture + L"Zarvi");
  EXPECT_TRUE(choice.folder.empty());
  EXPECT_NE(choice.refusal.find(L"链接"), std::wstring::npos) << "says why";
  EXPECT_FALSE(Exists(fixture + L"outside\\Player"));
}

TEST(PlantedLinks, NoDeletionBelowARecordedFolderGoesThroughALinkedSubfolder) {
  const std::wstring fixture = LinkFixture();
  if (fixture.empty()) GTEST_SKIP() << "run by tests/e2e/links.sh";
  const TCheckedFolder install = OpenCheckedFolder(fixture + L"install", true);
  ASSERT_TRUE(install);
  // "skin" was the install's subfolder; a link to the user's folder stands there now.
  EXPECT_EQ(DeleteBelow(install, L"skin\\precious.txt"), TDeleteResult::Refused);
  EXPECT_EQ(DeleteBelow(install, L"skin\\empty"), TDeleteResult::Refused);
  EXPECT_NE(DeleteBelow(install, L"skin"), TDeleteResult::Deleted) << "under Wine the link stays";
  EXPECT_EQ(DeleteBelow(install, L"ZarviPlayer.exe"), TDeleteResult::Deleted);
  EXPECT_EQ(DeleteBelow(install, L"..\\outside\\precious.txt"), TDeleteResult::Refused);
  EXPECT_TRUE(Exists(fixture + L"outside\\precious.txt"));
  EXPECT_TRUE(Exists(fixture + L"outside\\empty"));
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
