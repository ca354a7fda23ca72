#pragma once
// The run-and-wait worker: starts one command line as a hidden process on a thread of its own,
// waits for it and reports how it ended to the GUI thread.
#include <windows.h>

#include <functional>
#include <string>

#include "base/Handles.h"
#include "win/Worker.h"
#include "workers/Outcome.h"

// Runs commandLine hidden with a console of its own and waits without limit for the process to
// end. ended is raised once on the GUI thread: Ok (detail 0) or ExitCode (detail: the code) after
// the process ended, StartFailed (detail: the Windows error) at once when it could not be
// created, Cancelled when the owner cancelled the wait (the process itself goes on). Nothing is
// delivered to an owner that has destroyed the worker.
//
// holdOpen, when given, keeps the program file locked (for example the handle a verified
// download returns); it is closed right after the process has been created, or after creation
// failed, so that the file cannot be swapped between its check and its start.
class TRunProcessWorker {
 public:
  TRunProcessWorker(std::wstring commandLine, base::UniqueFile holdOpen, std::function<void(TWorkResult)> ended);

  void Cancel() { worker_.Cancel(); }
  bool Running() const { return worker_.Running(); }
  bool Wait(DWORD ms) const { return worker_.Wait(ms); }

 private:
  win::TWorker worker_;
};
