#pragma once
// Folders and files: creating, deleting trees with their safety rules, and removing this program
// after it has ended. None of them shows a message or throws.
#include <windows.h>

#include <string>

// Creates the folder with every missing parent. Failures are swallowed.
void EnsureDirectory(const std::wstring& path);

// True for the folders the tree deletions refuse: an empty or relative path, a drive root, a
// network share's root.
bool IsUnsafeTreeRoot(const std::wstring& path);

// Deletes every file below the folder that carries no attribute above 0x1FF, removes every
// subfolder as far as possible and then the folder itself. Refuses an empty path and a drive
// root; never descends into links or junctions (they are removed as links) and never deletes a
// file that resolves outside the folder.
void DeleteDirectory(const std::wstring& path);

// Deletes every file below the folder whatever its attributes; removes subfolders unless
// keepSubfolders, and the folder itself unless keepRoot. Missing folder: nothing. The same
// refusals and link rules as DeleteDirectory.
void DeleteDirectoryTree(const std::wstring& path, bool keepRoot, bool keepSubfolders);

// The root of the work folders: %ProgramData%\ZarviSetup\, made protected (see
// CreateProtectedFolder) on every call. Empty when it cannot be made so.
std::wstring WorkRoot();
// A fresh protected folder with a random name under WorkRoot(), with a final backslash; empty
// when it cannot be made.
std::wstring CreateWorkFolder();
// Deletes a work folder with everything in it (links removed as links).
void DeleteWorkFolder(const std::wstring& folder);

// Creates the folder path (its parent must exist) with a protected DACL:
// Administrators and SYSTEM full control, Users read and execute, nothing inherited from the
// parent. A folder already there is made so too; one that is a link (a junction a user planted)
// is removed first and made anew. False when the folder could not be made or secured.
bool CreateProtectedFolder(const std::wstring& path);
// The security CreateProtectedFolder gives, in SDDL.
const wchar_t* ProtectedFolderSddl();
// The owner and DACL of a file or folder in SDDL; empty when they cannot be read.
std::wstring SecurityOf(const std::wstring& path);
// Deletes the file (a read-only one too) through a handle opened on the name itself, so that a
// link is removed as a link and never its target. True when it is gone.
bool DeleteFileByHandle(const std::wstring& path);
// A fresh name of 32 hex digits, for folders that must not be guessed.
std::wstring RandomName();
