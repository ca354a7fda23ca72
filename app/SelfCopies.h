#pragma once
// The copies this program makes of itself: the hidden repair instance, the update copy, the
// uninstaller the takeover puts in place, and its removal once it has ended. Every copy is made
// from the program's own file as it was opened at start, never from its name: a running program
// can be renamed, and something else put under its name.
#include <windows.h>

#include <string>
#include <vector>

#include "base/Handles.h"

// A program file held open for reading with a share mode that admits readers only: while it is
// held nobody can rename, replace, delete or write it.
class TProgramImage {
 public:
  // Opens path so; Valid() is false when it cannot be opened (or is in use for writing).
  explicit TProgramImage(std::wstring path);
  bool Valid() const { return static_cast<bool>(file_); }
  const std::wstring& Path() const { return path_; }
  // Writes a copy to target, which must not exist: nothing at that name is replaced or followed.
  // A partial copy is deleted. True when the copy is complete.
  bool CopyTo(const std::wstring& target) const;
  // True when the file at path has exactly these bytes (it is opened so that it cannot change
  // while it is compared).
  bool SameBytesAs(const std::wstring& path) const;

 private:
  std::wstring path_;
  base::UniqueFile file_;
};

// This program's own file, opened at the first call and held until the process ends. RunProgram
// makes the first call at start, before anything can rename it.
const TProgramImage& RunningImage();
// Test seam: the running image becomes the file at path (empty: the test program itself again).
// Returns the previous path.
std::wstring SetRunningImageForTesting(const std::wstring& path);

// Copies the running image to "fixplayer.exe" beside programPath (an old copy is replaced) and
// starts the copy with "fixsetup run". Failures are logged and otherwise ignored.
void RelaunchForRepair(const std::wstring& programPath);
// Copies the running image to "Zarvi_update.exe" beside programPath (an old copy is replaced)
// and starts the copy with "install ", which runs the install wizard. Failures are logged and
// otherwise ignored.
void StartUpdateCopy(const std::wstring& programPath);
// Removes programPath once this process has ended, and with folderToo its folder too once that
// is empty, without a batch file or a shell reading the path: a copy of the running image in
// a fresh work folder is started (not waited for) with "removeafterexit <this process id>
// <programPath>" (and "folder"). Returns at once; failures are ignored.
void RemoveAfterExit(const std::wstring& programPath, bool folderToo = false);
// The copy's part, given the arguments from "removeafterexit" on: deletes the target as soon as
// it can, normally once the process has ended (trying for up to a minute), with
// "folder" removes the target's folder when it is empty, then has the copy's own work folder
// removed once the copy has ended. Returns the process exit code: 0 when the target is gone.
int RunRemover(const std::vector<std::wstring>& args);
