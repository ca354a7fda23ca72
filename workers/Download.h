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
  int64_t expected = 0;  // length of the whole body as the server announced it, 0 when it did not
  int64_t received = 0;  // bytes in the file at the end
  int attempts = 0;      // requests made, 1 to 3
  // With a signer pin and an Ok result: the file, checked and held open so that it cannot be
  // changed until this handle is closed (see OpenVerifiedPackage). Empty otherwise.
  base::UniqueFile package;
};

// url: one address or several separated by ';' (mirrors). Each mirror is tried in turn, with its
// own attempts, when the one before it ended for a reason another server could mend: the line,
// 404, 408, 429, 5xx, a body too large, a refused signature or version. Any other end (Disk, a
// status such as 403 or a proxy's 407, Cancelled) stops them all. The log names each mirror.
//
// HTTP/1.1 GETs over WinHTTP, through the system's proxy for the address (workers/Proxy.h: a
// proxy that cannot be connected to is given up at once, for the rest of the download, for the
// next route, the last being direct; one that took the request and then stays silent keeps its
// attempts; every attempt of one mirror, its resumed ones and its redirects, goes the same way); a proxy's
// 407 is answered with the logged-on user's credentials (NTLM or Negotiate, autologon policy low)
// once, and anything else a proxy asks for (Basic, Digest) or a second 407 ends the download
// with HttpStatus 407, the proxy named in the log. Redirects are followed (at most 15 in a row),
// but never from https to http (Network, ERROR_WINHTTP_REDIRECT_FAILED). User-Agent
// "Mozilla/3.0 (compatible; Indy Library)", Accept "text/html, */*"; http and https, with the
// system's certificate checks (a certificate error is a Network failure with the WinHTTP error,
// never ignored).
//
// Time-outs: connecting 3 s; name resolution, sending and receiving end an attempt when nothing
// has moved for the stall time-out (15 s): headers that never come and a body that stops alike.
//
// Attempts: at most 3 per mirror. A failure of the line (Network, ShortBody), 408, 429 and 5xx
// are tried again after a back-off of about 1 s, then 2 s (±20 %), or after the answer's
// Retry-After when it has one; a Retry-After beyond 60 s ends the mirror with that status. Any
// other status, a certificate or redirect error, Disk and TooLarge end it at once. When bytes
// have arrived and the answer offered ranges (Accept-Ranges: bytes, with a strong ETag or a
// Last-Modified), the next attempt asks for the rest (Range: bytes=N-, If-Range) and appends a
// 206 only when its Content-Range continues at N with the same total; a 200 starts the file over.
//
// A body never runs past its announced end: a byte beyond the Content-Length or the
// Content-Range's end fails the attempt (Network, ERROR_WINHTTP_INVALID_SERVER_RESPONSE), and the
// next one starts over.
//
// Room: a body announced longer than the largest package (2 GiB) ends the mirror with TooLarge
// before its first byte, and so does a body without a length once more than that has arrived. A
// body that would leave less than max(10 % of it, 50 MB) free on the target's drive ends it with
// Disk (ERROR_DISK_FULL): an announced one before its first byte, one without length as soon as
// what has arrived gets there.
//
// The target's folder is created when missing; the target is opened with no sharing and cut to
// length before the body is written. A failure of any kind (see TOutcome: Network, HttpStatus,
// ShortBody, Disk, TooLarge, Cancelled, RefusedSignature, RefusedVersion; the last mirror's)
// deletes the target, so that only a complete, checked transfer leaves a file behind; a file
// that another process holds locked stays.
//
// progress receives the percentage (bytes in the file × 100 ÷ the whole body's length, rounded
// down) at most about ten times a second while bytes arrive, and 100 once the body is complete;
// without a known length none is raised. It never goes down: after a restart from zero, also on
// the next mirror, it holds until the new bytes pass it. ended is raised exactly once, after the
// file has been closed (or, with a pin, reopened and held), unless the owner destroyed the worker
// first: nothing is delivered to an owner that has let go. Both run on the GUI thread.
//
// The run's log (common/Log.h) gets one line per attempt (address without its query, the proxy
// or direct and why, status, bytes, where it resumed, the back-off and the reason) and the
// verification's verdict.
class TDownloadWorker {
 public:
  struct TEvents {
    std::function<void(int percent)> progress;
    std::function<void(TDownloadResult& result)> ended;
  };
  // signerPin: when set, the finished file must pass OpenVerifiedPackage with that pin, else the
  // result is RefusedSignature and the file is deleted. minVersion (with a pin; 0: none): the
  // lowest version record (PackageVersion) accepted; a lower one or none is RefusedVersion.
  TDownloadWorker(std::wstring url, std::wstring file, std::optional<std::string> signerPin, TEvents events,
                  uint64_t minVersion = 0);

  // Stops the transfer: the end reports Cancelled at once and the partial file is deleted, also
  // while a blocked call of the transfer has not returned yet (Wine's WinHTTP ends one only when
  // bytes or its time-out come; that call's thread then ends on its own) and during a back-off.
  void Cancel() { worker_.Cancel(); }
  bool Running() const { return worker_.Running(); }
  bool Wait(DWORD ms) const { return worker_.Wait(ms); }

 private:
  win::TWorker worker_;
};

// The waits of the download worker. Workers read them when they start.
struct TDownloadTiming {
  DWORD stallMs = 15000;   // an attempt ends when nothing has moved for this long
  DWORD backoffMs = 1000;  // the wait before the second attempt, doubled for each further one
};
// Replaces the timing for workers started from now on; returns the previous one. Any thread.
TDownloadTiming SetDownloadTimingForTesting(const TDownloadTiming& timing);
// Makes workers started from now on take this many bytes as the largest package (announced or
// arrived) instead of 2 GiB. Returns the previous value. Any thread.
int64_t SetLargestPackageForTesting(int64_t bytes);
// Makes workers started from now on take this many bytes as the free space of the target's
// drive instead of asking the system; a negative value asks the system again. Returns the
// previous value. Any thread.
int64_t SetFreeSpaceForTesting(int64_t bytes);
