#pragma once
// Real temporary folders, files, registry values and processes for the tests.
#include <windows.h>

#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the Wine prefix's temp folder, removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const std::wstring& hint = L"t");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  // Path with a trailing backslash.
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& rel) const { return path_ + rel; }

 private:
  std::wstring path_;
};

void WriteFileText(const std::wstring& path, const std::string& bytes);
std::string ReadFileBytes(const std::wstring& path);
bool Exists(const std::wstring& path);
// Runs the message loop for about ms milliseconds (timers and synchronised calls run).
void PumpFor(DWORD ms);
// Pumps until pred() holds or ms pass; returns pred().
template <typename Pred>
bool PumpUntil(Pred pred, DWORD ms) {
  DWORD start = ::GetTickCount();
  while (!pred()) {
    if (::GetTickCount() - start > ms) return pred();
    PumpFor(10);
  }
  return true;
}
// Folder of the build tree's programs as a Windows path (Z:\...), from ZARVI_BUILD_DIR.
std::wstring BuildDir();
// Starts a program (hidden) and returns its process handle; the caller closes it.
HANDLE StartProcess(const std::wstring& commandLine);
// Number of running processes with that executable name (letter case ignored).
int CountProcesses(const std::wstring& exeName);
std::string Narrow(const std::wstring& w);

}  // namespace testsupport
