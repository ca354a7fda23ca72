#pragma once
// Folders and files: creating, deleting trees with their safety rules, the admin-only work
// folders, and the checks that keep every deletion inside the folder it is meant for. None of
// them shows a message or throws.
//
// No deletion goes through a link: every file and folder is deleted through one handle opened
// on the entry itself (a link at its name is opened as the link, never followed), and only when
// that handle's final path is the one expected below the folder it lies in, so that a link
// anywhere on the way makes the deletion refuse. Wine cannot open a link made on the host as
// the link itself (every call acts on its target): there such an entry is left in place.
#include <windows.h>

#include <string>

#include "base/Handles.h"
#include "common/Security.h"

// Creates the folder with every missing parent. Failures are swallowed.
void EnsureDirectory(const std::wstring& path);

// True for the folders the tree deletions refuse: an empty or relative path, a drive root, a
// network share's root.
bool IsUnsafeTreeRoot(const std::wstring& path);

// Deletes every file below the folder that carries no attribute above 0x1FF, removes every
// subfolder as far as possible and then the folder itself. Refuses an empty path and a drive
// root; never descends into links or junctions (they are removed as links where the system
// allows, else left) and never deletes anything that resolves outside the folder.
void DeleteDirectory(const std::wstring& path);

// Deletes every file below the folder whatever its attributes; removes subfolders unless
// keepSubfolders, and the folder itself unless keepRoot. Missing folder: nothing. The same
// refusals and link rules as DeleteDirectory.
void DeleteDirectoryTree(const std::wstring& path, bool keepRoot, bool keepSubfolders);

// ---- entries checked through their handles

// The identity of a file or folder on its volume.
struct TFileId {
  DWORD volume = 0;
  ULONGLONG index = 0;
  bool empty() const { return volume == 0 && index == 0; }
  bool operator==(const TFileId& o) const { return volume == o.volume && index == o.index; }
  // "VVVVVVVV-IIIIIIIIIIIIIIII" (hex), and back; an empty id from a text that is not one.
  std::wstring Text() const;
  static TFileId Parse(const std::wstring& text);
};
TFileId FileIdOf(HANDLE h);
// The final path of an open file or folder as the system gives it ("\\?\C:\..."), links
// resolved; empty on failure.
std::wstring FinalPathOf(HANDLE h);
// Opens the file or folder itself: a link at that name is opened as the link, not followed.
base::UniqueFile OpenItself(const std::wstring& path, DWORD access, DWORD share);

// A folder opened itself and found to be a plain folder (no link).
struct TCheckedFolder {
  base::UniqueFile handle;
  std::wstring path;       // as named, with a final backslash
  std::wstring finalPath;  // FinalPathOf(handle), without a final backslash
  TFileId id;
  explicit operator bool() const { return static_cast<bool>(handle); }
};
// Opens path as a plain folder. With asNamed, also refused when its final path is not path
// itself (a link further up the path). With a non-empty id, refused unless the folder has it.
// share: what others may do meanwhile (by default anything; a holder that must not see it
// renamed or deleted leaves out FILE_SHARE_DELETE).
TCheckedFolder OpenCheckedFolder(const std::wstring& path, bool asNamed, const TFileId& id = {},
                                 DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);

enum class TDeleteResult { Deleted, Missing, Refused, Failed };
// Deletes the file, or the empty folder, rel (a relative path, backslashes) below the checked
// folder, through one handle, only when that handle's final path is the folder's + rel.
TDeleteResult DeleteBelow(const TCheckedFolder& folder, const std::wstring& rel);
// Deletes the checked folder itself when it is empty, through a handle on the same folder.
TDeleteResult DeleteFolderItself(const TCheckedFolder& folder);
const wchar_t* Describe(TDeleteResult r);

// True when the path, or any part of it that exists, is a link or junction (or resolves
// elsewhere than its name says).
bool PathHasLink(const std::wstring& path);

// Deletes the file (a read-only one too) through a handle opened on the name itself, so that a
// link is removed as a link and never its target, and only when it lies in the folder its parent
// name resolves to. True when it is gone.
bool DeleteFileByHandle(const std::wstring& path);

// ---- folders that only administrators can write

// Creates the folder (its parent must exist) with ProtectedFolderSddl(); fails when anything
// exists at that name already.
bool CreateProtectedDirectory(const std::wstring& path);
// Creates the folder with every missing level, each made protected; the folder itself must not
// exist yet. False when a level could not be made or the path holds a link.
bool CreateProtectedFolderTree(const std::wstring& path);
// Creates the folder path protected; a plain folder already there is made so too (owner and DACL
// set through one handle). False when the folder could not be made or secured, or a link or a
// file is at its name.
bool CreateProtectedFolder(const std::wstring& path);
// The owner and DACL of a file or folder in SDDL; empty when they cannot be read.
std::wstring SecurityOf(const std::wstring& path);

// ---- the work folders

// The root of the work folders, %ProgramData%\ZarviSetup\, verified through a handle on every
// call: a plain folder owned by Administrators or SYSTEM, whose owner and DACL are then set
// through that same handle. Anything else at that name is moved aside (a link is removed as a
// link) and the root made anew; where neither can be done (a link under Wine) the next of a few
// fixed names ("ZarviSetup.1", ...) is taken. Empty when no root can be had.
std::wstring WorkRoot();
// A fresh protected folder with a random name under WorkRoot(), with a final backslash, created
// with its security (failing on a name that exists) and held open by this process, without
// letting anyone delete or rename it, until DeleteWorkFolder or HandOverWorkFolder; empty when
// it cannot be made.
std::wstring CreateWorkFolder();
// Deletes a work folder with everything in it, through handles, after letting go of it.
void DeleteWorkFolder(const std::wstring& folder);
// Passes this process's hold on the work folder to another process (a copy that runs from it),
// which then holds it until it ends. False when the handle could not be passed.
bool HandOverWorkFolder(const std::wstring& folder, HANDLE process);
// Deletes every work folder that no running instance holds: what a killed run left behind.
void SweepWorkFolders();

// Test seam: decides whether the owner of a found work root is trusted instead of its security
// descriptor (Wine keeps no owners). Returns the previous hook; null restores the real check.
using TOwnerCheck = bool (*)(PSECURITY_DESCRIPTOR sd);
TOwnerCheck SetWorkRootOwnerCheckForTesting(TOwnerCheck check);

// A fresh name of 32 hex digits, for folders that must not be guessed.
std::wstring RandomName();
