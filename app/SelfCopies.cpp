#include "app/SelfCopies.h"

#include <windows.h>

#include "common/Files.h"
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

void RemoveAfterExit(const std::wstring& programPath) { DeleteSelf(programPath); }
