#include "app/SelfCopies.h"

#include <windows.h>

#include <cstring>

#include "base/Handles.h"
#include "common/Files.h"
#include "common/Log.h"
#include "common/Paths.h"
#include "common/Processes.h"

namespace {

constexpr DWORD kChunk = 256 * 1024;

// Reads up to size bytes at offset (got 0 at the end); false on a read error.
bool ReadAt(HANDLE file, unsigned long long offset, char* buffer, DWORD size, DWORD& got) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  got = 0;
  // Reading at an offset past the end fails with ERROR_HANDLE_EOF: that is the end, no error.
  return ::ReadFile(file, buffer, size, &got, &at) || ::GetLastError() == ERROR_HANDLE_EOF;
}

std::wstring runningImagePathForTesting;

TProgramImage& RunningImageSlot() {
  static TProgramImage image(ProgramPath());
  return image;
}

// Replaces an old copy at target by a fresh copy of the running image, and starts it.
void CopyAndStart(const std::wstring& target, const std::wstring& params) {
  if (FileExists(target)) DeleteFileByHandle(target);
  if (!RunningImage().CopyTo(target)) {
    Log(L"copy of this program to " + target + L" failed");
    return;
  }
  ShellOpen(target, params);
}

}  // namespace

TProgramImage::TProgramImage(std::wstring path) : path_(std::move(path)) {
  file_.reset(::CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
}

bool TProgramImage::CopyTo(const std::wstring& target) const {
  if (!file_) return false;
  base::UniqueFile out(
      ::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return false;
  std::vector<char> buffer(kChunk);
  bool ok = true;
  for (unsigned long long offset = 0;;) {
    DWORD got = 0;
    if (!ReadAt(file_.get(), offset, buffer.data(), kChunk, got)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    DWORD written = 0;
    if (!::WriteFile(out.get(), buffer.data(), got, &written, nullptr) || written != got) {
      ok = false;
      break;
    }
    offset += got;
  }
  out.reset();
  if (!ok) ::DeleteFileW(target.c_str());
  return ok;
}

bool TProgramImage::SameBytesAs(const std::wstring& path) const {
  if (!file_) return false;
  base::UniqueFile other(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER mine{}, theirs{};
  if (!other || !::GetFileSizeEx(file_.get(), &mine) || !::GetFileSizeEx(other.get(), &theirs) ||
      mine.QuadPart != theirs.QuadPart)
    return false;
  std::vector<char> a(kChunk), b(kChunk);
  for (unsigned long long offset = 0;;) {
    DWORD gotA = 0, gotB = 0;
    if (!ReadAt(file_.get(), offset, a.data(), kChunk, gotA) || !ReadAt(other.get(), offset, b.data(), kChunk, gotB) ||
        gotA != gotB)
      return false;
    if (gotA == 0) return true;
    if (std::memcmp(a.data(), b.data(), gotA) != 0) return false;
    offset += gotA;
  }
}

const TProgramImage& RunningImage() { return RunningImageSlot(); }

std::wstring SetRunningImageForTesting(const std::wstring& path) {
  std::wstring previous = runningImagePathForTesting;
  runningImagePathForTesting = path;
  RunningImageSlot() = TProgramImage(path.empty() ? ProgramPath() : path);
  return previous;
}

void RelaunchForRepair(const std::wstring& programPath) {
  CopyAndStart(ExtractFilePath(programPath) + L"fixplayer.exe", L"fixsetup run");
}

void StartUpdateCopy(const std::wstring& programPath) {
  CopyAndStart(ExtractFilePath(programPath) + L"Zarvi_update.exe", L"install ");
}

void RemoveAfterExit(const std::wstring& programPath, bool folderToo) {
  const std::wstring folder = CreateWorkFolder();
  if (folder.empty()) return;
  const std::wstring copy = folder + L"ZarviRemove.exe";
  if (!RunningImage().CopyTo(copy)) {
    Log(L"copy of this program to " + copy + L" failed");
    return;
  }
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
