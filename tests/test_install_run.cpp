// The install run against the local package server and the signed stand-in package: download,
// verification, the silent setup, the service commands, the uninstaller takeover.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "BuildConfig.h"
#include "TestSupport.h"
#include "app/UMain.h"
#include "common/UCommFunc.h"
#include "win/App.h"

using namespace testsupport;

namespace {

// Returns a sorted copy so recorded command lists can be compared whatever order the service
// program's runs landed in.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The package's registry entries and folders belong to the tests while they run.
void ForgetInstall() {
  ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kUninstallKey);
  ::RegDeleteValueW(HKEY_CURRENT_USER, L"Software\\Zrx");
  // AppPath is removed only when the key opens, so a missing key leaves nothing to do and is not
  // an error.
  HKEY k;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kZrxKey, 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
    ::RegDeleteValueW(k, L"AppPath");
    ::RegCloseKey(k);
  }
}

// Each test gets a fresh temporary folder, a form built with this program's path, and an error
// counter hooked to the form's install errors.
class InstallRun : public testing::Test {
 protected:
  // Registry entries and the application object are cleared before the form is built, so every
  // test starts from the same state.
  void SetUp() override {
    ForgetInstall();
    win::Application().ResetForTesting();
    // The program that takes over the uninstaller: a real file standing in for this program.
    program = dir / L"ZarviSetup.exe";
    // The test stops here if the file cannot be placed, because the takeover checks later compare
    // folder files against its bytes.
    ASSERT_TRUE(PlaceRecorder(dir.path(), L"ZarviSetup.exe"));
    form = std::make_unique<TZarviSetupPnl>(TStartInfo{{}, program});
    // Each reported install error bumps errors, which the tests poll to end their waits early
    // instead of running to the timeout.
    form->InstallErrorForTesting = [this] { ++errors; };
    ::SetEnvironmentVariableW(L"ZARVI_STANDIN_RECORD", (dir / L"standin-record.txt").c_str());
  }
  void TearDown() override {
    // The form goes first, before the application reset, and the server mode goes back to "good"
    // so a refused-package mode cannot carry into the next test.
    form.reset();
    win::Application().ResetForTesting();
    ::SetEnvironmentVariableW(L"ZARVI_STANDIN_RECORD", nullptr);
    SetServerMode(L"good");
    ForgetInstall();
  }
  // Splits the record file on '\n' and drops '\r', so LF and CRLF files give the same lines; a
  // last line without '\n' is not returned, e.g. "a\r\nb" gives {"a"}.
  std::vector<std::string> StandinLines() const {
    Record* none = nullptr;
    (void)none;
    std::string all = ReadFileBytes(dir / L"standin-record.txt"), cur;
    std::vector<std::string> lines;
    for (char c : all)
      if (c == '\n') {
        lines.push_back(cur);
        cur.clear();
      } else if (c != '\r') {
        cur += c;
      }
    return lines;
  }
  // Keeps only lines starting with "serve " and cuts those six characters, e.g. "serve setautorun"
  // becomes "setautorun".
  std::vector<std::string> ServeLines() const {
    std::vector<std::string> v;
    for (auto& l : StandinLines())
      if (l.rfind("serve ", 0) == 0) v.push_back(l.substr(6));
    return v;
  }
  // True only when the step is actually reached; an error ends the wait early but then yields
  // false.
  bool WaitStep(int step, DWORD ms = 60000) {
    return PumpUntil([&] { return form->FStepIndex == step || errors > 0; }, ms) && form->FStepIndex == step;
  }

  TempDir dir{L"install run"};
  std::wstring program;
  std::unique_ptr<TZarviSetupPnl> form;
  int errors = 0;
};

TEST_F(InstallRun, OneInstallFromDownloadToStepFour) {
  // Skipped when no server port is available or no signer certificate hash is configured.
  if (!ServerPort() || std::string(ZARVI_SIGNER_CERT_SHA256).empty()) GTEST_SKIP() << "needs the package server";
  // A folder with blanks and Chinese characters, typed without a final backslash, blanks around.
  const std::wstring target = dir / L"播放器 Zarvi";
  form->ShowInstallStep(2);
  form->Edt_Path->SetText(L"  " + target + L"  ");
  // Relation is unticked, which is why "relation" is missing from the expected service commands
  // below.
  form->FACKRealtion->SetChecked(false);
  std::vector<int> progress;
  form->btn_installClick();
  ASSERT_EQ(form->FStepIndex, 3);
  // Progress is sampled on every pump; the samples must never go down and must end at 100.
  ASSERT_TRUE(PumpUntil([&] {
    progress.push_back(form->FProgressValue);
    return form->FStepIndex == 4 || errors > 0;
  }, 60000));
  ASSERT_EQ(errors, 0);
  EXPECT_EQ(form->FProgressValue, 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  // The package ran with the folder in quotes and installed there.
  const std::wstring installed = target + L"\\";
  EXPECT_TRUE(Exists(installed + L"ZarviPlayer.exe"));
  EXPECT_TRUE(Exists(installed + L"ZarviServe.exe"));
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, kZrxKey, L"AppPath"), installed);
  auto lines = StandinLines();
  ASSERT_FALSE(lines.empty());
  // The first recorded line is the package's own setup run, which must carry the silent switch and
  // the folder.
  EXPECT_NE(lines[0].find("/VERYSILENT /DIR="), std::string::npos) << lines[0];

  // The options' commands reached the service program in the install folder.
  PumpUntil([&] { return ServeLines().size() >= 4; }, 10000);
  EXPECT_EQ(Sorted(ServeLines()),
            Sorted({"desktopicon", "addurltodesktop 32", "setautorun", "statistic install"}));

  // The takeover: the package's uninstaller kept as uninstall.exe/.dat, this program in its place.
  EXPECT_TRUE(Exists(installed + L"uninstall.exe"));
  EXPECT_TRUE(Exists(installed + L"uninstall.dat"));
  EXPECT_FALSE(Exists(installed + L"unins000.dat"));
  // unins000.exe now holds exactly this program's bytes.
  EXPECT_EQ(ReadFileBytes(installed + L"unins000.exe"), ReadFileBytes(program));
}

struct BadPackage {
  const char* name;
  const wchar_t* mode;
};
class RefusedPackage : public InstallRun, public testing::WithParamInterface<BadPackage> {};

// For each refused mode: one error, the downloaded file removed, nothing installed, no "setup "
// line recorded, and the page back at step 1.
TEST_P(RefusedPackage, NeverRunsAndLeavesNoFile) {
  if (!ServerPort()) GTEST_SKIP() << "needs the package server";
  ASSERT_TRUE(SetServerMode(GetParam().mode));
  form->Edt_Path->SetText(dir / L"target\\");
  form->btn_installClick();
  ASSERT_TRUE(PumpUntil([&] { return errors > 0; }, 30000));
  EXPECT_EQ(errors, 1);
  EXPECT_FALSE(Exists(form->FSetupFileFullName));
  EXPECT_FALSE(Exists(dir / L"target\\ZarviPlayer.exe"));
  // Gives a late setup run time to reach the record before the record is checked.
  PumpFor(300);
  for (auto& l : StandinLines()) EXPECT_NE(l.rfind("setup ", 0), 0u) << l;
  // The user is back on the first page with the install button, not trapped on step 3.
  EXPECT_EQ(form->FStepIndex, 1);
  EXPECT_TRUE(form->btn_install->Visible());
  EXPECT_TRUE(form->btn_close->Visible());
  EXPECT_FALSE(form->TM_GO.Enabled());
}

// The name field becomes the test name, e.g. RefusedPackage.NeverRunsAndLeavesNoFile/Unsigned.
INSTANTIATE_TEST_SUITE_P(Modes, RefusedPackage,
                         testing::Values(BadPackage{"Unsigned", L"unsigned"}, BadPackage{"Altered", L"altered"},
                                         BadPackage{"ForeignSigner", L"foreign"}, BadPackage{"NotFound", L"404"},
                                         BadPackage{"CutShort", L"cut"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(InstallRun, ProgressFromDownloadAndTimer) {
  form->NoInstallRunForTesting = true;
  form->ShowInstallStep(3);
  // The pairs fit shown = p * 9 / 10 rounded down: 2 gives 1.8 shown as 1, 99 gives 89.1 shown as
  // 89, 100 gives 90, leaving room for the timer.
  for (auto [p, shown] : std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {50, 45}, {99, 89}, {100, 90}}) {
    form->DownloadProgress(p);
    EXPECT_EQ(form->FProgressValue, shown) << p;
  }
  form->TM_GO.SetEnabled(true);
  // Twelve ticks starting from 90 end at 99 with the timer switched off, so timer progress stops
  // short of 100.
  for (int i = 0; i < 12; ++i) form->TM_GO.Tick();
  EXPECT_EQ(form->FProgressValue, 99);
  EXPECT_FALSE(form->TM_GO.Enabled());
  // A value of 150 leaves the shown progress at 99.
  form->SetInstallProgress(150);
  EXPECT_EQ(form->FProgressValue, 99);
  form->ShowInstallStep(2);
  // Outside step 3, reaching 100 does not move the form on to step 4.
  form->SetInstallProgress(100);
  EXPECT_EQ(form->FStepIndex, 2);
}

// desk, rel and autorun set the three checkboxes; sent lists the arguments expected after the
// service program's name.
struct OptionCase {
  const char* name;
  bool desk, rel, autorun;
  std::vector<std::string> sent;
};
class ServiceCommands : public InstallRun, public testing::WithParamInterface<OptionCase> {};

TEST_P(ServiceCommands, FollowTheTickedOptions) {
  const auto& c = GetParam();
  Record record(dir);
  // The recorder sits in the install folder under the service program's name, so each command it
  // receives is logged.
  ASSERT_TRUE(PlaceRecorder(dir / L"serve", L"ZarviServe.exe"));
  form->NoInstallRunForTesting = true;
  form->Edt_Path->SetText(dir / L"serve");  // no final backslash: one is added
  form->FACKCreateDeskTopIcon->SetChecked(c.desk);
  form->FACKRealtion->SetChecked(c.rel);
  form->FACKAutoRun->SetChecked(c.autorun);
  form->ShowInstallStep(3);
  form->SetupFinished();
  EXPECT_EQ(form->FStepIndex, 4);
  // Waits for as many lines as expected, then pumps a little longer so any extra, unwanted command
  // also makes it into the record.
  auto lines = record.WaitLines(c.sent.size());
  PumpFor(200);
  std::vector<std::string> expected;
  for (auto& s : c.sent) expected.push_back("ZarviServe.exe " + s);
  EXPECT_EQ(Sorted(record.Lines()), Sorted(expected));
}

// "statistic install" is sent in every case, and "addurltodesktop 32" always comes together with
// "desktopicon".
INSTANTIATE_TEST_SUITE_P(
    Options, ServiceCommands,
    testing::Values(OptionCase{"NoneTicked", false, false, false, {"statistic install"}},
                    OptionCase{"DesktopIcon", true, false, false, {"desktopicon", "addurltodesktop 32", "statistic install"}},
                    OptionCase{"AllTicked", true, true, true,
                               {"desktopicon", "addurltodesktop 32", "relation", "setautorun", "statistic install"}}),
    [](const auto& i) { return std::string(i.param.name); });

// When both service programs are in the folder, only zrxServe.exe receives the command.
TEST_F(InstallRun, ZrxServeWinsOverZarviServe) {
  Record record(dir);
  ASSERT_TRUE(PlaceRecorder(dir / L"both", L"zrxServe.exe"));
  ASSERT_TRUE(PlaceRecorder(dir / L"both", L"ZarviServe.exe"));
  form->Edt_Path->SetText(dir / L"both\\");
  form->RunServeCommand(L"relation");
  record.WaitLines(1);
  PumpFor(200);
  EXPECT_EQ(record.Lines(), (std::vector<std::string>{"zrxServe.exe relation"}));
}

TEST_F(InstallRun, SetupCommandLineQuotesPackageAndStripsQuotesFromFolder) {
  form->Edt_Path->SetText(L" C:\\Program Files\\Zarvi\\\" /LOG=x \"  ");
  const std::wstring cmd = form->SetupCommandLine();
  EXPECT_EQ(cmd, QuoteArg(form->FSetupFileFullName) + L" /VERYSILENT /DIR=\"C:\\Program Files\\Zarvi\\ /LOG=x \"");
  // Four quotes: two around the package path and two around the folder, none left over from the
  // typed text.
  EXPECT_EQ(std::count(cmd.begin(), cmd.end(), L'"'), 4);
}

TEST_F(InstallRun, TakeoverWhenUninstallExeAlreadyExists) {
  const std::wstring folder = dir / L"second\\";
  WriteFileText(folder + L"unins000.exe", "package uninstaller v2");
  WriteFileText(folder + L"unins000.dat", "data v2");
  WriteFileText(folder + L"uninstall.exe", "kept from the first install");
  // The takeover finds the install folder through this quoted UninstallString.
  RegWriteString(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString", L"\"" + folder + L"unins000.exe\"");
  // An uninstall.exe already present is kept, unins000.exe is replaced by this program, and the
  // package's .dat content ends up in uninstall.dat.
  form->TakeOverUninstaller();
  EXPECT_EQ(ReadFileBytes(folder + L"uninstall.exe"), "kept from the first install");
  EXPECT_EQ(ReadFileBytes(folder + L"unins000.exe"), ReadFileBytes(program));
  EXPECT_EQ(ReadFileBytes(folder + L"uninstall.dat"), "data v2");
}

}  // namespace
