#pragma once
// A worker thread whose results reach the GUI thread only through Synchronize.
#include <windows.h>

#include <functional>

#include "win/Handles.h"

namespace win {

class TThread {
 public:
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  virtual ~TThread() = default;

  // When set, the object deletes itself on its own thread after Execute returns. Read only
  // after the last synchronised call, so the owner may set it right after construction.
  bool FreeOnTerminate = false;

  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  HANDLE Handle() const { return handle_.get(); }

 protected:
  TThread() = default;
  // Starts the thread; derived constructors call it as their last step, so the thread never
  // sees a half-built object.
  void Start();
  virtual void Execute() = 0;
  // Runs fn on the GUI thread and blocks until it has run; rethrows what fn threw.
  void Synchronize(const std::function<void()>& fn);

 private:
  static DWORD WINAPI ThreadProc(LPVOID self);
  UniqueHandle handle_;
  volatile bool terminated_ = false;
};

}  // namespace win
