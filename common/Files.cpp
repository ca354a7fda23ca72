#include "common/Files.h"

#include <shlobj.h>

#include <algorithm>
#include <cwctype>

#include "base/Handles.h"
#include "common/Paths.h"
#include "common/Processes.h"

// ---------------------------------------------------------------- folders and files

void EnsureDirectory(const std::wstring& path) {
  if (path.empty() || DirectoryExists(path)) return;
  // SHCreateDirectoryExW wants a full path without forward slashes.
  std::wstring p = ExcludeTrailingBackslash(ReplaceAll(path, L"/", L"\\"));
  if (p.empty()) return;
  ::SHCreateDirectoryExW(nullptr, p.c_str(), nullptr);
}

namespace {

// The final path of an existing file or folder, links resolved; empty when it cannot be opened.
std::wstring FinalPath(const std::wstring& path) {
  base::UniqueFile h(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return {};
  std::wstring buf(1024, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()), 0);
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return buf;
}

bool StartsWithNoCase(const std::wstring& s, const std::wstring& prefix) {
  if (s.size() < prefix.size()) return false;
  return ::CompareStringOrdinal(s.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool IsUnsafeTreeRoot(const std::wstring& path) {
  std::wstring p = ExcludeTrailingBackslash(Trim(path));
  if (p.size() < 3) return true;  // "", "C:", "\\", "C"
  wchar_t full[MAX_PATH * 2] = {};
  DWORD n = ::GetFullPathNameW(p.c_str(), MAX_PATH * 2, full, nullptr);
  if (n == 0 || n >= MAX_PATH * 2) return true;
  std::wstring f = ExcludeTrailingBackslash(full);
  if (f.size() <= 2) return true;                                   // "C:"
  if (f.rfind(L"\\\\", 0) == 0 && std::count(f.begin(), f.end(), L'\\') <= 3) return true;  // \\server\share
  // Relative paths would resolve against the current folder.
  std::wstring t = Trim(path);
  if (!(t.size() >= 3 && t[1] == L':' && t[2] == L'\\') && t.rfind(L"\\\\", 0) != 0) return true;
  return false;
}

namespace {

struct TreeWalk {
  std::wstring rootFinal;  // resolved root, with trailing backslash
  bool attributeFilter;    // DeleteDirectory leaves files with attributes above 0x1FF

  bool Inside(const std::wstring& path) const {
    if (rootFinal.empty()) return false;
    std::wstring f = FinalPath(path);
    return !f.empty() && StartsWithNoCase(IncludeTrailingBackslash(f), rootFinal);
  }

  void DeleteFileEntry(const std::wstring& path, DWORD attrs) const {
    if (attributeFilter && (attrs & ~0x1FFu)) return;
    // A file that resolves elsewhere is a link made outside Windows; deleting it would delete
    // its target.
    if (!Inside(path)) return;
    ::DeleteFileW(path.c_str());
  }

  // Returns after emptying `dir` (with trailing backslash) according to the flags.
  void Walk(const std::wstring& dir, bool removeSubfolders) const {
    WIN32_FIND_DATAW fd;
    base::UniqueFind find(::FindFirstFileW((dir + L"*.*").c_str(), &fd));
    if (!find) return;
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring full = dir + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
          // A junction or folder link: remove the link itself, never what it points at.
          if (removeSubfolders) ::RemoveDirectoryW(full.c_str());
          continue;
        }
        Walk(full + L"\\", removeSubfolders);
        if (removeSubfolders) ::RemoveDirectoryW(full.c_str());
      } else {
        DeleteFileEntry(full, fd.dwFileAttributes);
      }
    } while (::FindNextFileW(find.get(), &fd));
  }
};

TreeWalk MakeWalk(const std::wstring& base, bool filter) {
  TreeWalk w{IncludeTrailingBackslash(FinalPath(base)), filter};
  if (w.rootFinal == L"\\") w.rootFinal.clear();
  return w;
}

}  // namespace

void DeleteDirectory(const std::wstring& path) {
  try {
    if (IsUnsafeTreeRoot(path)) return;
    std::wstring base = IncludeTrailingBackslash(path);
    DWORD a = ::GetFileAttributesW(base.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT))
      MakeWalk(base, true).Walk(base, true);
    ::RemoveDirectoryW(ExcludeTrailingBackslash(base).c_str());
  } catch (...) {
  }
}

void DeleteDirectoryTree(const std::wstring& path, bool keepRoot, bool keepSubfolders) {
  try {
    if (IsUnsafeTreeRoot(path) || !DirectoryExists(path)) return;
    std::wstring base = IncludeTrailingBackslash(path);
    DWORD a = ::GetFileAttributesW(base.c_str());
    if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) MakeWalk(base, false).Walk(base, !keepSubfolders);
    if (!keepRoot) ::RemoveDirectoryW(ExcludeTrailingBackslash(base).c_str());
  } catch (...) {
  }
}

std::string SelfDeleteBatch(const std::wstring& programPath) {
  auto ansi = [](const std::wstring& w) {
    int n = ::WideCharToMultiByte(CP_ACP, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(std::max(n, 0)), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_ACP, 0, w.c_str(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
  };
  const std::string p = ansi(programPath);
  return ":try\r\n"
         "del \"" + p + "\"\r\n"
         "if exist \"" + p + "\" goto try\r\n"
         "del %0\r\n";
}

void DeleteSelf(const std::wstring& program) {
  try {
    const std::wstring bat = ExtractFilePath(program) + L"_deleteme.bat";
    {
      base::UniqueFile f(::CreateFileW(bat.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!f) return;
      const std::string text = SelfDeleteBatch(program);
      DWORD written = 0;
      if (!::WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return;
    }
    // Quoted, so a blank in the folder can never start another program.
    StartProcess(QuoteArg(bat), SW_HIDE, IDLE_PRIORITY_CLASS);
  } catch (...) {
  }
}
