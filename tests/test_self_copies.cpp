// The program's removal of itself after it has ended: a copy of the running program, started
// with the path as an argument, removes it; no batch file and no shell ever read the path.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "app/SelfCopies.h"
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

}  // namespace
