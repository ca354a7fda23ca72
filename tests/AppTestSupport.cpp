/*
 * Test fixtures for the package's registry records. Each ScratchKey makes a unique HKCU key and
 * deletes its whole tree on destruction. ScratchRegistry points every record location inside that
 * key, and RecordInstall writes the two values an install leaves.
 */
#include "AppTestSupport.h"

#include <atomic>

#include "TestSupport.h"
#include "common/Registry.h"

namespace testsupport {

ScratchKey::ScratchKey() {
  static std::atomic<int> counter{0};
  // The process id plus a per-process counter keep keys apart across parallel runs and within one
  // run.
  path_ = L"Software\\ZarviTests\\" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
  HKEY k = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) ==
      ERROR_SUCCESS)
    ::RegCloseKey(k);
}

ScratchKey::~ScratchKey() { ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str()); }

TPackageRegistry ScratchRegistry(const ScratchKey& key) {
  TPackageRegistry r;
  r.userRoot = HKEY_CURRENT_USER;
  r.appPathKey = key.path() + L"\\Zrx";
  // The machine root is HKCU as well, so no test writes under HKLM.
  r.machineRoot = HKEY_CURRENT_USER;
  r.uninstallKey = key.path() + L"\\Uninstall";
  r.startPageKey = key.path() + L"\\IE";
  r.recordRoot = HKEY_CURRENT_USER;
  r.recordKey = key.path() + L"\\Record";
  return r;
}

void RecordInstall(const TPackageRegistry& r, const std::wstring& appPath, const std::wstring& uninstallString) {
  RegWriteString(r.userRoot, r.appPathKey, L"AppPath", appPath);
  RegWriteString(r.machineRoot, r.uninstallKey, L"UninstallString", uninstallString);
}

std::vector<std::string> FileLines(const std::wstring& path) {
  std::vector<std::string> lines;
  std::string cur;
  // Only newline-ended lines are kept, so an unterminated last line is dropped.
  for (char c : ReadFileBytes(path)) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else if (c != '\r') {
      cur += c;
    }
  }
  return lines;
}

}  // namespace testsupport
