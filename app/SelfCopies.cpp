#include "app/SelfCopies.h"

#include <windows.h>

#include "base/Handles.h"
#include "common/Files.h"
#include "common/Log.h"
#include "common/Paths.h"
#include "common/Processes.h"

namespace {
// Replaces target by a fresh copy of programPath; failures are ignored.
void CopyBeside(const std::wstring& programPath, const std::wstring& target) {
  if (FileExists(target)) ::DeleteFileW(target.c_str());
  ::CopyFileW(programPath.c_str(), target.c_str(), FALSE);
}
}  // namespace

void RelaunchForRepair(const std::wstring& programPath) {
  const std::wstring target = ExtractFilePath(programPath) + L"fixplayer.exe";
  CopyBeside(programPath, target);
  ShellOpen(target, L"fixsetup run");
}

void StartUpdateCopy(const std::wstring& programPath) {
  const std::wstring target = ExtractFilePath(programPath) + L"Zarvi_update.exe";
  CopyBeside(programPath, target);
  ShellOpen(target, L"install ");
}

void RemoveAfterExit(const std::wstring& programPath, bool folderToo) {
  const std::wstring folder = CreateWorkFolder();
  if (folder.empty()) return;
  const std::wstring copy = folder + L"ZarviRemove.exe";
  if (!::CopyFileW(ProgramPath().c_str(), copy.c_str(), FALSE)) return;
  std::vector<std::wstring> args{L"removeafterexit", DecimalText(::GetCurrentProcessId()), programPath};
  if (folderToo) args.push_back(L"folder");
  const std::wstring command = BuildCommandLine(copy, args);
  const TStartedProcess started = StartProcess(command, SW_HIDE, IDLE_PRIORITY_CLASS | CREATE_NO_WINDOW);
  // The copy holds its folder from now on, until it ends: no start-up sweep takes it meanwhile.
  if (started) HandOverWorkFolder(folder, started.process.get());
}

int RunRemover(const std::vector<std::wstring>& args) {
  const bool folderToo = args.size() == 4 && args[3] == L"folder";
  if ((args.size() != 3 && !folderToo) || args[0] != L"removeafterexit") return 2;
  const DWORD pid = static_cast<DWORD>(_wtoi(args[1].c_str()));
  const std::wstring& target = args[2];
  // The target goes as soon as nothing holds it: normally once that process has ended. Its folder
  // must be the one its name says (no link on the way), and the target is deleted through a
  // handle checked to lie in it.
  const TCheckedFolder folder = OpenCheckedFolder(ExtractFilePath(target), true);
  if (!folder) Log(L"delete " + target + L": refused, its folder is not a plain folder where its name says");
  base::UniqueHandle parent(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  bool gone = false;
  auto deleteTarget = [&] {
    const TDeleteResult r = DeleteBelow(folder, ExtractFileName(target));
    return r == TDeleteResult::Deleted || r == TDeleteResult::Missing;
  };
  for (int tries = 0; folder && tries < 120 && !(gone = deleteTarget()); ++tries) {
    if (parent && ::WaitForSingleObject(parent.get(), 500) == WAIT_OBJECT_0)
      parent.reset();
    else if (!parent)
      ::Sleep(500);
  }
  Log(L"delete " + target + (gone ? L": done" : L": failed"));
  if (gone && folderToo) Log(L"remove " + folder.path + L" when empty: " + Describe(DeleteFolderItself(folder)));
  // The copy cannot delete itself while it runs: System32's cmd (AutoRun off) removes its folder
  // a moment after it has ended. The folder is a work folder of ours: no name a user chose.
  const std::wstring own = ExtractFilePath(ProgramPath());
  const std::wstring root = WorkRoot();
  if (!root.empty() && own.size() > root.size() && own.compare(0, root.size(), root) == 0) {
    wchar_t system[MAX_PATH + 1] = {};
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH + 1);
    if (n > 0 && n <= MAX_PATH) {
      const std::wstring cmd = IncludeTrailingBackslash(system) + L"cmd.exe";
      StartProcess(
          QuoteArg(cmd) + L" /d /c ping -n 3 127.0.0.1 >nul & rd /s /q " + QuoteArg(ExcludeTrailingBackslash(own)),
          SW_HIDE, IDLE_PRIORITY_CLASS | CREATE_NO_WINDOW);
    }
  }
  return gone ? 0 : 1;
}
