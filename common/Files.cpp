/*
 * Creates, secures and deletes folders so that each step acts on the entry a path names rather
 * than on something a link redirects to. A deletion opens the entry itself, without following a
 * reparse point at the name, compares its final path (for folders also its volume and index id)
 * with what was expected, and marks it for deletion through that same handle. Tree removal opens a
 * folder once as a TCheckedFolder and deletes each entry relative to it, never entering junctions.
 * Work folders live under a verified root in the common application-data folder, and each one made
 * here is held open in a map guarded by heldLock until DeleteWorkFolder or HandOverWorkFolder
 * takes the hold. SweepWorkFolders removes folders under the root that no process holds.
 */
#include "common/Files.h"

#include <aclapi.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "base/Lock.h"
#include "common/Log.h"
#include "common/Paths.h"

// ---------------------------------------------------------------- folders and files

void EnsureDirectory(const std::wstring& path) {
  // Empty paths and existing folders return at once; SHCreateDirectoryExW also creates any missing
  // parents.
  if (path.empty() || DirectoryExists(path)) return;
  // SHCreateDirectoryExW wants a full path without forward slashes.
  std::wstring p = ExcludeTrailingBackslash(ReplaceAll(path, L"/", L"\\"));
  if (p.empty()) return;
  ::SHCreateDirectoryExW(nullptr, p.c_str(), nullptr);
}

// True for any path a whole-tree delete must not start from: too short, unresolvable, a drive
// root, a bare UNC share, or relative.
bool IsUnsafeTreeRoot(const std::wstring& path) {
  std::wstring p = ExcludeTrailingBackslash(Trim(path));
  if (p.size() < 3) return true;  // "", "C:", "\\", "C"
  wchar_t full[MAX_PATH * 2] = {};
  DWORD n = ::GetFullPathNameW(p.c_str(), MAX_PATH * 2, full, nullptr);
  if (n == 0 || n >= MAX_PATH * 2) return true;
  std::wstring f = ExcludeTrailingBackslash(full);
  if (f.size() <= 2) return true;                                                           // "C:"
  // "\\server\share" has three backslashes and is refused; "\\server\share\dir" has four and
  // passes.
  if (f.rfind(L"\\\\", 0) == 0 && std::count(f.begin(), f.end(), L'\\') <= 3) return true;  // \\server\share
  // Relative paths would resolve against the current folder.
  std::wstring t = Trim(path);
  // Checked on the text as given: "C:x" (drive-relative) and "x\y" are refused even though
  // GetFullPathNameW resolved them above.
  if (!(t.size() >= 3 && t[1] == L':' && t[2] == L'\\') && t.rfind(L"\\\\", 0) != 0) return true;
  return false;
}

// ---------------------------------------------------------------- entries checked through handles

namespace {

// Ordinal and case-insensitive over the full lengths, with no locale rules.
bool SameText(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// "\\?\C:\a" -> "C:\a"; "\\?\UNC\s\x" -> "\\s\x".
std::wstring WithoutPrefix(const std::wstring& p) {
  // Tested first because "\\?\UNC\" also begins with "\\?\"; substr(8) drops the whole prefix and
  // the two leading backslashes are put back.
  if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + p.substr(8);
  if (p.rfind(L"\\\\?\\", 0) == 0) return p.substr(4);
  return p;
}

// The full, long form of a path, without a final backslash.
std::wstring FullLongPath(const std::wstring& path) {
  wchar_t full[MAX_PATH * 2] = {};
  const DWORD n = ::GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
  if (n == 0 || n >= MAX_PATH * 2) return {};
  wchar_t longer[MAX_PATH * 2] = {};
  const DWORD m = ::GetLongPathNameW(full, longer, MAX_PATH * 2);
  // Falls back to the full form when the long form cannot be had, as for a path that does not
  // exist yet.
  return ExcludeTrailingBackslash(m > 0 && m < MAX_PATH * 2 ? longer : full);
}

// True when the handle's final path is path itself: the handle is on what the name names.
bool FinalIsNamed(HANDLE h, const std::wstring& path) {
  // FinalPathOf gives the "\\?\" form and FullLongPath the plain one, so the prefix goes before
  // comparing; either side empty never matches.
  const std::wstring final = WithoutPrefix(FinalPathOf(h));
  const std::wstring named = FullLongPath(path);
  return !final.empty() && !named.empty() && SameText(final, named);
}

bool SetDisposition(HANDLE h) {
  // The entry goes when the last handle to it closes, so others that share deletion delay it.
  FILE_DISPOSITION_INFO disposition{TRUE};
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

// Deletes the entry at path through one handle when its final path is expectedFinal.
TDeleteResult DeleteChecked(const std::wstring& path, const std::wstring& expectedFinal) {
  // Full sharing keeps this open from failing just because others have the entry open.
  base::UniqueFile h = OpenItself(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (!h) {
    const DWORD e = ::GetLastError();
    // Only a missing file or path is Missing; sharing violations, access denied and the rest are
    // Failed.
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? TDeleteResult::Missing : TDeleteResult::Failed;
  }
  // A link on the way, or a link at the name that this system follows (Wine): never through it.
  if (!SameText(FinalPathOf(h.get()), expectedFinal)) return TDeleteResult::Refused;
  // Read-only entries cannot take the delete disposition, so the flag is cleared first; if the
  // attributes cannot be read, SetDisposition decides.
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof(basic)) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    // FILE_ATTRIBUTE_NORMAL keeps the word from becoming zero, which FileBasicInfo reads as leave
    // unchanged.
    basic.FileAttributes = (basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(h.get(), FileBasicInfo, &basic, sizeof(basic));
  }
  if (!SetDisposition(h.get())) return TDeleteResult::Failed;
  return TDeleteResult::Deleted;
}

}  // namespace

// Volume as 8 hex digits, a dash, the index as 16: 25 characters, which Parse reads back; volume
// 0x1A and index 0x2B give "0000001A-000000000000002B".
std::wstring TFileId::Text() const {
  wchar_t buf[32];
  ::_snwprintf(buf, 32, L"%08lX-%016I64X", volume, index);
  // _snwprintf leaves no terminator when the output fills the buffer, so the last slot is zeroed.
  buf[31] = 0;
  return buf;
}

TFileId TFileId::Parse(const std::wstring& text) {
  TFileId id;
  // Anything but the exact 25-character shape, or a non-hex character caught below, gives an empty
  // id.
  if (text.size() != 25 || text[8] != L'-') return {};
  wchar_t* end = nullptr;
  id.volume = static_cast<DWORD>(std::wcstoul(text.substr(0, 8).c_str(), &end, 16));
  if (!end || *end) return {};
  id.index = std::wcstoull(text.substr(9).c_str(), &end, 16);
  if (!end || *end) return {};
  return id;
}

TFileId FileIdOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return {};
  return {info.dwVolumeSerialNumber, (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::wstring FinalPathOf(HANDLE h) {
  // When 1024 is too small the call returns the size needed, so the buffer grows once and is asked
  // again; a second shortfall or zero gives empty.
  std::wstring buf(1024, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), 0);
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), 0);
  }
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  // Flags 0 ask for the normalized "\\?\" DOS form; the trailing backslash is trimmed so drive
  // roots compare like other folders.
  return ExcludeTrailingBackslash(buf);
}

// Opens only an existing entry, folders included, taking a reparse point at the last component as
// itself; links earlier in the path are still followed, which the final-path checks catch.
base::UniqueFile OpenItself(const std::wstring& path, DWORD access, DWORD share) {
  return base::UniqueFile(::CreateFileW(ExcludeTrailingBackslash(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

namespace {

// The folder behind an open handle, checked as OpenCheckedFolder says.
TCheckedFolder CheckFolder(base::UniqueFile h, const std::wstring& path, bool asNamed, const TFileId& id) {
  // Each failed check returns the empty TCheckedFolder, which tests false, and h closes on return.
  TCheckedFolder f;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h || !::GetFileInformationByHandle(h.get(), &info)) return f;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return f;
  // asNamed asks that the folder be exactly what path names, with no link anywhere on the way.
  if (asNamed && !FinalIsNamed(h.get(), path)) return f;
  const TFileId own = FileIdOf(h.get());
  // A given id pins the folder to one seen earlier; an empty id skips this.
  if (!id.empty() && !(own == id)) return f;
  f.finalPath = FinalPathOf(h.get());
  if (f.finalPath.empty()) return f;
  // path keeps the caller's spelling plus a backslash for appending names; finalPath is what
  // deletions below must resolve to.
  f.path = IncludeTrailingBackslash(path);
  f.id = own;
  f.handle = std::move(h);
  return f;
}

}  // namespace

// share decides whether others may delete or rename the folder while this handle lives.
TCheckedFolder OpenCheckedFolder(const std::wstring& path, bool asNamed, const TFileId& id, DWORD share) {
  return CheckFolder(OpenItself(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share), path, asNamed,
                     id);
}

// rel must stay inside the folder: no "..", no colon, no forward slash, no leading backslash;
// anything else is Refused without touching the disk.
TDeleteResult DeleteBelow(const TCheckedFolder& folder, const std::wstring& rel) {
  if (!folder || rel.empty() || rel.find(L"..") != std::wstring::npos || rel.find(L':') != std::wstring::npos ||
      rel.find(L'/') != std::wstring::npos || rel[0] == L'\\')
    return TDeleteResult::Refused;
  const std::wstring r = ExcludeTrailingBackslash(rel);
  // Built from the folder's own final path, so a link inside rel makes the names differ and
  // DeleteChecked refuses.
  return DeleteChecked(folder.path + r, folder.finalPath + L"\\" + r);
}

// Deletes the folder only when a fresh open still finds the id and final path recorded at the
// check.
TDeleteResult DeleteFolderItself(const TCheckedFolder& folder) {
  if (!folder) return TDeleteResult::Refused;
  base::UniqueFile h = OpenItself(folder.path, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (!h) return TDeleteResult::Failed;
  if (!(FileIdOf(h.get()) == folder.id) || !SameText(FinalPathOf(h.get()), folder.finalPath))
    return TDeleteResult::Refused;
  // A folder that is not empty makes the disposition fail, so this is Failed.
  return SetDisposition(h.get()) ? TDeleteResult::Deleted : TDeleteResult::Failed;
}

const wchar_t* Describe(TDeleteResult r) {
  switch (r) {
    case TDeleteResult::Deleted:
      return L"done";
    case TDeleteResult::Missing:
      return L"not there";
    case TDeleteResult::Refused:
      return L"refused: it is not where its name says (a link on the way)";
    case TDeleteResult::Failed:
      break;
  }
  return L"failed";
}

// Walks each existing level from below the drive down; a missing level ends the walk with false,
// and a level that cannot be opened is not counted as a link.
bool PathHasLink(const std::wstring& path) {
  const std::wstring full = FullLongPath(path);
  if (full.size() < 3) return false;
  // Each level from the drive down, as far as it exists.
  for (size_t p = full.find(L'\\', 3);; p = full.find(L'\\', p + 1)) {
    const std::wstring level = p == std::wstring::npos ? full : full.substr(0, p);
    const DWORD a = ::GetFileAttributesW(level.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return true;
    base::UniqueFile h =
        OpenItself(level, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (h && !FinalIsNamed(h.get(), level)) return true;
    if (p == std::wstring::npos) return false;
  }
}

// Nothing there already counts as deleted; a real folder is left and gives false, a folder link is
// removed as a link.
bool DeleteFileByHandle(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return true;
  if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  // The parent may sit behind a link, but the file must be at the parent's final path plus its
  // name.
  const TCheckedFolder parent = OpenCheckedFolder(ExtractFilePath(path), false);
  if (!parent) return false;
  const TDeleteResult r = DeleteBelow(parent, ExtractFileName(path));
  return r == TDeleteResult::Deleted || r == TDeleteResult::Missing;
}

// ---------------------------------------------------------------- trees

namespace {

// DeleteDirectory filters attributes and removes subfolders; SweepWorkFolders removes subfolders
// without filtering.
struct TreeWalk {
  bool attributeFilter;  // DeleteDirectory leaves files with attributes above 0x1FF, and read-only ones
  bool removeSubfolders;

  // Empties folder (checked) as the flags say; rel is the path below it, "" or with a final backslash.
  void Walk(const TCheckedFolder& root, const std::wstring& rel) const {
    WIN32_FIND_DATAW fd;
    base::UniqueFind find(::FindFirstFileW((root.path + rel + L"*").c_str(), &fd));
    if (!find) return;
    do {
      const std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring entry = rel + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // A junction or folder link is never entered; removing it removes the link alone.
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) Walk(root, entry + L"\\");
        // Children go first so the subfolder is empty when its own deletion is asked; with
        // removeSubfolders false the emptied subfolders stay.
        if (removeSubfolders) DeleteBelow(root, entry);
      } else {
        // 0x20 (archive) is deleted; 0x21 (read-only) and 0x220 (sparse) are kept.
        if (attributeFilter && (fd.dwFileAttributes & (~0x1FFu | FILE_ATTRIBUTE_READONLY))) continue;
        DeleteBelow(root, entry);
      }
    } while (::FindNextFileW(find.get(), &fd));
  }
};

// Empties the folder and, unless keepRoot, removes it, all through checked handles.
void DeleteTree(const std::wstring& path, bool keepRoot, bool keepSubfolders, bool attributeFilter) {
  // Links above the root are followed; its entries are then checked against where it resolved.
  const TCheckedFolder root = OpenCheckedFolder(path, false);
  if (root) TreeWalk{attributeFilter, !keepSubfolders}.Walk(root, L"");
  if (keepRoot) return;
  if (root) {
    // Through a fresh handle whose final path must still be root.finalPath.
    DeleteChecked(root.path, root.finalPath);
  } else {
    // A link at the root's name: removed as the link where the system opens it as one.
    DeleteChecked(path, L"\\\\?\\" + FullLongPath(path));
  }
}

}  // namespace

// Filters attributes and removes subfolders; every exception is swallowed so none escapes.
void DeleteDirectory(const std::wstring& path) {
  try {
    if (IsUnsafeTreeRoot(path)) return;
    DeleteTree(IncludeTrailingBackslash(path), false, false, true);
  } catch (...) {
  }
}

// Unlike DeleteDirectory, requires an existing folder and deletes files of any attributes.
void DeleteDirectoryTree(const std::wstring& path, bool keepRoot, bool keepSubfolders) {
  try {
    if (IsUnsafeTreeRoot(path) || !DirectoryExists(path)) return;
    DeleteTree(IncludeTrailingBackslash(path), keepRoot, keepSubfolders, false);
  } catch (...) {
  }
}

// ---------------------------------------------------------------- protected folders

bool CreateProtectedDirectory(const std::wstring& path) {
  // One folder, protected security, no parents created.
  const std::wstring dir = ExcludeTrailingBackslash(path);
  const TSecurityDescriptor sd = SecurityFromSddl(ProtectedFolderSddl());
  if (!sd) return false;
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd.get(), FALSE};
  if (::CreateDirectoryW(dir.c_str(), &sa)) return true;
  // Any other error, including already-exists, reaches callers through GetLastError.
  if (::GetLastError() != ERROR_INVALID_OWNER) return false;
  // Not elevated (tests): the owner this process may give, with the same DACL.
  const std::wstring dacl = ProtectedFolderSddl();
  // Keeps the SDDL from "D:" on, dropping the owner and group parts before it.
  const TSecurityDescriptor withoutOwner = SecurityFromSddl(dacl.substr(dacl.find(L"D:")).c_str());
  SECURITY_ATTRIBUTES sa2{sizeof(sa2), withoutOwner.get(), FALSE};
  return withoutOwner && ::CreateDirectoryW(dir.c_str(), &sa2);
}

// Creates each missing level top down with protected security, only when no link lies on the path
// before or after; false when the folder already exists.
bool CreateProtectedFolderTree(const std::wstring& path) {
  const std::wstring full = FullLongPath(path);
  if (full.size() < 4 || PathHasLink(full)) return false;
  std::vector<std::wstring> missing;
  // For "C:\a\b\c" with only "C:\a" present, missing holds "C:\a\b\c" then "C:\a\b"; the walk
  // stops at "C:".
  for (std::wstring level = full; level.size() > 3 && !DirectoryExists(level);
       level = ExcludeTrailingBackslash(ExtractFilePath(level)))
    missing.push_back(level);
  if (missing.empty() || !SameText(missing.front(), full)) return false;  // the folder exists already
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (!CreateProtectedDirectory(*it)) return false;
  // Checked again, since a link could appear while the levels were being made.
  return !PathHasLink(full);
}

// Creates the folder protected, or re-secures an existing real folder at its own name.
bool CreateProtectedFolder(const std::wstring& path) {
  const std::wstring dir = ExcludeTrailingBackslash(path);
  if (CreateProtectedDirectory(dir)) return true;
  if (::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  base::UniqueFile h = OpenItself(dir, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h || !::GetFileInformationByHandle(h.get(), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !FinalIsNamed(h.get(), dir))
    return false;
  return ProtectHandle(h.get());
}

// SDDL text of the entry's security, a link read as itself; empty when it cannot be opened.
std::wstring SecurityOf(const std::wstring& path) {
  base::UniqueFile h = OpenItself(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (!h) return {};
  const TSecurityDescriptor sd = SecurityOfHandle(h.get());
  return SddlOf(sd.get());
}

// ---------------------------------------------------------------- the work folders

namespace {

// Null selects OwnedByAdministrators; tests swap it through SetWorkRootOwnerCheckForTesting, which
// returns the previous one.
TOwnerCheck ownerCheck = nullptr;

// FILE_RENAME_INFO ends in a one-character array, so the buffer holds header, name and terminator;
// an existing target makes the rename fail, and a null RootDirectory means target is a full path.
bool RenameByHandle(HANDLE h, const std::wstring& target) {
  std::vector<BYTE> buf(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), info->FileName);
  return ::SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buf.size())) != FALSE;
}

// The root at this name, made usable, or empty when this name cannot be had.
std::wstring VerifiedRoot(const std::wstring& name) {
  // Each round returns, or creates, removes or moves the entry at name and tries again; a missing
  // root is created in round one and accepted in round two.
  for (int round = 0; round < 3; ++round) {
    base::UniqueFile h = OpenItself(name, READ_CONTROL | WRITE_DAC | WRITE_OWNER | DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (!h) {
      const DWORD e = ::GetLastError();
      if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) {
        Log(Format(L"work root %ls cannot be opened: error %lu", name.c_str(), e));
        return {};
      }
      // Another process creating the folder first is fine: the next round opens whatever is there.
      if (!CreateProtectedDirectory(name) && ::GetLastError() != ERROR_ALREADY_EXISTS) return {};
      continue;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info)) return {};
    const bool onItself = FinalIsNamed(h.get(), name);
    // A reparse point at the name, or a handle resolving elsewhere, counts as a link.
    const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !onItself;
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const TSecurityDescriptor sd = SecurityOfHandle(h.get());
    const bool owned = ownerCheck ? ownerCheck(sd.get()) : OwnedByAdministrators(sd.get(), FileSystemKeepsOwners());
    if (folder && !link && owned) {
      if (!ProtectHandle(h.get())) Log(L"work root " + name + L": its security could not be set");
      return IncludeTrailingBackslash(name);
    }
    if (link) {
      // Windows opens the link itself and removes it; Wine only reaches its target.
      if (!onItself) {
        Log(L"work root " + name + L" is a link that cannot be removed here: not used");
        return {};
      }
      Log(L"work root " + name + L" is a link: removed");
      // The link goes when h closes at the end of this round, before the next open.
      if (!SetDisposition(h.get())) return {};
      continue;
    }
    // The random part keeps the moved name unique, since the rename never replaces.
    const std::wstring aside = name + L"." + RandomName() + L".moved";
    Log(L"work root " + name + (folder ? L" belongs to someone else" : L" is a file") + L": moved aside to " + aside);
    if (!RenameByHandle(h.get(), aside)) return {};
  }
  return {};
}

// This process's holds on its work folders: no one can delete or rename them while held.
base::TLock heldLock;
// Allocated once and never destroyed, so it outlives static destruction; every access is under
// heldLock.
std::map<std::wstring, HANDLE>& Held() {
  static auto* held = new std::map<std::wstring, HANDLE>;
  return *held;
}

// Keyed by the exact text with a final backslash; null when nothing is held there.
HANDLE TakeHold(const std::wstring& folder) {
  std::lock_guard<base::TLock> lock(heldLock);
  auto it = Held().find(folder);
  if (it == Held().end()) return nullptr;
  HANDLE h = it->second;
  Held().erase(it);
  return h;
}

// Case-insensitive and ignoring a final backslash, so any spelling of a held folder matches.
bool IsHeldHere(const std::wstring& folder) {
  std::lock_guard<base::TLock> lock(heldLock);
  for (const auto& [path, h] : Held())
    if (SameText(ExcludeTrailingBackslash(path), ExcludeTrailingBackslash(folder))) return true;
  return false;
}

}  // namespace

TOwnerCheck SetWorkRootOwnerCheckForTesting(TOwnerCheck check) { return std::exchange(ownerCheck, check); }

// The base name, then up to three numbered ones; the first VerifiedRoot accepts is returned with a
// final backslash, empty when none.
std::wstring WorkRoot() {
  wchar_t buf[MAX_PATH + 1] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf)) || !buf[0]) return {};
  const std::wstring base = IncludeTrailingBackslash(buf) + L"ZarviSetup";
  for (const wchar_t* suffix : {L"", L".1", L".2", L".3"}) {
    const std::wstring root = VerifiedRoot(base + suffix);
    if (!root.empty()) return root;
  }
  Log(L"no work root can be had");
  return {};
}

std::wstring CreateWorkFolder() {
  const std::wstring root = WorkRoot();
  if (root.empty()) return {};
  // Three random names; a failed creation or a folder that resolves elsewhere moves to the next.
  for (int tries = 0; tries < 3; ++tries) {
    const std::wstring folder = root + RandomName();
    if (!CreateProtectedDirectory(folder)) continue;
    // Held from now on: reading and writing inside stay free, deleting and renaming it do not.
    base::UniqueFile hold = OpenItself(folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!hold || !FinalIsNamed(hold.get(), folder)) continue;
    std::lock_guard<base::TLock> lock(heldLock);
    // Released into the map, where it stays until TakeHold removes it.
    Held()[folder + L"\\"] = hold.release();
    return folder + L"\\";
  }
  return {};
}

void DeleteWorkFolder(const std::wstring& folder) {
  if (folder.empty() || IsUnsafeTreeRoot(folder)) return;
  // The hold does not share deletion, so it is closed before the folder itself can be removed.
  base::UniqueFile hold(TakeHold(IncludeTrailingBackslash(folder)));
  hold.reset();
  DeleteTree(IncludeTrailingBackslash(folder), false, false, false);
  // Judged by whether the folder still exists afterwards.
  Log(L"delete " + folder + (DirectoryExists(folder) ? L": failed" : L": done"));
}

// The hold leaves the map either way; on success a copy lives in process, and the local one closes
// on return.
bool HandOverWorkFolder(const std::wstring& folder, HANDLE process) {
  base::UniqueFile hold(TakeHold(IncludeTrailingBackslash(folder)));
  HANDLE copy = nullptr;
  return hold &&
         ::DuplicateHandle(::GetCurrentProcess(), hold.get(), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) != FALSE;
}

// Collects the folder names first, closing the find handle before deleting; each folder not held
// here or by a running process is emptied and removed, and all exceptions are swallowed.
void SweepWorkFolders() {
  try {
    const std::wstring root = WorkRoot();
    if (root.empty()) return;
    WIN32_FIND_DATAW fd;
    std::vector<std::wstring> found;
    {
      base::UniqueFind find(::FindFirstFileW((root + L"*").c_str(), &fd));
      if (!find) return;
      do {
        const std::wstring name = fd.cFileName;
        if (name != L"." && name != L".." && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) found.push_back(name);
      } while (::FindNextFileW(find.get(), &fd));
    }
    for (const std::wstring& name : found) {
      const std::wstring folder = root + name + L"\\";
      if (IsHeldHere(folder)) continue;
      // A running instance holds its folders without sharing deletion: this open, which asks to
      // delete, fails on them. (Held on during the walk it would keep Wine from listing the folder.)
      if (!OpenItself(folder, DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE)) continue;
      // asNamed: the folder must be exactly root plus name, so a link under the root is never
      // walked.
      const TCheckedFolder checked = OpenCheckedFolder(folder, true);
      if (!checked) continue;
      TreeWalk{false, true}.Walk(checked, L"");
      const TDeleteResult r = DeleteFolderItself(checked);
      Log(L"left by an earlier run: " + folder + L": " + Describe(r));
    }
  } catch (...) {
  }
}

// A GUID as 32 uppercase hex digits without dashes or braces (8+4+4+16), which fits in 40.
std::wstring RandomName() {
  GUID g{};
  ::CoCreateGuid(&g);
  wchar_t buf[40];
  ::_snwprintf(buf, 40, L"%08lX%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0],
               g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}
