#pragma once
// The copies this program makes of itself: the hidden repair instance, the update copy, and its
// removal once it has ended.
#include <string>
#include <vector>

// Copies programPath to "fixplayer.exe" beside it (an old copy is replaced) and starts the copy
// with "fixsetup run". Failures are ignored.
void RelaunchForRepair(const std::wstring& programPath);
// Copies programPath to "Zarvi_update.exe" beside it (an old copy is replaced) and starts the copy
// with "install ", which runs the install wizard. Failures are ignored.
void StartUpdateCopy(const std::wstring& programPath);
// Removes programPath once this process has ended, and with folderToo its folder too once that
// is empty, without a batch file or a shell reading the path: a copy of the running program in
// a fresh work folder is started (not waited for) with "removeafterexit <this process id>
// <programPath>" (and "folder"). Returns at once; failures are ignored.
void RemoveAfterExit(const std::wstring& programPath, bool folderToo = false);
// The copy's part, given the arguments from "removeafterexit" on: deletes the target as soon as
// it can, normally once the process has ended (trying for up to a minute), with
// "folder" removes the target's folder when it is empty, then has the copy's own work folder
// removed once the copy has ended. Returns the process exit code: 0 when the target is gone.
int RunRemover(const std::vector<std::wstring>& args);
