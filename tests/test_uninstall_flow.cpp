// The uninstall flow through its events, with a host that stands in for the view, recording
// stand-ins for the programs it starts, and real folders.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "AppTestSupport.h"
#include "TestSupport.h"
#include "app/UninstallFlow.h"
#include "common/Files.h"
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
  // The install record as an install into folder writes it, with the package's uninstaller kept
  // as uninstall.exe.
  void RecordOurInstall(bool created, std::vector<std::wstring> files = {L"unins000.exe", L"ZarviServe.exe"}) {
    const TCheckedFolder f = OpenCheckedFolder(folder, true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(
        package.WriteInstallRecord({folder, created, folder + L"uninstall.exe", std::move(files), f.id.Text()}));
  }
  // Removal with a recording stand-in as the package's uninstaller, to the questionnaire.
  void ReachQuestionnaire(bool created = true) {
    ASSERT_TRUE(PlaceRecorder(folder, L"uninstall.exe"));
    if (package.ReadInstallRecord().empty()) RecordOurInstall(created);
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
  RunningImageAs image(program);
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

// An uninstall.exe that no install of ours kept (another product's, or one planted later) is
// never run. Without the recorded uninstaller nothing can remove the player: removal says so and
// ends, and changes nothing (no program stopped, nothing copied, the record and this program stay).
TEST_F(UninstallFlowTest, WithoutTheRecordedUninstallerRemovalChangesNothingAndSaysSo) {
  struct Case {
    const char* name;
    bool record;
    bool keptFileThere;
    bool otherFolder;  // the record knows the folder by another file id: not this folder
  } cases[] = {{"no record", false, true, false},
               {"recorded one gone", true, false, false},
               {"another folder under the recorded name", true, true, true}};
  for (const Case& c : cases) {
    Record record(dir);
    package.ForgetInstallRecord();
    if (c.record && !c.otherFolder) RecordOurInstall(false);
    if (c.otherFolder)
      ASSERT_TRUE(package.WriteInstallRecord(
          {folder, true, folder + L"uninstall.exe", {L"ZarviServe.exe"}, L"00000001-0000000000000001"}));
    ::DeleteFileW((folder + L"uninstall.exe").c_str());
    if (c.keptFileThere) {
      ASSERT_TRUE(PlaceRecorder(folder, L"uninstall.exe"));
    }
    host = UninstallHost();
    Make();
    ASSERT_TRUE(flow->Start());
    flow->Continue(false);
    EXPECT_EQ(host.cannotRemove, 1) << c.name;
    EXPECT_EQ(host.quits, 1) << c.name;
    EXPECT_EQ(host.steps, std::vector<TUninstallStep>{TUninstallStep::Choice}) << c.name;
    flow.reset();
    PumpFor(300);
    EXPECT_TRUE(record.Lines().empty()) << c.name;
    EXPECT_FALSE(Exists(folder + L"ZarviServe_tmp.exe")) << c.name;
    EXPECT_FALSE(Exists(work / L"ZarviServe.exe")) << c.name;
    EXPECT_TRUE(Exists(program) && Exists(folder + L"ZarviServe.exe")) << c.name;
    EXPECT_EQ(package.ReadInstallRecord().empty(), !c.record) << c.name;
  }
}

TEST_F(UninstallFlowTest, ProgressClimbsByThreeOnlyWhileRemoving) {
  const bool previous = SetUninstallWorkerForTesting(false);
  WriteFileText(folder + L"uninstall.exe", "x");
  RecordOurInstall(true);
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
  RunningImageAs image(program);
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

// Leaving the questionnaire hides the window at once; the feedback goes on a worker, and the
// flow's end waits for it, after which the service program's copy is gone with its work folder.
TEST_F(UninstallFlowTest, FeedbackLeavesTheWindowAtOnceAndTheEndWaitsForIt) {
  Record record(dir);
  flow = std::make_unique<TUninstallFlow>(TUninstallSettings{program, L""}, package, host);
  host.flow = flow.get();
  ReachQuestionnaire();
  const std::wstring workDir = flow->WorkDir();
  ASSERT_FALSE(workDir.empty());
  ASSERT_TRUE(Exists(workDir + L"ZarviServe.exe"));
  flow->SetReason(kNotSmooth, true);
  ::SetEnvironmentVariableW(L"ZARVI_TEST_RECORD_LINGER_MS", L"2000");
  const DWORD start = ::GetTickCount();
  EXPECT_TRUE(flow->CloseRequested());
  EXPECT_LT(::GetTickCount() - start, 1000u) << "the GUI thread does not wait for the feedback";
  EXPECT_EQ(host.hidden, 1);
  flow.reset();
  ::SetEnvironmentVariableW(L"ZARVI_TEST_RECORD_LINGER_MS", nullptr);
  EXPECT_GE(::GetTickCount() - start, 1500u) << "the end waited for the feedback";
  EXPECT_EQ(record.Lines().back(), "ZarviServe.exe statistic feedback_00010");
  EXPECT_FALSE(Exists(workDir)) << "the service program's copy went with its folder";
}

TEST_F(UninstallFlowTest, ClosingBeforeTheQuestionnaireSendsNothing) {
  const bool previous = SetUninstallWorkerForTesting(false);
  Record record(dir);
  WriteFileText(folder + L"uninstall.exe", "x");
  RecordOurInstall(true);
  ASSERT_TRUE(flow->Start());
  EXPECT_TRUE(flow->CloseRequested());
  flow->Continue(false);  // the uninstaller runs: still removing
  ASSERT_EQ(flow->Step(), TUninstallStep::Removing);
  flow->SetReason(kUnstable, true);
  EXPECT_TRUE(flow->CloseRequested());
  PumpFor(300);
  EXPECT_TRUE(record.Lines().empty());
  SetUninstallWorkerForTesting(previous);
}

TEST_F(UninstallFlowTest, FinishRemovesWhatTheInstallPutThereSendsFeedbackAndRemovesTheProgram) {
  Record record(dir);
  WriteFileText(folder + L"player.dll", "x");
  WriteFileText(folder + L"sub\\skin.dat", "x");
  WriteFileText(folder + L"uninstall.dat", "x");
  RecordOurInstall(true, {L"unins000.exe", L"ZarviServe.exe", L"player.dll", L"sub\\skin.dat"});
  ReachQuestionnaire();
  ASSERT_TRUE(PlaceRecorder(work.path(), L"ZarviServe.exe"));
  flow->SetReason(kNotSmooth, true);
  flow->Finish();
  EXPECT_GE(host.hidden, 1) << "hidden first (the close query hides it again for the feedback)";
  EXPECT_TRUE(host.closed);
  EXPECT_EQ(record.WaitLines(2).back(), "ZarviServe.exe statistic feedback_00010");
  for (const wchar_t* gone :
       {L"player.dll", L"sub", L"uninstall.exe", L"uninstall.dat", L"ZarviServe.exe", L"ZarviServe_tmp.exe"})
    EXPECT_FALSE(Exists(folder + gone)) << Narrow(gone);
  EXPECT_TRUE(package.ReadInstallRecord().empty()) << "the record goes with the install";
  // The program (not running here) is gone soon, then the folder, empty by then.
  EXPECT_TRUE(PumpUntil([&] { return !Exists(program); }, 15000));
  EXPECT_TRUE(PumpUntil([&] { return !Exists(folder); }, 15000));
}

// What the user put into the folder stays, whether the install made the folder or not; where it
// did not, only this program's own leftovers go.
struct KeepCase {
  const char* name;
  bool created;
  bool installedFilesGo;
};
void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }
class FinishKeeps : public UninstallFlowTest, public testing::WithParamInterface<KeepCase> {};

TEST_P(FinishKeeps, TheUsersFilesAndTheFolderHoldingThem) {
  const KeepCase& c = GetParam();
  WriteFileText(folder + L"player.dll", "installed");
  WriteFileText(folder + L"uninstall.dat", "kept with the uninstaller");
  for (const wchar_t* ours : {L"Zarvi_update.exe", L"fixplayer.exe", L"_deleteme.bat"})
    WriteFileText(folder + ours, "ours");
  RecordOurInstall(c.created, {L"unins000.exe", L"ZarviServe.exe", L"player.dll"});
  WriteFileText(folder + L"my notes.txt", "keep me");  // added after the install
  WriteFileText(folder + L"saves\\game.sav", "keep me too");
  ReachQuestionnaire();
  flow->Finish();
  EXPECT_TRUE(host.closed);
  EXPECT_EQ(ReadFileBytes(folder + L"my notes.txt"), "keep me");
  EXPECT_EQ(ReadFileBytes(folder + L"saves\\game.sav"), "keep me too");
  EXPECT_EQ(Exists(folder + L"player.dll"), !c.installedFilesGo);
  for (const wchar_t* ours : {L"uninstall.exe", L"uninstall.dat", L"Zarvi_update.exe", L"fixplayer.exe",
                              L"_deleteme.bat", L"ZarviServe_tmp.exe"})
    EXPECT_FALSE(Exists(folder + ours)) << Narrow(ours);
  EXPECT_TRUE(PumpUntil([&] { return !Exists(program); }, 15000));
  PumpFor(500);
  EXPECT_TRUE(Exists(folder)) << "a folder with the user's files in it stays";
}

INSTANTIATE_TEST_SUITE_P(Installs, FinishKeeps,
                         testing::Values(KeepCase{"CreatedFolder", true, true},
                                         KeepCase{"ExistingFolder", false, false}),
                         [](const auto& i) { return std::string(i.param.name); });

// A copy of this program outside the recorded install (the record names another folder) removes
// nothing there, not even itself, and leaves the other install's record alone.
TEST_F(UninstallFlowTest, RemovalFromAFolderThatIsNotTheRecordedInstallChangesNothing) {
  WriteFileText(folder + L"my notes.txt", "keep me");
  WriteFileText(folder + L"fixplayer.exe", "not known to be ours here");
  ASSERT_TRUE(PlaceRecorder(folder, L"uninstall.exe"));
  package.WriteInstallRecord({dir / L"Elsewhere\\", true, dir / L"Elsewhere\\uninstall.exe", {L"my notes.txt"}});
  ASSERT_TRUE(flow->Start());
  flow->Continue(false);
  EXPECT_EQ(host.cannotRemove, 1);
  EXPECT_EQ(host.quits, 1);
  EXPECT_EQ(flow->Step(), TUninstallStep::Choice);
  flow.reset();
  EXPECT_EQ(ReadFileBytes(folder + L"my notes.txt"), "keep me");
  EXPECT_TRUE(Exists(folder + L"fixplayer.exe") && Exists(program));
  EXPECT_FALSE(package.ReadInstallRecord().empty()) << "another install's record stays";
}

// A quiet removal (/S) asks nothing and shows nothing: the recorded uninstaller runs quietly,
// then what the install put there, the record and this program go; no reasons, no feedback.
TEST_F(UninstallFlowTest, AQuietRemovalRemovesEverythingWithoutAWord) {
  Record record(dir);
  ASSERT_TRUE(PlaceRecorder(folder, L"uninstall.exe"));
  RecordOurInstall(true, {L"unins000.exe", L"ZarviServe.exe", L"player.dll"});
  WriteFileText(folder + L"player.dll", "x");
  flow = std::make_unique<TUninstallFlow>(TUninstallSettings{program, work.path(), TPresence::Quiet}, package, host);
  flow->StartQuiet();
  ASSERT_TRUE(PumpUntil([&] { return host.quits > 0; }, 10000));
  EXPECT_EQ(flow->ExitCode(), TExitCode::Done);
  EXPECT_EQ(host.asked, 0);
  EXPECT_TRUE(host.steps.empty());
  EXPECT_EQ(record.Lines(), std::vector<std::string>{"uninstall.exe /VERYSILENT"}) << "no feedback";
  EXPECT_FALSE(Exists(folder + L"player.dll"));
  EXPECT_FALSE(Exists(folder + L"uninstall.exe"));
  EXPECT_TRUE(package.ReadInstallRecord().empty());
  EXPECT_TRUE(PumpUntil([&] { return !Exists(program); }, 15000)) << "this program, once it has ended";
}

// Without a recorded uninstaller, or when it fails, a quiet removal changes nothing more.
TEST_F(UninstallFlowTest, AQuietRemovalThatCannotOrFailsEndsWithItsCode) {
  const bool previous = SetUninstallWorkerForTesting(false);
  flow = std::make_unique<TUninstallFlow>(TUninstallSettings{program, work.path(), TPresence::Quiet}, package, host);
  flow->StartQuiet();
  EXPECT_EQ(flow->ExitCode(), TExitCode::NothingToRemove);
  EXPECT_EQ(host.cannotRemove, 0) << "no message";
  EXPECT_EQ(host.quits, 1);

  host = UninstallHost();
  WriteFileText(folder + L"uninstall.exe", "x");
  RecordOurInstall(true);
  flow = std::make_unique<TUninstallFlow>(TUninstallSettings{program, work.path(), TPresence::Quiet}, package, host);
  flow->StartQuiet();
  flow->UninstallerEnded({TOutcome::ExitCode, 3});
  EXPECT_EQ(flow->ExitCode(), TExitCode::PackageFailed);
  EXPECT_EQ(host.quits, 1);
  EXPECT_FALSE(package.ReadInstallRecord().empty());
  EXPECT_TRUE(Exists(folder + L"ZarviServe.exe") && Exists(program));
  SetUninstallWorkerForTesting(previous);
}

// A shown removal: Cancelled by a no, NothingToRemove without an uninstaller, Done once the
// reasons show.
TEST_F(UninstallFlowTest, ShownRemovalExitCodes) {
  host.goOn = false;
  flow->Start();
  EXPECT_EQ(flow->ExitCode(), TExitCode::Cancelled);
  host = UninstallHost();
  Make();
  flow->Start();
  flow->Continue(false);
  EXPECT_EQ(flow->ExitCode(), TExitCode::NothingToRemove);
  host = UninstallHost();
  Make();
  ReachQuestionnaire();
  EXPECT_EQ(flow->ExitCode(), TExitCode::Done);
}

}  // namespace
