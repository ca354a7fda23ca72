#pragma once
// How a background job ended, with its cause. Flows decide on outcomes; the log prints them.
#include <windows.h>

#include <string>

enum class TOutcome {
  Ok,                // done; for a process: it ended with exit code 0
  Network,           // no connection, a time-out or a broken transfer; detail: the Windows error
  HttpStatus,        // the server answered with a status other than 2xx; detail: the status
  ShortBody,         // the body ended before its Content-Length; detail: bytes received
  Disk,              // the target could not be created or written, or its drive has no room for the
                     // announced body; detail: the Windows error (ERROR_DISK_FULL for no room)
  TooLarge,          // the body is longer than any package of ours (2 GiB), announced or arrived;
                     // detail: that length in MiB, rounded up
  Cancelled,         // the owner stopped the job
  RefusedSignature,  // the file is not signed by our publisher
  RefusedVersion,    // the package's version record is missing or below the lowest accepted
  ExitCode,          // the process ended with a non-zero exit code; detail: the code
  StartFailed,       // the process could not be started; detail: the Windows error
};

struct TWorkResult {
  TOutcome outcome = TOutcome::Ok;
  DWORD detail = 0;
  bool Ok() const { return outcome == TOutcome::Ok; }
};

// "ok", "http status 404", "exit code 5", "network error 12002 (timed out)", ... for the log.
std::wstring Describe(const TWorkResult& r);
