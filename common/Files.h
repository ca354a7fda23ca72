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

// The exact bytes of the self-removal batch file for a program at programPath.
std::string SelfDeleteBatch(const std::wstring& programPath);
// Writes "_deleteme.bat" beside programPath and starts it hidden at idle priority; it removes the
// program file once it can (once the program has ended), then itself. Returns at once.
void DeleteSelf(const std::wstring& programPath);
