// The program's removal of itself after it has ended: a copy of the running program, started
// with the path as an argument, removes it; no batch file and no shell ever read the path.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "TestSupport.h"
#include "app/SelfCopies.h"
#include "app/Startup.h"
#include "common/Files.h"
#include "common/Paths.h"
#include "common/Processes.h"

using namespace testsupport;

namespace {

// The child half: runs as a copy of this test program, asks for its own removal and ends.
TEST(RemoveAfterExit, Child) {
  if (!::GetEnvironmentVariableW(L"ZARVI_REMOVE_CHILD", nullptr, 0)) GTEST_SKIP() << "child only";
  RemoveAfterExit(ProgramPath());
}

// Folders whose names cmd would read as commands or variables if they ever reached it as text.
class RemoveAfterExitIn : public testing::TestWithParam<const wchar_t*> {};

TEST_P(RemoveAfterExitIn, TheProgramGoesOnceEndedAndNothingElse) {
  if (::GetEnvironmentVariableW(L"ZARVI_REMOVE_CHILD", nullptr, 0)) GTEST_SKIP();
  TempDir t(GetParam());
  const std::wstring copy = t / L"my copy.exe";
  const std::wstring neighbour = t / L"neighbour.txt";
  ASSERT_TRUE(::CopyFileW(ProgramPath().c_str(), copy.c_str(), FALSE));
  WriteFileText(neighbour, "stays");
  ::SetFileAttributesW(copy.c_str(), FILE_ATTRIBUTE_READONLY);  // a plain delete would refuse it
  ::SetEnvironmentVariableW(L"ZARVI_REMOVE_CHILD", L"1");
  base::UniqueHandle p(StartProcess(BuildCommandLine(copy, {L"--gtest_filter=RemoveAfterExit.Child"})));
  ::SetEnvironmentVariableW(L"ZARVI_REMOVE_CHILD", nullptr);
  ASSERT_TRUE(p);
  EXPECT_EQ(::WaitForSingleObject(p.get(), 30000), WAIT_OBJECT_0);
  EXPECT_TRUE(PumpUntil([&] { return !Exists(copy); }, 30000));
  EXPECT_EQ(ReadFileBytes(neighbour), "stays");
  EXPECT_FALSE(Exists(t / L"_deleteme.bat")) << "nothing is written beside the program";
}

INSTANTIATE_TEST_SUITE_P(Folders, RemoveAfterExitIn,
                         testing::Values(L"self del", L"50%PATH%off", L"a&b^c", L"澜星 影音", L"x %ZARVI_TARGET% y"),
                         [](const testing::TestParamInfo<const wchar_t*>& i) {
                           return "Folder" + std::to_string(i.index);
                         });

TEST(RemoveAfterExit, TheRemoversFolderGoesToo) {
  const std::wstring root = WorkRoot();
  ASSERT_FALSE(root.empty());
  TempDir t(L"remover");
  const std::wstring target = t / L"gone.exe";
  WriteFileText(target, "x");
  // The remover as RemoveAfterExit starts it, waiting on a process that has already ended.
  const std::wstring folder = CreateWorkFolder();
  const std::wstring remover = folder + L"ZarviRemove.exe";
  ASSERT_TRUE(::CopyFileW(ProgramPath().c_str(), remover.c_str(), FALSE));
  base::UniqueHandle p(StartProcess(BuildCommandLine(remover, {L"removeafterexit", L"0", target})));
  ASSERT_TRUE(p);
  EXPECT_TRUE(HandOverWorkFolder(folder, p.get())) << "the copy holds its folder until it ends";
  EXPECT_EQ(::WaitForSingleObject(p.get(), 30000), WAIT_OBJECT_0);
  DWORD code = 99;
  ::GetExitCodeProcess(p.get(), &code);
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(Exists(target));
  EXPECT_TRUE(PumpUntil([&] { return !Exists(folder); }, 20000)) << "the remover's own folder";
}

TEST(RemoveAfterExit, RemoverRefusesOtherArguments) {
  EXPECT_EQ(RunRemover({}), 2);
  EXPECT_EQ(RunRemover({L"removeafterexit", L"1"}), 2);
  EXPECT_EQ(RunRemover({L"other", L"1", L"C:\\x"}), 2);
}

// The program's file, held from the start: it can be neither renamed, replaced, deleted nor
// written while the program runs, and every copy carries its bytes, whatever lies at its name.
TEST(ProgramImage, HeldFileCannotBeSwappedAndCopiesCarryItsBytes) {
  TempDir t(L"image");
  const std::wstring program = t / L"ZarviSetup.exe";
  WriteFileText(program, "the real program");
  TProgramImage image(program);
  ASSERT_TRUE(image.Valid());
  EXPECT_FALSE(::MoveFileW(program.c_str(), (t / L"renamed.exe").c_str())) << "renamed while it runs";
  EXPECT_FALSE(::DeleteFileW(program.c_str()));
  base::UniqueFile writer(::CreateFileW(program.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
  EXPECT_FALSE(writer) << "opened for writing while it runs";
  EXPECT_EQ(ReadFileBytes(program), "the real program");

  EXPECT_TRUE(image.CopyTo(t / L"copy.exe"));
  EXPECT_EQ(ReadFileBytes(t / L"copy.exe"), "the real program");
  EXPECT_TRUE(image.SameBytesAs(t / L"copy.exe"));
  WriteFileText(t / L"other.exe", "the real progran");
  EXPECT_FALSE(image.SameBytesAs(t / L"other.exe")) << "same size, one byte differs";
  WriteFileText(t / L"longer.exe", "the real program!");
  EXPECT_FALSE(image.SameBytesAs(t / L"longer.exe"));
  EXPECT_FALSE(image.SameBytesAs(t / L"missing.exe"));
  EXPECT_FALSE(image.CopyTo(t / L"other.exe")) << "nothing at the target's name is replaced";
  EXPECT_EQ(ReadFileBytes(t / L"other.exe"), "the real progran");
  EXPECT_FALSE(TProgramImage(t / L"missing.exe").Valid());
}

// The update copy comes from the held image even when something else has been put under the
// program's name since the start (where the file system lets a running program be renamed).
TEST(ProgramImage, TheUpdateCopyComesFromTheImageNotTheName) {
  TempDir t(L"image name");
  Record record(t);
  ASSERT_TRUE(PlaceRecorder(t.path(), L"held.exe"));
  ASSERT_TRUE(PlaceRecorder(t.path(), L"ZarviSetup.exe"));
  WriteFileText(t / L"Zarvi_update.exe", "an old copy");
  const std::wstring previous = SetRunningImageForTesting(t / L"held.exe");
  StartUpdateCopy(t / L"ZarviSetup.exe");
  SetRunningImageForTesting(previous);
  EXPECT_EQ(ReadFileBytes(t / L"Zarvi_update.exe"), ReadFileBytes(t / L"held.exe"));
  EXPECT_EQ(record.WaitLines(1), (std::vector<std::string>{"Zarvi_update.exe install"}));
}

// Only a process that runs exactly this program's bytes counts as another instance of it.
TEST(ProgramImage, RunsImageKnowsOurProcessesFromOthers) {
  EXPECT_TRUE(RunsImage(::GetCurrentProcessId(), RunningImage()));
  TempDir t(L"runs image");
  const std::wstring same = t / L"same copy.exe";
  const std::wstring changed = t / L"changed.exe";
  ASSERT_TRUE(RunningImage().CopyTo(same));
  ASSERT_TRUE(RunningImage().CopyTo(changed));
  {
    base::UniqueFile f(::CreateFileW(changed.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    DWORD n = 0;
    ASSERT_TRUE(::WriteFile(f.get(), "x", 1, &n, nullptr));
  }
  for (const auto& [program, ours] : {std::pair{same, true}, std::pair{changed, false}}) {
    ::SetEnvironmentVariableW(L"ZARVI_SLEEPER", L"1");
    TStartedProcess p =
        StartProcess(BuildCommandLine(program, {L"--gtest_filter=ProgramImage.Sleeper"}), SW_HIDE, CREATE_NO_WINDOW);
    ::SetEnvironmentVariableW(L"ZARVI_SLEEPER", nullptr);
    ASSERT_TRUE(p);
    EXPECT_EQ(RunsImage(::GetProcessId(p.process.get()), RunningImage()), ours) << Narrow(program);
    ::TerminateProcess(p.process.get(), 0);
    ::WaitForSingleObject(p.process.get(), 5000);
  }
}

// The child of the test above: it only waits to be looked at.
TEST(ProgramImage, Sleeper) {
  if (!::GetEnvironmentVariableW(L"ZARVI_SLEEPER", nullptr, 0)) GTEST_SKIP() << "child only";
  ::Sleep(20000);
}

}  // namespace
