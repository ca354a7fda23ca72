// The install flow through its events, with a host that stands in for the view; and whole installs
// against the local package server with the signed stand-in package.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>

#include "AppTestSupport.h"
#include "BuildConfig.h"
#include "TestSupport.h"
#include "app/InstallFlow.h"
#include "common/Files.h"
#include "common/Paths.h"
#include "common/Processes.h"
#include "common/Registry.h"
#include "win/App.h"

using namespace testsupport;

namespace {

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TDownloadResult Ended(TOutcome outcome, DWORD detail = 0) {
  TDownloadResult r;
  r.result = {outcome, detail};
  return r;
}

// The flow without workers: the test delivers what they would report.
class InstallFlowEvents : public testing::Test {
 protected:
  void SetUp() override {
    win::Application().ResetForTesting();
    previous_ = SetInstallWorkersForTesting(false);
    ASSERT_TRUE(PlaceRecorder(dir.path(), L"ZarviSetup.exe"));
    host.folder = dir / L"player";  // as typed: no final backslash
    // What the package leaves behind: the player, in the folder typed.
    WriteFileText(dir / L"player\\ZarviPlayer.exe", "the player");
    flow = std::make_unique<TInstallFlow>(
        TInstallSettings{program, L"http://127.0.0.1:1/down/setup_new.exe", "", dir / L"work\\ZarviSetup.exe",
                         L"http://127.0.0.1:1/?src=lm&ls=test"},
        package, host);
    host.flow = flow.get();
  }
  // The flow again, with that presence and purpose.
  void Remake(TInstallMode mode) {
    flow = std::make_unique<TInstallFlow>(
        TInstallSettings{program, L"http://127.0.0.1:1/down/setup_new.exe", "", dir / L"work\\ZarviSetup.exe",
                         L"http://127.0.0.1:1/?src=lm&ls=test", 0, mode},
        package, host);
    host.flow = flow.get();
  }
  void TearDown() override {
    flow.reset();
    SetInstallWorkersForTesting(previous_);
    win::Application().ResetForTesting();
  }

  TempDir dir{L"install flow"};
  std::wstring program = dir / L"ZarviSetup.exe";
  ScratchKey key;
  TPlayerPackage package{ScratchRegistry(key)};
  InstallHost host;
  std::unique_ptr<TInstallFlow> flow;

 private:
  bool previous_ = true;
};

TEST_F(InstallFlowEvents, LinksMoveBetweenTheFirstTwoPagesOnly) {
  EXPECT_EQ(flow->Step(), TInstallStep::Welcome);
  flow->GoBack();
  flow->ChooseCustom();
  flow->ChooseCustom();
  EXPECT_EQ(flow->Step(), TInstallStep::Custom);
  flow->GoBack();
  EXPECT_EQ(host.steps, (std::vector<TInstallStep>{TInstallStep::Custom, TInstallStep::Welcome}));
  flow->StartInstall();
  flow->ChooseCustom();
  flow->GoBack();
  flow->StartInstall();
  EXPECT_EQ(flow->Step(), TInstallStep::Installing);
  EXPECT_EQ(host.steps.size(), 3u);
}

TEST_F(InstallFlowEvents, RestoringTheDefaultFolderTakesTheRecordedOne) {
  host.folder = L"E:\\typed by hand";
  flow->RestoreDefaultFolder();
  EXPECT_EQ(host.folder, TPlayerPackage::DefaultInstallDir());
  RecordInstall(ScratchRegistry(key), L"D:\\Apps\\Player", L"");
  flow->RestoreDefaultFolder();
  EXPECT_EQ(host.folder, L"D:\\Apps\\Player");
}

// Whatever the worker reports, the download's share stays below 90 and never goes back; only
// the package's end finishes the install.
TEST_F(InstallFlowEvents, ProgressIsNineTenthsOfTheDownloadBelowNinetyThenCreepsToNinetyNine) {
  flow->DownloadProgress(50);
  EXPECT_EQ(flow->Progress(), 0) << "no progress before the install started";
  flow->StartInstall();
  for (auto [p, shown] : std::vector<std::pair<int, int>>{
           {1, 0}, {2, 1}, {50, 45}, {30, 45}, {99, 89}, {100, 89}, {112, 89}, {1000, 89}, {-5, 89}}) {
    flow->DownloadProgress(p);
    EXPECT_EQ(flow->Progress(), shown) << p;
    EXPECT_EQ(flow->Step(), TInstallStep::Installing) << p;
  }
  TDownloadResult ok = Ended(TOutcome::Ok);
  flow->DownloadEnded(ok);
  EXPECT_TRUE(flow->CreepTimer().Enabled());
  EXPECT_EQ(flow->CreepTimer().Interval(), 500u);
  for (int i = 0; i < 12; ++i) flow->CreepTimer().Tick();
  EXPECT_EQ(flow->Progress(), 99);
  EXPECT_FALSE(flow->CreepTimer().Enabled());
  EXPECT_EQ(flow->Step(), TInstallStep::Installing) << "99 waits for the package";
  flow->PackageEnded({TOutcome::Ok, 0});
  EXPECT_EQ(flow->Progress(), 100);
  EXPECT_EQ(flow->Step(), TInstallStep::Finished);
}

struct FailureCase {
  const char* name;
  TOutcome outcome;
  DWORD detail;
};
class DownloadFailure : public InstallFlowEvents, public testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailure, ShowsTheErrorAndGoesBackToThePageItStartedFrom) {
  for (bool fromCustom : {false, true}) {
    if (fromCustom) flow->ChooseCustom();
    flow->StartInstall();
    flow->DownloadProgress(60);
    TDownloadResult r = Ended(GetParam().outcome, GetParam().detail);
    flow->DownloadEnded(r);
    EXPECT_EQ(flow->Step(), fromCustom ? TInstallStep::Custom : TInstallStep::Welcome);
    EXPECT_EQ(host.steps.back(), flow->Step());
    EXPECT_EQ(flow->Progress(), 0);
    EXPECT_FALSE(flow->CreepTimer().Enabled());
  }
  EXPECT_EQ(host.errors, 2);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, DownloadFailure,
                         testing::Values(FailureCase{"Network", TOutcome::Network, 12029},
                                         FailureCase{"NotFound", TOutcome::HttpStatus, 404},
                                         FailureCase{"ShortBody", TOutcome::ShortBody, 1000},
                                         FailureCase{"Disk", TOutcome::Disk, ERROR_DISK_FULL},
                                         FailureCase{"Unsigned", TOutcome::RefusedSignature, 0},
                                         FailureCase{"OlderVersion", TOutcome::RefusedVersion, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

// Every end of a quiet install reaches the exit code, with no window, question or
// message on the way; a shown run ends with Done after 安装完成 and Cancelled before.
struct QuietEndCase {
  const char* name;
  const wchar_t* folder;               // as typed (/D=); null: the fixture's folder
  std::optional<TOutcome> download;    // how the download ends; none: not reached
  std::optional<TWorkResult> package;  // how the package ends; none: not reached
  TExitCode code;
};
void PrintTo(const QuietEndCase& c, std::ostream* os) { *os << c.name; }
class QuietEnd : public InstallFlowEvents, public testing::WithParamInterface<QuietEndCase> {};

TEST_P(QuietEnd, ReachesItsExitCodeWithoutAWord) {
  const QuietEndCase& c = GetParam();
  Record record(dir);
  ASSERT_TRUE(PlaceRecorder(dir / L"player", L"ZarviServe.exe"));
  ASSERT_TRUE(PlaceRecorder(dir / L"player", L"ZarviPlayer.exe"));
  Remake({TPresence::Quiet, TInstallPurpose::Install});
  if (c.folder) host.folder = c.folder;
  flow->StartQuiet();
  if (c.download) {
    TDownloadResult r = Ended(*c.download);
    flow->DownloadEnded(r);
  }
  if (c.package) flow->PackageEnded(*c.package);
  EXPECT_EQ(flow->ExitCode(), c.code);
  EXPECT_EQ(host.quits, 1) << "the program ends";
  EXPECT_EQ(host.errors, 0);
  EXPECT_TRUE(host.refusals.empty());
  EXPECT_EQ(host.asked, 0);
  EXPECT_TRUE(host.steps.empty()) << "no page";
  EXPECT_EQ(package.ReadInstallRecord().empty(), c.code != TExitCode::Done);
  if (c.code != TExitCode::Done) return;
  std::vector<std::string> expected;
  for (auto* command : {"desktopicon", "addurltodesktop 32", "relation", "setautorun", "statistic install"})
    expected.push_back(std::string("ZarviServe.exe ") + command);
  record.WaitLines(expected.size());
  PumpFor(300);
  EXPECT_EQ(Sorted(record.Lines()), Sorted(expected)) << "the defaults, and no player started";
  const TPackageRegistry r = ScratchRegistry(key);
  EXPECT_EQ(RegReadString(r.userRoot, r.startPageKey, L"Start Page"), L"") << "a quiet install changes no browser";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, QuietEnd,
    testing::Values(QuietEndCase{"Installed", nullptr, TOutcome::Ok, TWorkResult{}, TExitCode::Done},
                    QuietEndCase{"FolderRefused", L"relative\\folder", {}, {}, TExitCode::FolderRefused},
                    QuietEndCase{"NotFound", nullptr, TOutcome::HttpStatus, {}, TExitCode::DownloadFailed},
                    QuietEndCase{"Unsigned", nullptr, TOutcome::RefusedSignature, {}, TExitCode::PackageRefused},
                    QuietEndCase{"OlderVersion", nullptr, TOutcome::RefusedVersion, {}, TExitCode::PackageRefused},
                    QuietEndCase{"PackageFailed", nullptr, TOutcome::Ok, TWorkResult{TOutcome::ExitCode, 5},
                                 TExitCode::PackageFailed}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(InstallFlowEvents, AShownRunEndsDoneOnlyOnceFinished) {
  EXPECT_EQ(flow->ExitCode(), TExitCode::Cancelled);
  flow->StartInstall();
  TDownloadResult r = Ended(TOutcome::HttpStatus, 404);
  flow->DownloadEnded(r);
  EXPECT_EQ(flow->ExitCode(), TExitCode::Cancelled) << "an error the user saw; leaving now is his choice";
  flow->StartInstall();
  flow->PackageEnded({TOutcome::Ok, 0});
  EXPECT_EQ(flow->Step(), TInstallStep::Finished);
  EXPECT_EQ(flow->ExitCode(), TExitCode::Done);
}

struct OptionCase {
  const char* name;
  bool desktopIcon, associate, autorun;
  std::vector<std::string> sent;
};
class ServiceCommands : public InstallFlowEvents, public testing::WithParamInterface<OptionCase> {};

TEST_P(ServiceCommands, FollowTheTickedOptions) {
  const auto& c = GetParam();
  Record record(dir);
  ASSERT_TRUE(PlaceRecorder(dir / L"player", L"ZarviServe.exe"));
  flow->Options().desktopIcon = c.desktopIcon;
  flow->Options().associateVideoFiles = c.associate;
  flow->Options().autorun = c.autorun;
  flow->StartInstall();
  flow->PackageEnded({TOutcome::Ok, 0});
  EXPECT_EQ(flow->Step(), TInstallStep::Finished);
  record.WaitLines(c.sent.size());
  PumpFor(200);
  std::vector<std::string> expected;
  for (auto& s : c.sent) expected.push_back("ZarviServe.exe " + s);
  EXPECT_EQ(Sorted(record.Lines()), Sorted(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Options, ServiceCommands,
    testing::Values(OptionCase{"NoneTicked", false, false, false, {"statistic install"}},
                    OptionCase{
                        "DesktopIcon", true, false, false, {"desktopicon", "addurltodesktop 32", "statistic install"}},
                    OptionCase{"AllTicked",
                               true,
                               true,
                               true,
                               {"desktopicon", "addurltodesktop 32", "relation", "setautorun", "statistic install"}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(InstallFlowEvents, FinishingTakesOverThePackagesUninstallerAndRecordsTheInstall) {
  const std::wstring folder = dir / L"player\\";
  WriteFileText(folder + L"unins000.exe", "package uninstaller");
  WriteFileText(folder + L"unins000.dat", "its data");
  RecordInstall(ScratchRegistry(key), folder, L"\"" + folder + L"unins000.exe\"");
  RunningImageAs image(program);
  flow->StartInstall();
  flow->PackageEnded({TOutcome::Ok, 0});
  EXPECT_EQ(ReadFileBytes(folder + L"uninstall.exe"), "package uninstaller");
  EXPECT_EQ(ReadFileBytes(folder + L"uninstall.dat"), "its data");
  EXPECT_EQ(ReadFileBytes(folder + L"unins000.exe"), ReadFileBytes(program));
  const TInstallRecord record = package.ReadInstallRecord();
  EXPECT_EQ(record.folder, folder);
  EXPECT_FALSE(record.createdFolder) << "the folder was there before the install";
  EXPECT_EQ(record.uninstaller, folder + L"uninstall.exe");
  for (const wchar_t* f : {L"ZarviPlayer.exe", L"unins000.exe", L"uninstall.exe", L"uninstall.dat"})
    EXPECT_NE(std::find(record.files.begin(), record.files.end(), f), record.files.end()) << Narrow(f);
}

// A package that did not start, failed, or left no player installed nothing: the install error,
// no finished page, no "statistic install", no takeover.
struct PackageFailureCase {
  const char* name;
  TWorkResult result;
  bool playerThere;
};
void PrintTo(const PackageFailureCase& c, std::ostream* os) { *os << c.name; }
class PackageFailure : public InstallFlowEvents, public testing::WithParamInterface<PackageFailureCase> {};

TEST_P(PackageFailure, IsTheInstallErrorAndChangesNothing) {
  const PackageFailureCase& c = GetParam();
  Record record(dir);
  const std::wstring folder = dir / L"player\\";
  ASSERT_TRUE(PlaceRecorder(folder, L"ZarviServe.exe"));
  WriteFileText(folder + L"unins000.exe", "package uninstaller");
  RecordInstall(ScratchRegistry(key), folder, folder + L"unins000.exe");
  if (!c.playerThere) ::DeleteFileW((folder + L"ZarviPlayer.exe").c_str());
  flow->StartInstall();
  flow->PackageEnded(c.result);
  EXPECT_EQ(host.errors, 1);
  EXPECT_EQ(flow->Step(), TInstallStep::Welcome);
  EXPECT_FALSE(flow->CreepTimer().Enabled());
  PumpFor(300);
  EXPECT_TRUE(record.Lines().empty()) << "no service command";
  EXPECT_EQ(ReadFileBytes(folder + L"unins000.exe"), "package uninstaller");
  EXPECT_FALSE(Exists(folder + L"uninstall.exe"));
  EXPECT_TRUE(package.ReadInstallRecord().empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, PackageFailure,
                         testing::Values(PackageFailureCase{"ExitCode5", {TOutcome::ExitCode, 5}, true},
                                         PackageFailureCase{"DidNotStart", {TOutcome::StartFailed, 2}, true},
                                         PackageFailureCase{"NoPlayerLeft", {TOutcome::Ok, 0}, false}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(InstallFlowEvents, ARefusedFolderKeepsThePageAndSaysWhy) {
  flow->ChooseCustom();
  for (const wchar_t* typed : {L"C:\\", L"C:\\Windows", L"C:\\Program Files", L"\\\\server\\share", L"relative"}) {
    host.folder = typed;
    flow->StartInstall();
    EXPECT_EQ(flow->Step(), TInstallStep::Custom) << Narrow(typed);
    EXPECT_EQ(host.folder, typed) << "the text stays as typed";
  }
  EXPECT_EQ(host.refusals.size(), 5u);
  EXPECT_EQ(host.steps, (std::vector<TInstallStep>{TInstallStep::Custom}));
}

TEST_F(InstallFlowEvents, AFolderFullOfSomeoneElsesFilesGetsAFolderOfItsOwn) {
  const std::wstring tools = dir / L"Tools";
  WriteFileText(tools + L"\\notes.txt", "mine");
  WriteFileText(tools + L"\\uninstall.exe", "another product's uninstaller");
  host.folder = tools + L"\\";
  flow->StartInstall();
  EXPECT_EQ(flow->InstallFolder(), tools + L"\\Zarvi\\");
  EXPECT_EQ(host.folder, tools + L"\\Zarvi\\") << "the box shows where it goes";
  WriteFileText(tools + L"\\Zarvi\\ZarviPlayer.exe", "the player");
  flow->PackageEnded({TOutcome::Ok, 0});
  ASSERT_EQ(flow->Step(), TInstallStep::Finished);
  const TInstallRecord record = package.ReadInstallRecord();
  EXPECT_EQ(record.folder, tools + L"\\Zarvi\\");
  EXPECT_TRUE(record.createdFolder);
  EXPECT_EQ(ReadFileBytes(tools + L"\\uninstall.exe"), "another product's uninstaller");
}

// A new folder is made by the install itself before the download, and goes again, empty, when
// the install fails.
TEST_F(InstallFlowEvents, ANewFolderIsMadeBeforeTheDownloadAndGoesWhenTheInstallFails) {
  const std::wstring folder = dir / L"New Player\\";
  host.folder = folder;
  flow->StartInstall();
  ASSERT_EQ(flow->Step(), TInstallStep::Installing);
  EXPECT_TRUE(Exists(folder));
  TDownloadResult failed = Ended(TOutcome::Network, 12029);
  flow->DownloadEnded(failed);
  EXPECT_EQ(host.errors, 1);
  EXPECT_FALSE(Exists(folder));
}

// A second install into the folder records only what it added: a file the user saved there in
// between stays the user's, and the first install's files stay recorded.
TEST_F(InstallFlowEvents, AReinstallRecordsOnlyWhatItAdded) {
  const std::wstring folder = dir / L"New Player\\";
  auto install = [&](const std::vector<const wchar_t*>& packageFiles) {
    flow = std::make_unique<TInstallFlow>(TInstallSettings{program, L"", "", dir / L"work\\p.exe", L""}, package, host);
    host.flow = flow.get();
    host.folder = folder;
    flow->StartInstall();
    TDownloadResult ok = Ended(TOutcome::Ok);
    flow->DownloadEnded(ok);
    for (const wchar_t* f : packageFiles) WriteFileText(folder + f, "from the package");
    flow->PackageEnded({TOutcome::Ok, 0});
    ASSERT_EQ(flow->Step(), TInstallStep::Finished);
    flow.reset();
  };
  install({L"ZarviPlayer.exe", L"skin\\a.dat"});
  WriteFileText(folder + L"my save.txt", "the user's");
  install({L"ZarviPlayer.exe", L"new.dll"});
  const TInstallRecord record = package.ReadInstallRecord();
  EXPECT_TRUE(record.createdFolder);
  EXPECT_FALSE(record.folderId.empty());
  std::vector<std::wstring> files = record.files;
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::wstring>{L"ZarviPlayer.exe", L"new.dll", L"skin\\a.dat"}));
}

// As the program has it: the package lies in a fresh protected work folder, gone once it ran.
TEST_F(InstallFlowEvents, ThePackageLiesInAProtectedWorkFolderUntilItHasRun) {
  flow = std::make_unique<TInstallFlow>(TInstallSettings{program, L"http://127.0.0.1:1/p.exe", "", L"", L""}, package,
                                        host);
  host.flow = flow.get();
  flow->StartInstall();
  const std::wstring file = flow->PackageFile();
  const std::wstring root = WorkRoot();
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(file.compare(0, root.size(), root), 0) << Narrow(file);
  EXPECT_EQ(ExtractFileName(file), L"ZarviSetup.exe");
  const std::wstring folder = ExtractFilePath(file);
  EXPECT_TRUE(Exists(folder));
  flow->PackageEnded({TOutcome::Ok, 0});
  EXPECT_FALSE(Exists(folder));
}

TEST_F(InstallFlowEvents, CloseQueryOnEachPage) {
  // Welcome and custom: the question; giving up closes, staying starts the install instead.
  for (bool custom : {false, true}) {
    if (custom) flow->ChooseCustom();
    host.giveUp = true;
    EXPECT_TRUE(flow->CloseRequested());
    host.giveUp = false;
    EXPECT_FALSE(flow->CloseRequested());
    EXPECT_EQ(flow->Step(), TInstallStep::Installing);
    flow = std::make_unique<TInstallFlow>(TInstallSettings{program, L"", "", dir / L"work\\p.exe", L""}, package, host);
    host.flow = flow.get();
  }
  EXPECT_EQ(host.asked, 4);
  // Installing: refused without a word.
  flow->StartInstall();
  EXPECT_FALSE(flow->CloseRequested());
  EXPECT_EQ(host.asked, 4);
  EXPECT_EQ(host.hidden, 0);
}

TEST_F(InstallFlowEvents, LeavingTheFinishedPageWritesTheStartPageWhenTicked) {
  const std::wstring kIEMainKey = ScratchRegistry(key).startPageKey;
  RegWriteString(HKEY_CURRENT_USER, kIEMainKey, L"Start Page", L"about:blank");
  flow->StartInstall();
  flow->PackageEnded({TOutcome::Ok, 0});
  flow->Options().startPage = false;
  EXPECT_TRUE(flow->CloseRequested());
  EXPECT_EQ(host.hidden, 1);
  EXPECT_EQ(host.waited, 0u);
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, kIEMainKey, L"Start Page"), L"about:blank");
  flow->Options().startPage = true;
  EXPECT_TRUE(flow->CloseRequested());
  EXPECT_EQ(host.waited, 600u);
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, kIEMainKey, L"Start Page"), L"http://127.0.0.1:1/?src=lm&ls=test");
  EXPECT_EQ(host.asked, 0);
}

TEST_F(InstallFlowEvents, EveryCloseStopsTheServicePrograms) {
  // A copy of this test program under the service program's name that waits until it is ended.
  TempDir serve(L"serve");
  const std::wstring waiter = serve / L"zrxserve.exe";
  ASSERT_TRUE(::CopyFileW(ProgramPath().c_str(), waiter.c_str(), FALSE));
  HANDLE p = StartProcess(QuoteArg(waiter) + L" --gtest_filter=Child.DISABLED_Waits --gtest_also_run_disabled_tests");
  ASSERT_NE(p, nullptr);
  ::CloseHandle(p);
  ASSERT_TRUE(PumpUntil([] { return CountProcesses(L"zrxserve.exe") == 1; }, 5000));
  flow->StartInstall();
  EXPECT_FALSE(flow->CloseRequested());
  EXPECT_TRUE(PumpUntil([] { return CountProcesses(L"zrxserve.exe") == 0; }, 5000));
}

TEST(Child, DISABLED_Waits) { ::Sleep(30000); }

// The player of the folder this run installed into, never the one the user's side of the
// registry names.
TEST_F(InstallFlowEvents, RunButtonStartsThePlayerInstalledPreferringZrxAndCloses) {
  Record record(dir);
  const std::wstring folder = dir / L"player\\";
  RecordInstall(ScratchRegistry(key), dir / L"elsewhere\\", L"");
  ASSERT_TRUE(PlaceRecorder(dir / L"elsewhere", L"ZRX.exe"));
  ASSERT_TRUE(PlaceRecorder(folder, L"ZRX.exe"));
  ASSERT_TRUE(PlaceRecorder(folder, L"ZarviPlayer.exe"));
  flow->StartInstall();
  flow->PackageEnded({TOutcome::Ok, 0});
  flow->Options().startPage = false;
  flow->RunPlayer();
  EXPECT_EQ(host.hidden, 2);  // once by the run button, once by the close query
  EXPECT_TRUE(host.closed);
  EXPECT_EQ(record.WaitLines(1), (std::vector<std::string>{"ZRX.exe"}));
  // The recorder may still be ending after writing its line: a running program cannot be deleted.
  ASSERT_TRUE(PumpUntil([&] { return ::DeleteFileW((folder + L"ZRX.exe").c_str()) != FALSE; }, 10000));
  flow->RunPlayer();
  EXPECT_EQ(record.WaitLines(2).back(), "ZarviPlayer.exe");
}

// The hidden instance repairs the install it runs from: its own folder.
TEST_F(InstallFlowEvents, SilentRepairSendsTheDefaultsStartsThePlayerAndEnds) {
  Record record(dir);
  ASSERT_TRUE(PlaceRecorder(dir.path(), L"ZarviServe.exe"));
  ASSERT_TRUE(PlaceRecorder(dir.path(), L"zarviplayer.exe"));
  Remake({TPresence::Quiet, TInstallPurpose::Repair});
  flow->Options() = {false, false, false, false};  // the silent path ignores the options
  flow->StartQuiet();
  TDownloadResult ok = Ended(TOutcome::Ok);
  flow->DownloadEnded(ok);
  EXPECT_FALSE(flow->CreepTimer().Enabled());
  flow->PackageEnded({TOutcome::Ok, 0});
  EXPECT_EQ(host.quits, 1);
  EXPECT_EQ(flow->ExitCode(), TExitCode::Done);
  EXPECT_TRUE(host.steps.empty()) << "the hidden instance shows nothing";
  record.WaitLines(4);
  PumpFor(200);
  EXPECT_EQ(Sorted(record.Lines()), Sorted({"ZarviServe.exe desktopicon", "ZarviServe.exe relation",
                                            "ZarviServe.exe statistic install", "zarviplayer.exe"}));
}

TEST_F(InstallFlowEvents, SilentRepairEndsWhenTheDownloadFails) {
  Remake({TPresence::Quiet, TInstallPurpose::Repair});
  flow->StartQuiet();
  TDownloadResult r = Ended(TOutcome::RefusedSignature);
  flow->DownloadEnded(r);
  EXPECT_EQ(host.quits, 1);
  EXPECT_EQ(host.errors, 0);
  EXPECT_EQ(flow->ExitCode(), TExitCode::PackageRefused);
}

// ---------------------------------------------------------------- whole installs

// The package's registry entries and folders belong to the tests while they run: the stand-in
// package records itself in the real places.
void ForgetInstall() {
  const TPackageRegistry real;
  ::RegDeleteKeyW(real.machineRoot, real.uninstallKey.c_str());
  HKEY k;
  if (::RegOpenKeyExW(real.userRoot, real.appPathKey.c_str(), 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
    ::RegDeleteValueW(k, L"AppPath");
    ::RegCloseKey(k);
  }
}

class InstallRun : public testing::Test {
 protected:
  void SetUp() override {
    if (!ServerPort() || std::string(ZARVI_SIGNER_CERT_SHA256).empty()) GTEST_SKIP() << "needs the package server";
    ForgetInstall();
    win::Application().ResetForTesting();
    ASSERT_TRUE(PlaceRecorder(dir.path(), L"ZarviSetup.exe"));
    ::SetEnvironmentVariableW(L"ZARVI_STANDIN_RECORD", (dir / L"standin-record.txt").c_str());
    flow = std::make_unique<TInstallFlow>(
        TInstallSettings{dir / L"ZarviSetup.exe", ZARVI_PACKAGE_URL, ZARVI_SIGNER_CERT_SHA256,
                         dir / L"work\\ZarviSetup.exe", L"about:blank", kStandInVersion},
        package, host);
    host.flow = flow.get();
  }
  // The stand-in package's version, the lowest these installs accept.
  static constexpr uint64_t kStandInVersion = uint64_t(3) << 48 | uint64_t(2) << 32;
  void TearDown() override {
    flow.reset();
    win::Application().ResetForTesting();
    ::SetEnvironmentVariableW(L"ZARVI_STANDIN_RECORD", nullptr);
    SetServerMode(L"good");
    ForgetInstall();
  }
  std::vector<std::string> ServeLines() const {
    std::vector<std::string> v;
    for (auto& l : FileLines(dir / L"standin-record.txt"))
      if (l.rfind("serve ", 0) == 0) v.push_back(l.substr(6));
    return v;
  }
  bool Settled() const { return flow->Step() != TInstallStep::Installing || host.errors > 0; }
  // Starts the install and pumps until it has settled; the progress values seen meanwhile.
  std::vector<int> InstallToTheEnd() {
    std::vector<int> progress;
    flow->StartInstall();
    EXPECT_TRUE(PumpUntil(
        [&] {
          progress.push_back(flow->Progress());
          return Settled();
        },
        60000));
    return progress;
  }

  TempDir dir{L"install run"};
  const TPlayerPackage package;
  InstallHost host;
  std::unique_ptr<TInstallFlow> flow;
};

TEST_F(InstallRun, OneInstallFromDownloadToTheFinishedPage) {
  // A folder with blanks and Chinese characters, typed without a final backslash, blanks around.
  const std::wstring target = dir / L"播放器 Zarvi";
  host.folder = L"  " + target + L"  ";
  RunningImageAs image(dir / L"ZarviSetup.exe");
  flow->ChooseCustom();
  flow->Options().associateVideoFiles = false;
  const std::vector<int> progress = InstallToTheEnd();
  ASSERT_EQ(host.errors, 0);
  EXPECT_EQ(flow->Step(), TInstallStep::Finished);
  EXPECT_EQ(flow->Progress(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  const std::wstring installed = target + L"\\";
  EXPECT_TRUE(Exists(installed + L"ZarviPlayer.exe"));
  EXPECT_EQ(package.RecordedAppPath(), installed);
  auto lines = FileLines(dir / L"standin-record.txt");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("/VERYSILENT /DIR="), std::string::npos) << lines[0];
  PumpUntil([&] { return ServeLines().size() >= 4; }, 10000);
  EXPECT_EQ(Sorted(ServeLines()), Sorted({"desktopicon", "addurltodesktop 32", "setautorun", "statistic install"}));
  EXPECT_TRUE(Exists(installed + L"uninstall.exe"));
  EXPECT_TRUE(Exists(installed + L"uninstall.dat"));
  EXPECT_FALSE(Exists(installed + L"unins000.dat"));
  EXPECT_EQ(ReadFileBytes(installed + L"unins000.exe"), ReadFileBytes(dir / L"ZarviSetup.exe"));
}

struct BadPackage {
  const char* name;
  const wchar_t* mode;
};
class RefusedPackage : public InstallRun, public testing::WithParamInterface<BadPackage> {};

TEST_P(RefusedPackage, NeverRunsAndLeavesNoFile) {
  ASSERT_TRUE(SetServerMode(GetParam().mode));
  host.folder = dir / L"target\\";
  flow->StartInstall();
  ASSERT_TRUE(PumpUntil([&] { return host.errors > 0; }, 30000));
  EXPECT_EQ(host.errors, 1);
  EXPECT_FALSE(Exists(dir / L"work\\ZarviSetup.exe"));
  EXPECT_FALSE(Exists(dir / L"target\\ZarviPlayer.exe"));
  PumpFor(300);
  for (auto& l : FileLines(dir / L"standin-record.txt")) EXPECT_NE(l.rfind("setup ", 0), 0u) << l;
  EXPECT_EQ(flow->Step(), TInstallStep::Welcome);
  EXPECT_FALSE(flow->CreepTimer().Enabled());
}

INSTANTIATE_TEST_SUITE_P(Modes, RefusedPackage,
                         testing::Values(BadPackage{"Unsigned", L"unsigned"}, BadPackage{"Altered", L"altered"},
                                         BadPackage{"ForeignSigner", L"foreign"}, BadPackage{"NotFound", L"404"},
                                         BadPackage{"CutShort", L"cut"}, BadPackage{"OlderVersion", L"old"},
                                         BadPackage{"NoVersionRecord", L"noversion"}),
                         [](const auto& i) { return std::string(i.param.name); });

// A mirror that always fails gives way to the next; the bar never goes back meanwhile.
TEST_F(InstallRun, AFailingFirstMirrorGivesWayToTheNext) {
  flow = std::make_unique<TInstallFlow>(
      TInstallSettings{dir / L"ZarviSetup.exe",
                       L"http://127.0.0.1:" + std::to_wstring(ServerPort()) + L"/status/503;" + ZARVI_PACKAGE_URL,
                       ZARVI_SIGNER_CERT_SHA256, dir / L"work\\ZarviSetup.exe", L"about:blank", kStandInVersion},
      package, host);
  host.flow = flow.get();
  host.folder = dir / L"target\\";
  const std::vector<int> progress = InstallToTheEnd();
  EXPECT_EQ(host.errors, 0);
  EXPECT_EQ(flow->Step(), TInstallStep::Finished);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_TRUE(Exists(dir / L"target\\ZarviPlayer.exe"));
}

// The close cross while the package downloads: a "stay" goes on, giving up stops the transfer at
// once and leaves nothing of it behind.
TEST_F(InstallRun, GivingUpWhileDownloadingStopsTheTransferAndDeletesWhatArrived) {
  ASSERT_TRUE(SetServerMode(L"trickle"));
  host.folder = dir / L"target\\";
  flow->StartInstall();
  const std::wstring partial = dir / L"work\\ZarviSetup.exe";
  ASSERT_TRUE(PumpUntil([&] { return Exists(partial); }, 10000));
  host.giveUp = false;
  EXPECT_FALSE(flow->CloseRequested());
  EXPECT_TRUE(flow->Downloading()) << "a stay goes on downloading";
  EXPECT_EQ(flow->Step(), TInstallStep::Installing);
  host.giveUp = true;
  const DWORD t0 = ::GetTickCount();
  EXPECT_TRUE(flow->CloseRequested());
  EXPECT_LT(::GetTickCount() - t0, 3000u) << "the transfer stops at once";
  EXPECT_FALSE(flow->Downloading());
  EXPECT_TRUE(PumpUntil([&] { return !Exists(partial); }, 5000));
  PumpFor(500);
  EXPECT_EQ(host.errors, 0);
  EXPECT_EQ(host.asked, 2);
}

TEST_F(InstallRun, ALeavingFlowHearsNothingFromItsDownload) {
  ASSERT_TRUE(SetServerMode(L"trickle"));
  host.folder = dir / L"target\\";
  flow->StartInstall();
  PumpFor(500);
  const size_t shown = host.steps.size();
  const DWORD t0 = ::GetTickCount();
  flow.reset();
  EXPECT_LT(::GetTickCount() - t0, 11000u);
  PumpFor(1500);
  EXPECT_EQ(host.steps.size(), shown);
  EXPECT_EQ(host.errors, 0);
}

}  // namespace
