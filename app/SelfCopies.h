#pragma once
// The copies this program makes of itself: the hidden repair instance, the update copy, and its
// removal once it has ended.
#include <string>

// Copies programPath to "fixplayer.exe" beside it (an old copy is replaced) and starts the copy
// with "fixsetup run". Failures are ignored.
void RelaunchForRepair(const std::wstring& programPath);
// Copies programPath to "Zarvi_update.exe" beside it (an old copy is replaced) and starts the copy
// with "install ", which runs the install wizard. Failures are ignored.
void StartUpdateCopy(const std::wstring& programPath);
// Removes programPath once the process running it has ended, and then the helper that did it.
void RemoveAfterExit(const std::wstring& programPath);
