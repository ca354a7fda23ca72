// The uninstall wizard and leaving both wizards, on real windows with recording stand-ins for
// the programs the wizard starts.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

#include "TestSupport.h"
#include "app/UMain.h"
#include "common/UCommFunc.h"
#include "win/App.h"

using namespace testsupport;

namespace {

class Uninstall : public testing::Test {
 protected:
  void SetUp() override {
    win::Application().ResetForTesting();
    folder = dir / L"Zarvi\\";
    program = folder + L"unins000.exe";
    ASSERT_TRUE(PlaceRecorder(folder, L"unins000.exe"));
    ASSERT_TRUE(PlaceRecorder(folder, L"ZarviServe.exe"));
  }
  void TearDown() override {
    form.reset();
    TZarviSetupPnl::ConfirmAnswerForTesting = 0;
    win::Application().ResetForTesting();
    for (const wchar_t* n : {L"zrxServe.exe", L"ZarviServe.exe"}) ::DeleteFileW((PlayerDataPath + L"tmp\\" + n).c_str());
  }
  void Start(int answer = win::mrYes) {
    TZarviSetupPnl::ConfirmAnswerForTesting = answer;
    form = std::make_unique<TZarviSetupPnl>(TStartInfo{{}, program});
    if (form->btn_UnInstall) form->NoSelfRemovalForTesting = true;
  }
  void ReachStepThree() {
    ASSERT_TRUE(PlaceRecorder(folder, L"uninstall.exe"));
    form->ckb_uninstall->SetDown(true);
    form->btn_goonClick();
    ASSERT_TRUE(PumpUntil([&] { return form->FStepIndex_Uninstall == 3; }, 10000));
  }

  TempDir dir{L"uninstall"};
  std::wstring folder, program;
  std::unique_ptr<TZarviSetupPnl> form;
};

TEST_F(Uninstall, NoToTheQuestionEndsWithoutBuildingAnything) {
  Start(win::mrNo);
  EXPECT_FALSE(IsInstallMode);
  EXPECT_TRUE(win::Application().Terminated());
  EXPECT_EQ(form->btn_goon, nullptr);
  EXPECT_EQ(form->Bg, nullptr);
  EXPECT_FALSE(form->Visible());
}

TEST_F(Uninstall, StepOneOffersRepairPreselected) {
  Start();
  EXPECT_FALSE(win::Application().Terminated());
  EXPECT_EQ(form->FStepIndex_Uninstall, 1);
  EXPECT_TRUE(form->Visible());
  EXPECT_TRUE(form->btn_goon->Visible() && form->btn_quit->Visible());
  EXPECT_TRUE(form->Ckb_Fix->Visible() && form->ckb_uninstall->Visible());
  EXPECT_FALSE(form->btn_UnInstall->Visible());
  EXPECT_TRUE(form->Ckb_Fix->Down());
  EXPECT_FALSE(form->ckb_uninstall->Down());
  // A press on the second option selects it and releases the first.
  form->MouseDownAt(win::TMouseButton::mbLeft, 200, 225);
  form->MouseUpAt(win::TMouseButton::mbLeft, 200, 225);
  EXPECT_TRUE(form->ckb_uninstall->Down());
  EXPECT_FALSE(form->Ckb_Fix->Down());
}

TEST_F(Uninstall, RepairStartsTheUpdateCopyAndRemovesNothing) {
  Record record(dir);
  WriteFileText(folder + L"Zarvi_update.exe", "an old update copy");
  Start();
  form->btn_goonClick();
  EXPECT_TRUE(win::Application().Terminated());
  EXPECT_EQ(ReadFileBytes(folder + L"Zarvi_update.exe"), ReadFileBytes(program));
  auto lines = record.WaitLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Zarvi_update.exe install");
  EXPECT_TRUE(Exists(folder + L"ZarviServe.exe"));
}

TEST_F(Uninstall, RemovalRunsThePackageUninstallerThenAsksForReasons) {
  Record record(dir);
  Start();
  ReachStepThree();
  auto lines = record.WaitLines(1);
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "uninstall.exe /VERYSILENT");
  EXPECT_TRUE(Exists(folder + L"ZarviServe_tmp.exe"));
  EXPECT_TRUE(Exists(PlayerDataPath + L"tmp\\ZarviServe.exe"));
  EXPECT_TRUE(form->btn_UnInstall->Visible());
  EXPECT_FALSE(form->btn_goon->Visible());
  for (TACheckBox* c : {form->FACKAdv1, form->FACKAdv2, form->FACKAdv3, form->FACKAdv4, form->FACKAdv5, form->FACKAdv6}) {
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->Checked());
    EXPECT_EQ(c->TextColor(), 0xFF1C4692u);
  }
  EXPECT_EQ(form->FACKAdv6->Text(), L"安装新版本");
  EXPECT_EQ(form->FACKAdv1->Left(), 78);
  EXPECT_EQ(form->FACKAdv6->Top(), 178);
}

TEST_F(Uninstall, Unins0000IsPreferredAndNeitherLeavesStepTwoWaiting) {
  Start();
  EXPECT_EQ(form->PackageUninstaller(), L"");
  form->ckb_uninstall->SetDown(true);
  form->btn_goonClick();
  EXPECT_EQ(form->FStepIndex_Uninstall, 2);
  EXPECT_FALSE(form->TM_GO.Enabled());
  PumpFor(200);
  EXPECT_EQ(form->FStepIndex_Uninstall, 2);
  WriteFileText(folder + L"uninstall.exe", "x");
  EXPECT_EQ(form->PackageUninstaller(), folder + L"uninstall.exe");
  WriteFileText(folder + L"unins0000.exe", "x");
  EXPECT_EQ(form->PackageUninstaller(), folder + L"unins0000.exe");
}

TEST_F(Uninstall, ProgressClimbsByThreeAndOnlyOnStepTwo) {
  Start();
  form->SetUninstallProgress(50);
  EXPECT_EQ(form->FProgressValue, 0);  // step 1: nothing changes
  form->ShowUninstallStep(2);          // no uninstaller: the page waits
  form->TM_GO.SetInterval(40);
  form->TM_GO.SetEnabled(true);
  std::vector<int> values;
  for (int i = 0; i < 40 && form->TM_GO.Enabled(); ++i) {
    form->TM_GO.Tick();
    if (form->TM_GO.Enabled()) values.push_back(form->FProgressValue);
  }
  ASSERT_EQ(values.size(), 33u);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], 3 * static_cast<int>(i + 1));
  EXPECT_FALSE(form->TM_GO.Enabled());
  form->SetUninstallProgress(150);
  EXPECT_EQ(form->FProgressValue, 99);
  form->UninstallFinished();
  EXPECT_EQ(form->FStepIndex_Uninstall, 3);
}

struct FeedbackCase {
  const char* name;
  std::vector<int> ticked;  // 1..6
  std::string served;       // "" when nothing is sent
  bool update;
};
class Feedback : public Uninstall, public testing::WithParamInterface<FeedbackCase> {};

TEST_P(Feedback, DigitsOrUpdateCopy) {
  const auto& c = GetParam();
  Record record(dir);
  Start();
  ReachStepThree();
  ASSERT_TRUE(PlaceRecorder(PlayerDataPath + L"tmp\\", L"ZarviServe.exe"));
  record.WaitLines(1);
  TACheckBox* boxes[] = {form->FACKAdv1, form->FACKAdv2, form->FACKAdv3, form->FACKAdv4, form->FACKAdv5, form->FACKAdv6};
  for (int i : c.ticked) boxes[i - 1]->SetChecked(true);
  EXPECT_TRUE(form->UninstallCloseQuery());
  PumpFor(500);
  std::vector<std::string> expected{"uninstall.exe /VERYSILENT"};
  if (!c.served.empty()) expected.push_back("ZarviServe.exe " + c.served);
  if (c.update) expected.push_back("Zarvi_update.exe install");
  EXPECT_EQ(record.WaitLines(expected.size(), 3000), expected);
  if (!c.served.empty()) {
    EXPECT_EQ(form->FeedbackCommand().size(), 24u);
  }
}

INSTANTIATE_TEST_SUITE_P(Reasons, Feedback,
                         testing::Values(FeedbackCase{"None", {}, "", false},
                                         FeedbackCase{"SecondAndFifth", {2, 5}, "statistic feedback_01001", false},
                                         FeedbackCase{"AllFive", {1, 2, 3, 4, 5}, "statistic feedback_11111", false},
                                         FeedbackCase{"NewVersionAndFirst", {6, 1}, "", true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Uninstall, ClosingOnStepsOneAndTwoAsksAndSendsNothing) {
  Record record(dir);
  Start();
  EXPECT_TRUE(form->UninstallCloseQuery());
  form->ShowUninstallStep(2);
  EXPECT_TRUE(form->UninstallCloseQuery());
  PumpFor(300);
  EXPECT_TRUE(record.Lines().empty());
}

struct RemovableCase {
  const char* name;
  const wchar_t* dir;
  const wchar_t* appPath;
  const wchar_t* uninstall;
  bool removable;
};
class RemovableFolder : public testing::TestWithParam<RemovableCase> {};
TEST_P(RemovableFolder, OnlyTheRegisteredInstallFolder) {
  const auto& c = GetParam();
  EXPECT_EQ(IsRemovableInstallFolder(c.dir, c.appPath, c.uninstall), c.removable);
}
INSTANTIATE_TEST_SUITE_P(
    Folders, RemovableFolder,
    testing::Values(
        RemovableCase{"AppPath", L"C:\\Program Files (x86)\\Zarvi\\", L"C:\\Program Files (x86)\\Zarvi\\", L"", true},
        RemovableCase{"UninstallString", L"D:\\Player\\", L"", L"D:\\player\\unins000.exe", true},
        RemovableCase{"Downloads", L"C:\\users\\me\\Downloads\\", L"C:\\Program Files (x86)\\Zarvi\\",
                      L"C:\\Program Files (x86)\\Zarvi\\unins000.exe", false},
        RemovableCase{"NothingRegistered", L"C:\\Program Files (x86)\\Zarvi\\", L"", L"", false},
        RemovableCase{"DriveRoot", L"C:\\", L"C:\\", L"C:\\unins000.exe", false},
        RemovableCase{"ProgramFiles", L"C:\\Program Files (x86)\\", L"C:\\Program Files (x86)\\", L"", false},
        RemovableCase{"Windows", L"C:\\windows\\", L"", L"C:\\windows\\unins000.exe", false}),
    [](const auto& i) { return std::string(i.param.name); });

class InstallClose : public testing::Test {
 protected:
  void SetUp() override {
    win::Application().ResetForTesting();
    form = std::make_unique<TZarviSetupPnl>(TStartInfo{{}, L"C:\\Downloads\\ZarviSetup.exe"});
    form->NoInstallRunForTesting = true;
  }
  void TearDown() override {
    form.reset();
    TZarviSetupPnl::ConfirmAnswerForTesting = 0;
    win::Application().ResetForTesting();
  }
  std::unique_ptr<TZarviSetupPnl> form;
};

TEST_F(InstallClose, QuestionOnEarlyStepsStartsTheInstallOnNo) {
  for (int step : {1, 2}) {
    form->ShowInstallStep(step);
    TZarviSetupPnl::ConfirmAnswerForTesting = win::mrNo;  // 确定 or the cross: keep installing
    EXPECT_FALSE(form->InstallCloseQuery());
    EXPECT_EQ(form->FStepIndex, 3);
    TZarviSetupPnl::ConfirmAnswerForTesting = win::mrYes;  // 取消安装
    form->ShowInstallStep(step);
    EXPECT_TRUE(form->InstallCloseQuery());
    TZarviSetupPnl::ConfirmAnswerForTesting = win::mrCancel;  // anything but no leaves
    EXPECT_TRUE(form->InstallCloseQuery());
  }
}

TEST_F(InstallClose, RefusedSilentlyWhileInstalling) {
  form->ShowInstallStep(3);
  TZarviSetupPnl::ConfirmAnswerForTesting = win::mrNo;
  EXPECT_FALSE(form->InstallCloseQuery());
  form->Close();
  EXPECT_FALSE(win::Application().Terminated());
  EXPECT_EQ(form->FStepIndex, 3);
}

TEST_F(InstallClose, StepFourWritesTheStartPageWhenTicked) {
  ::RegDeleteValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Internet Explorer\\Main\\Start Page");
  RegWriteString(HKEY_CURRENT_USER, kIEMainKey, L"Start Page", L"about:blank");
  form->ShowInstallStep(4);
  form->FACKChangeStartPage->SetChecked(false);
  EXPECT_TRUE(form->InstallCloseQuery());
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, kIEMainKey, L"Start Page"), L"about:blank");
  form->Show();
  form->FACKChangeStartPage->SetChecked(true);
  const DWORD t0 = ::GetTickCount();
  form->Close();
  EXPECT_GE(::GetTickCount() - t0, 500u);
  EXPECT_FALSE(form->Visible());
  EXPECT_TRUE(win::Application().Terminated());
  EXPECT_EQ(form->Caption(), L"2");
  const std::wstring page = RegReadString(HKEY_CURRENT_USER, kIEMainKey, L"Start Page");
  EXPECT_EQ(page, form->FAddinHomePage);
  EXPECT_NE(page.find(L"/?src=lm&ls="), std::wstring::npos);
}

}  // namespace
