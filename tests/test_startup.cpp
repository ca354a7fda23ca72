// The role a process takes from its arguments and its own path.
#include <gtest/gtest.h>

#include "app/UMain.h"

namespace {

struct ModeCase {
  const char* name;
  std::vector<std::wstring> args;
  std::wstring path;
  bool install;
  TRepair repair;
};

class ModeTable : public testing::TestWithParam<ModeCase> {};

TEST_P(ModeTable, DecidesRole) {
  const ModeCase& c = GetParam();
  TModeDecision d = DecideMode({c.args, c.path});
  EXPECT_EQ(d.installMode, c.install);
  EXPECT_EQ(d.repair, c.repair);
}

INSTANTIATE_TEST_SUITE_P(
    Start, ModeTable,
    testing::Values(
        ModeCase{"NoArgsSetup", {}, L"C:\\Downloads\\setup.exe", true, TRepair::None},
        ModeCase{"UninstallerName", {}, L"C:\\Program Files\\Zarvi\\unins000.exe", false, TRepair::None},
        ModeCase{"UninstallArgument", {L"uninstall"}, L"C:\\x\\setup.exe", false, TRepair::None},
        ModeCase{"CapitalUninstallArgument", {L"Uninstall"}, L"C:\\x\\setup.exe", true, TRepair::None},
        ModeCase{"CapitalUninsName", {}, L"C:\\x\\Unins000.exe", true, TRepair::None},
        ModeCase{"UninsInFolderName", {}, L"D:\\uninstallers\\setup.exe", false, TRepair::None},
        ModeCase{"UpdateCopyArgument", {L"install"}, L"C:\\x\\Zarvi_update.exe", true, TRepair::None},
        ModeCase{"FixsetupAlone", {L"fixsetup"}, L"C:\\x\\setup.exe", true, TRepair::Relaunch},
        ModeCase{"FixsetupRunFromUninstaller", {L"fixsetup", L"run"}, L"C:\\x\\unins000.exe", true, TRepair::Hidden},
        ModeCase{"FixsetupSecond", {L"run", L"fixsetup"}, L"C:\\x\\setup.exe", true, TRepair::None},
        ModeCase{"FixsetupCapital", {L"Fixsetup"}, L"C:\\x\\setup.exe", true, TRepair::None}),
    [](const testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

}  // namespace
