// The role a process takes from its arguments and its own path.
#include <gtest/gtest.h>

#include "app/Startup.h"

namespace {

struct RoleCase {
  const char* name;
  std::vector<std::wstring> args;
  std::wstring path;
  TRole role;
  bool quiet = false;
  std::wstring folder;
  std::wstring argsText;  // the command line after the program name, when it matters
};

class RoleTable : public testing::TestWithParam<RoleCase> {};

TEST_P(RoleTable, DecidesRoleAndRunOptions) {
  const RoleCase& c = GetParam();
  const TStartInfo info{c.args, c.path, c.argsText};
  EXPECT_EQ(DecideRole(info), c.role);
  const TRunOptions run = DecideRunOptions(info);
  EXPECT_EQ(run.quiet, c.quiet);
  EXPECT_EQ(run.folder, c.folder);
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
        RoleCase{"FixsetupCapital", {L"Fixsetup"}, L"C:\\x\\setup.exe", TRole::Install},
        // Quiet runs and the folder switch, as NSIS has them.
        RoleCase{"QuietInstall", {L"/S"}, L"C:\\x\\setup.exe", TRole::Install, true},
        RoleCase{"LowerCaseSIsNoSwitch", {L"/s"}, L"C:\\x\\setup.exe", TRole::Install, false},
        RoleCase{"FolderWithBlanks",
                 {L"/S", L"/D=C:\\Apps\\Zarvi", L"Player"},
                 L"C:\\x\\setup.exe",
                 TRole::Install,
                 true,
                 L"C:\\Apps\\Zarvi  Player",
                 L"/S /D=C:\\Apps\\Zarvi  Player  "},
        RoleCase{"FolderFromArgumentsAlone",
                 {L"/S", L"/D=C:\\Apps\\Zarvi", L"Player"},
                 L"C:\\x\\setup.exe",
                 TRole::Install,
                 true,
                 L"C:\\Apps\\Zarvi Player"},
        RoleCase{"FolderTrailingBackslash",
                 {L"/S", L"/D=D:\\Zarvi\\"},
                 L"C:\\x\\setup.exe",
                 TRole::Install,
                 true,
                 L"D:\\Zarvi\\",
                 L"/S /D=D:\\Zarvi\\"},
        RoleCase{"FolderWithoutQuiet", {L"/D=E:\\Player"}, L"C:\\x\\setup.exe", TRole::Install, false, L"E:\\Player"},
        RoleCase{"SwitchAfterTheFolderIsPartOfIt",
                 {L"/D=E:\\a", L"/S"},
                 L"C:\\x\\setup.exe",
                 TRole::Install,
                 false,
                 L"E:\\a /S",
                 L"/D=E:\\a /S"},
        RoleCase{"FolderSwitchInsideAnArgument",
                 {L"/S", L"x/D=E:\\a"},
                 L"C:\\x\\setup.exe",
                 TRole::Install,
                 true,
                 L"",
                 L"/S x/D=E:\\a"},
        RoleCase{"QuietUninstallArgument", {L"uninstall", L"/S"}, L"C:\\x\\setup.exe", TRole::Uninstall, true},
        RoleCase{"QuietUninstaller", {L"/S"}, L"C:\\Program Files\\Zarvi\\unins000.exe", TRole::Uninstall, true},
        RoleCase{"QuietRepairIsTheRepair", {L"fixsetup", L"/S"}, L"C:\\x\\unins000.exe", TRole::SilentRepair, true}),
    [](const testing::TestParamInfo<RoleCase>& i) { return std::string(i.param.name); });

}  // namespace
