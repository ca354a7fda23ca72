#pragma once
// The download worker: fetches one URL into one file on a thread of its own, reports progress
// and exactly one end to the GUI thread, and can be cancelled.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Handles.h"
#include "win/Worker.h"
#include "workers/Outcome.h"

struct TDownloadResult {
  TWorkResult result;
  int64_t expected = 0;  // Content-Length of the final response, 0 when it had none
  int64_t received = 0;  // bytes written to the file
  // With a signer pin and an Ok result: the file, checked and held open so that it cannot be
  // changed until this handle is closed (see OpenVerifiedPackage). Empty otherwise.
  base::UniqueFile package;
};

// A blocking HTTP/1.1 GET over WinHTTP: no proxy, connect time-out 3000 ms, redirects followed
// (at most 15 in a row), User-Agent "Mozilla/3.0 (compatible; Indy Library)", Accept
// "text/html, */*"; http and https.
//
// The target's folder is created when missing; the target is opened with no sharing and cut to
// length before the body is written. A failure of any kind (see TOutcome: Network, HttpStatus,
// ShortBody, Disk, Cancelled, RefusedSignature) deletes the target, so that only a complete,
// checked transfer leaves a file behind; a file that another process holds locked stays.
//
// progress receives the percentage (bytes so far × 100 ÷ Content-Length, rounded down) at most
// about ten times a second while bytes arrive, and 100 once the body is complete; without a
// Content-Length none is raised. ended is raised exactly once, after the file has been closed
// (or, with a pin, reopened and held), unless the owner destroyed the worker first: nothing is
// delivered to an owner that has let go. Both run on the GUI thread.
class TDownloadWorker {
 public:
  struct TEvents {
    std::function<void(int percent)> progress;
    std::function<void(TDownloadResult& result)> ended;
  };
  // signerPin: when set, the finished file must pass OpenVerifiedPackage with that pin, else the
  // result is RefusedSignature and the file is deleted.
  TDownloadWorker(std::wstring url, std::wstring file, std::optional<std::string> signerPin, TEvents events);

  // Stops the transfer: the end reports Cancelled at once and the partial file is deleted, also
  // while a blocked call of the transfer has not returned yet (Wine's WinHTTP ends one only when
  // bytes or its time-out come); that call's thread then ends on its own.
  void Cancel() { worker_.Cancel(); }
  bool Running() const { return worker_.Running(); }
  bool Wait(DWORD ms) const { return worker_.Wait(ms); }

 private:
  win::TWorker worker_;
};
