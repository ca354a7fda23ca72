#include "common/Files.h"

#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <memory>

#include "base/Handles.h"
#include "common/Log.h"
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
  if (f.size() <= 2) return true;                                                           // "C:"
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
    // DeleteDirectory leaves read-only files, as a plain delete does.
    if (attributeFilter && (attrs & FILE_ATTRIBUTE_READONLY)) return;
    DeleteFileByHandle(path);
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

std::wstring WorkRoot() {
  wchar_t buf[MAX_PATH + 1] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf)) || !buf[0]) return {};
  const std::wstring root = IncludeTrailingBackslash(buf) + L"ZarviSetup\\";
  return CreateProtectedFolder(root) ? root : std::wstring();
}

std::wstring CreateWorkFolder() {
  const std::wstring root = WorkRoot();
  if (root.empty()) return {};
  const std::wstring folder = root + RandomName() + L"\\";
  return CreateProtectedFolder(folder) ? folder : std::wstring();
}

void DeleteWorkFolder(const std::wstring& folder) {
  if (folder.empty() || IsUnsafeTreeRoot(folder)) return;
  DeleteDirectoryTree(folder, false, false);
  Log(L"delete " + folder + (DirectoryExists(folder) ? L": failed" : L": done"));
}

namespace {
// Protected DACL: Administrators and SYSTEM full control, Users read and
// execute (0x1200a9), each inherited by files and subfolders.
constexpr wchar_t kProtectedSddlText[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

struct LocalFreeFn {
  void operator()(void* p) const { ::LocalFree(p); }
};
}  // namespace

const wchar_t* ProtectedFolderSddl() { return kProtectedSddlText; }

bool CreateProtectedFolder(const std::wstring& path) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedSddlText, SDDL_REVISION_1, &raw, nullptr))
    return false;
  std::unique_ptr<void, LocalFreeFn> sd(raw);
  const std::wstring dir = ExcludeTrailingBackslash(path);
  const DWORD a = ::GetFileAttributesW(dir.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) ::RemoveDirectoryW(dir.c_str());
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd.get(), FALSE};
  if (::CreateDirectoryW(dir.c_str(), &sa)) return true;
  if (::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  const DWORD now = ::GetFileAttributesW(dir.c_str());
  if (now == INVALID_FILE_ATTRIBUTES || !(now & FILE_ATTRIBUTE_DIRECTORY) || (now & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted);
  std::wstring name = dir;
  return ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 dacl, nullptr) == ERROR_SUCCESS;
}

std::wstring SecurityOf(const std::wstring& path) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  std::wstring name = ExcludeTrailingBackslash(path);
  if (::GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &raw) != ERROR_SUCCESS)
    return {};
  std::unique_ptr<void, LocalFreeFn> sd(raw);
  LPWSTR text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd.get(), SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr))
    return {};
  std::unique_ptr<void, LocalFreeFn> owned(text);
  return text;
}

bool DeleteFileByHandle(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return true;
  if (a & FILE_ATTRIBUTE_DIRECTORY) return false;
  base::UniqueFile f(::CreateFileW(path.c_str(), DELETE | FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!f) return false;
  if (a & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (a & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(f.get(), FileBasicInfo, &basic, sizeof(basic));
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!::SetFileInformationByHandle(f.get(), FileDispositionInfo, &disposition, sizeof(disposition))) return false;
  f.reset();
  return ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

std::wstring RandomName() {
  GUID g{};
  ::CoCreateGuid(&g);
  wchar_t buf[40];
  ::_snwprintf(buf, 40, L"%08lX%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0],
               g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}
