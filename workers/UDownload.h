#pragma once
// The two background workers: TDownLoad fetches one URL into one file, TInstallWait runs one
// command line hidden and waits for it. Each starts at once from its constructor, reports to
// the GUI thread only through Synchronize, and is normally left to free itself
// (FreeOnTerminate). Assign the callbacks and FreeOnTerminate on the GUI thread right after
// construction, before returning to the message loop: no callback can run before that.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "win/Events.h"
#include "win/Handles.h"
#include "win/Thread.h"

using TDownLoadingEvent = std::function<void(int pValue)>;

// A blocking HTTP/1.1 GET of FUrl into FFileName over WinHTTP: no proxy, connect time-out
// 3000 ms, redirects followed (at most 15 in a row), cookies kept, User-Agent
// "Mozilla/3.0 (compatible; Indy Library)", Accept "text/html, */*"; http and https.
//
// The target's folder is created when missing; the target is opened with no sharing and cut
// to length before the body is written. A failure (no connection, a status other than 2xx,
// too many redirects, a body shorter than its Content-Length, a file that cannot be opened or
// written, an exception thrown by the progress callback) deletes the target file, so that only
// a complete transfer leaves a file behind; only a file that another process holds locked stays. After success and after every failure DownLoadEnd is raised
// exactly once (sender null), after the file has been closed.
//
// DownLoading receives the percentage (bytes so far × 100 ÷ Content-Length, rounded down) after
// every block written, a block being what arrived within about 100 ms, at most 4 MB; without a
// Content-Length no percentage is raised. FAllCount and FValue are written by the worker thread
// only; read them in a callback or after the thread has ended.
class TDownLoad : public win::TThread {
 public:
  TDownLoad(const std::wstring& pUrl, const std::wstring& pFileName);

  TDownLoadingEvent DownLoading;
  win::TNotifyEvent DownLoadEnd;
  win::TNotifyEvent DownLoadError;  // part of the surface; never raised

  std::wstring FUrl;
  std::wstring FFileName;
  int64_t FAllCount = 0;  // Content-Length of the final response, 0 when absent
  int FValue = 0;         // last percentage raised

 protected:
  void Execute() override;

 private:
  // The transfer; returns true when the whole body is in the file. Throws on a failure of a
  // synchronised callback.
  bool Transfer(HANDLE file);
  void HttpWorkBegin(int64_t count);
  void HttpWork(int64_t bytesSoFar);
};

// Runs FFileName (a whole command line) hidden with a console of its own, waits without limit
// for the process to end, then raises ExecuteEnd once (sender null), also at once when the
// process cannot be created. The exit code is not looked at.
//
// holdOpen, when given, is a handle that keeps the program file locked (for example the one
// OpenVerifiedPackage returns); it is closed right after the process has been created, or
// after creation failed, so that the file cannot be swapped between its check and its start.
class TInstallWait : public win::TThread {
 public:
  explicit TInstallWait(const std::wstring& pFileName, win::UniqueFile holdOpen = {});

  win::TNotifyEvent ExecuteEnd;

  std::wstring FFileName;

 protected:
  void Execute() override;

 private:
  win::UniqueFile holdOpen_;
};
