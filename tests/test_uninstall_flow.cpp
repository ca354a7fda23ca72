// The uninstall flow through its events, with a host that stands in for the view, recording
// stand-ins for the programs it starts, and real folders.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

#include "AppTestSupport.h"
#include "TestSupport.h"
#include "app/UninstallFlow.h"
#include "win/App.h"

using namespace testsupport;

namespace {

class UninstallFlowTest : public testing::Test {
 protected:
  void SetUp() override {
    win::Application().ResetForTesting();
    ASSERT_TRUE(PlaceRecorder(folder, L"unins000.exe"));
    ASSERT_TRUE(PlaceRecorder(folder, L"ZarviServe.exe"));
    Make();
  }
  void TearDown() override {
    flow.reset();
    win::Application().ResetForTesting();
  }
  void Make() {
    flow = std::make_unique<TUninstallFlow>(TUninstallSettings{program, work.path()}, package, host);
    host.flow = flow.get();
  }
  // Removal with a recording stand-in as the package's uninstaller, to the questionnaire.
  void ReachQuestionnaire() {
    ASSERT_TRUE(PlaceRecorder(folder, L"uninstall.exe"));
    ASSERT_TRUE(flow->Start());
    flow->Continue(false);
    ASSERT_TRUE(PumpUntil([&] { return flow->Step() == TUninstallStep::Questionnaire; }, 10000));
  }

  TempDir dir{L"uninstall"};
  TempDir work{L"work"};
  std::wstring folder = dir / L"Zarvi\\";
  std::wstring program = folder + L"unins000.exe";
  ScratchKey key;
  TPlayerPackage package{ScratchRegistry(key)};
  UninstallHost host;
  std::unique_ptr<TUninstallFlow> flow;
};

TEST_F(UninstallFlowTest, NoToTheQuestionEndsTheProgramAndShowsNothing) {
  host.goOn = false;
  EXPECT_FALSE(flow->Start());
  EXPECT_EQ(host.quits, 1);
  EXPECT_TRUE(host.steps.empty());
  EXPECT_EQ(flow->Step(), TUninstallStep::Question);
}

TEST_F(UninstallFlowTest, RepairStartsTheUpdateCopyAndRemovesNothing) {
  Record record(dir);
  WriteFileText(folder + L"Zarvi_update.exe", "an old update copy");
  ASSERT_TRUE(flow->Start());
  EXPECT_EQ(host.steps, (std::vector<TUninstallStep>{TUninstallStep::Choice}));
  flow->Continue(true);
  EXPECT_EQ(host.quits, 1);
  EXPECT_EQ(ReadFileBytes(folder + L"Zarvi_update.exe"), ReadFileBytes(program));
  EXPECT_EQ(record.WaitLines(1), (std::vector<std::string>{"Zarvi_update.exe install"}));
  EXPECT_TRUE(Exists(folder + L"ZarviServe.exe"));
}

TEST_F(UninstallFlowTest, RemovalRunsThePackagesUninstallerThenAsksForReasons) {
  Record record(dir);
  ReachQuestionnaire();
  EXPECT_EQ(record.WaitLines(1)[0], "uninstall.exe /VERYSILENT");
  EXPECT_TRUE(Exists(folder + L"ZarviServe_tmp.exe"));
  EXPECT_TRUE(Exists(work / L"ZarviServe.exe")) << "kept where the feedback is sent from";
  EXPECT_EQ(host.steps, (std::vector<TUninstallStep>{TUninstallStep::Choice, TUninstallStep::Removing,
                                                     TUninstallStep::Questionnaire}));
  for (int r = kUnstable; r < kReasonCount; ++r) EXPECT_FALSE(flow->Reason(static_cast<TReason>(r)));
}

TEST_F(UninstallFlowTest, Unins0000IsPreferredAndWithNeitherTheRemovalWaits) {
  EXPECT_EQ(TPlayerPackage::FindUninstaller(folder), L"");
  WriteFileText(folder + L"uninstall.exe", "x");
  EXPECT_EQ(TPlayerPackage::FindUninstaller(folder), folder + L"uninstall.exe");
  WriteFileText(folder + L"unins0000.exe", "x");
  EXPECT_EQ(TPlayerPackage::FindUninstaller(folder), folder + L"unins0000.exe");
  ::DeleteFileW((folder + L"uninstall.exe").c_str());
  ::DeleteFileW((folder + L"unins0000.exe").c_str());
  ASSERT_TRUE(flow->Start());
  flow->Continue(false);
  EXPECT_EQ(flow->Step(), TUninstallStep::Removing);
  EXPECT_FALSE(flow->CreepTimer().Enabled());
  PumpFor(200);
  EXPECT_EQ(flow->Step(), TUninstallStep::Removing);
}

TEST_F(UninstallFlowTest, ProgressClimbsByThreeOnlyWhileRemoving) {
  const bool previous = SetUninstallWorkerForTesting(false);
  WriteFileText(folder + L"uninstall.exe", "x");
  flow->CreepTick();
  EXPECT_EQ(flow->Progress(), 0);
  ASSERT_TRUE(flow->Start());
  flow->Continue(false);
  EXPECT_TRUE(flow->CreepTimer().Enabled());
  EXPECT_EQ(flow->CreepTimer().Interval(), 40u);
  std::vector<int> values;
  for (int i = 0; i < 40 && flow->CreepTimer().Enabled(); ++i) {
    flow->CreepTimer().Tick();
    if (flow->CreepTimer().Enabled()) values.push_back(flow->Progress());
  }
  ASSERT_EQ(values.size(), 33u);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], 3 * static_cast<int>(i + 1));
  EXPECT_EQ(flow->Step(), TUninstallStep::Removing) << "99 waits for the uninstaller";
  flow->UninstallerEnded({TOutcome::Ok, 0});
  EXPECT_EQ(flow->Step(), TUninstallStep::Questionnaire);
  SetUninstallWorkerForTesting(previous);
}

struct FeedbackCase {
  const char* name;
  std::vector<TReason> ticked;
  std::string served;  // "" when nothing is sent
  bool update;
};
class Feedback : public UninstallFlowTest, public testing::WithParamInterface<FeedbackCase> {};

TEST_P(Feedback, DigitsOrUpdateCopy) {
  const auto& c = GetParam();
  Record record(dir);
  ReachQuestionnaire();
  record.WaitLines(1);
  ASSERT_TRUE(PlaceRecorder(work.path(), L"ZarviServe.exe"));
  for (TReason r : c.ticked) flow->SetReason(r, true);
  EXPECT_EQ(flow->FeedbackCommand().size(), 24u);
  EXPECT_TRUE(flow->CloseRequested());
  std::vector<std::string> expected{"uninstall.exe /VERYSILENT"};
  if (!c.served.empty()) expected.push_back("ZarviServe.exe " + c.served);
  if (c.update) expected.push_back("Zarvi_update.exe install");
  record.WaitLines(expected.size(), 3000);
  PumpFor(300);
  EXPECT_EQ(record.Lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, Feedback,
    testing::Values(FeedbackCase{"None", {}, "", false},
                    FeedbackCase{"SecondAndFifth", {kLittleContent, kJustDontWant}, "statistic feedback_01001", false},
                    FeedbackCase{"AllFive",
                                 {kUnstable, kLittleContent, kMissingFeatures, kNotSmooth, kJustDontWant},
                                 "statistic feedback_11111",
                                 false},
                    FeedbackCase{"NewVersionAndFirst", {kNewVersion, kUnstable}, "", true}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(UninstallFlowTest, ClosingBeforeTheQuestionnaireSendsNothing) {
  Record record(dir);
  ASSERT_TRUE(flow->Start());
  EXPECT_TRUE(flow->CloseRequested());
  flow->Continue(false);  // no uninstaller: the removal waits
  flow->SetReason(kUnstable, true);
  EXPECT_TRUE(flow->CloseRequested());
  PumpFor(300);
  EXPECT_TRUE(record.Lines().empty());
}

TEST_F(UninstallFlowTest, FinishEmptiesTheRecordedFolderSendsFeedbackAndRemovesTheProgram) {
  Record record(dir);
  RecordInstall(ScratchRegistry(key), folder, L"");
  WriteFileText(folder + L"player.dll", "x");
  WriteFileText(folder + L"sub\\skin.dat", "x");
  ReachQuestionnaire();
  ASSERT_TRUE(PlaceRecorder(work.path(), L"ZarviServe.exe"));
  flow->SetReason(kNotSmooth, true);
  flow->Finish();
  EXPECT_EQ(host.hidden, 1);
  EXPECT_TRUE(host.closed);
  EXPECT_FALSE(Exists(folder + L"player.dll"));
  EXPECT_FALSE(Exists(folder + L"sub"));
  EXPECT_EQ(record.WaitLines(2).back(), "ZarviServe.exe statistic feedback_00010");
  // The program (not running here) and the helper that removes it are gone soon, then the folder.
  EXPECT_TRUE(PumpUntil([&] { return !Exists(program) && !Exists(folder + L"_deleteme.bat"); }, 15000));
}

TEST_F(UninstallFlowTest, FinishLeavesAFolderThatIsNotTheRecordedInstall) {
  WriteFileText(folder + L"my notes.txt", "keep me");
  ReachQuestionnaire();
  flow->Finish();
  EXPECT_TRUE(host.closed);
  EXPECT_EQ(ReadFileBytes(folder + L"my notes.txt"), "keep me");
}

struct RemovableCase {
  const char* name;
  const wchar_t* dir;
  const wchar_t* appPath;
  const wchar_t* uninstall;
  bool removable;
};
class RemovableFolder : public testing::TestWithParam<RemovableCase> {};

TEST_P(RemovableFolder, OnlyTheRecordedInstallFolder) {
  const auto& c = GetParam();
  ScratchKey key;
  RecordInstall(ScratchRegistry(key), c.appPath, c.uninstall);
  EXPECT_EQ(TPlayerPackage(ScratchRegistry(key)).IsRemovableInstallFolder(c.dir), c.removable);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RemovableFolder,
    testing::Values(
        RemovableCase{"AppPath", L"C:\\Program Files (x86)\\Zarvi\\", L"C:\\Program Files (x86)\\Zarvi\\", L"", true},
        RemovableCase{"UninstallString", L"D:\\Player\\", L"", L"D:\\player\\unins000.exe", true},
        RemovableCase{"Downloads", L"C:\\users\\me\\Downloads\\", L"C:\\Program Files (x86)\\Zarvi\\",
                      L"C:\\Program Files (x86)\\Zarvi\\unins000.exe", false},
        RemovableCase{"NothingRecorded", L"C:\\Program Files (x86)\\Zarvi\\", L"", L"", false},
        RemovableCase{"DriveRoot", L"C:\\", L"C:\\", L"C:\\unins000.exe", false},
        RemovableCase{"ProgramFiles", L"C:\\Program Files (x86)\\", L"C:\\Program Files (x86)\\", L"", false},
        RemovableCase{"Windows", L"C:\\windows\\", L"", L"C:\\windows\\unins000.exe", false}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
