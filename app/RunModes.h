#pragma once
// How a run goes, and how it ends: whether it shows itself, and the process exit code every role
// returns (listed in the README's Deployment section).

// Shown: windows, questions and messages. Quiet (/S): no window is ever shown, nothing is asked,
// the defaults hold and the exit code tells the outcome.
enum class TPresence { Shown, Quiet };

enum class TExitCode : int {
  Done = 0,             // installed, repaired or removed
  Cancelled = 1,        // the user left before the end
  FolderRefused = 2,    // the install folder (or the repair's own folder) was refused
  DownloadFailed = 3,   // the package could not be downloaded
  PackageRefused = 4,   // the downloaded package is not one we run (signature, version)
  PackageFailed = 5,    // the package, or the package's uninstaller, failed
  AnotherInstance = 6,  // another installer or uninstaller runs
  NothingToRemove = 7,  // no uninstaller of the package is recorded where removal was asked
};
