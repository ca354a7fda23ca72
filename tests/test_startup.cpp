// The role a process takes from its arguments and its own path.
#include <gtest/gtest.h>

#include "app/Startup.h"

namespace {

struct RoleCase {
  const char* name;
  std::vector<std::wstring> args;
  std::wstring path;
  TRole role;
};

class RoleTable : public testing::TestWithParam<RoleCase> {};

TEST_P(RoleTable, DecidesRole) {
  const RoleCase& c = GetParam();
  EXPECT_EQ(DecideRole({c.args, c.path}), c.role);
}

INSTANTIATE_TEST_SUITE_P(
    Start, RoleTable,
    testing::Values(
        RoleCase{"NoArgsSetup", {}, L"C:\\Downloads\\setup.exe", TRole::Install},
        RoleCase{"UninstallerName", {}, L"C:\\Program Files\\Zarvi\\unins000.exe", TRole::Uninstall},
        RoleCase{"UninstallArgument", {L"uninstall"}, L"C:\\x\\setup.exe", TRole::Uninstall},
        RoleCase{"CapitalUninstallArgument", {L"Uninstall"}, L"C:\\x\\setup.exe", TRole::Install},
        RoleCase{"CapitalUninsName", {}, L"C:\\x\\Unins000.exe", TRole::Install},
        RoleCase{"UninsInFolderName", {}, L"D:\\uninstallers\\setup.exe", TRole::Uninstall},
        RoleCase{"UpdateCopyArgument", {L"install "}, L"C:\\x\\Zarvi_update.exe", TRole::Install},
        RoleCase{"FixsetupAlone", {L"fixsetup"}, L"C:\\x\\setup.exe", TRole::RepairRelaunch},
        RoleCase{"FixsetupRunFromUninstaller", {L"fixsetup", L"run"}, L"C:\\x\\unins000.exe", TRole::SilentRepair},
        RoleCase{"FixsetupSecond", {L"run", L"fixsetup"}, L"C:\\x\\setup.exe", TRole::Install},
        RoleCase{"FixsetupCapital", {L"Fixsetup"}, L"C:\\x\\setup.exe", TRole::Install}),
    [](const testing::TestParamInfo<RoleCase>& i) { return std::string(i.param.name); });

}  // namespace
