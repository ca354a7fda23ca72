#pragma once
// A worker thread with an owner. The owner holds the TWorker; the thread reports back only by
// posting calls to the GUI thread, which run there later unless the owner has let go by then.
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "base/Handles.h"
#include "base/Lock.h"

namespace win {

// What the body of a worker sees: the stop flag and the way back to the GUI thread.
class TWorkerContext : public std::enable_shared_from_this<TWorkerContext> {
 public:
  // True once the owner cancelled or let go; a body checks it between blocking steps.
  bool StopRequested() const { return stop_.load(); }
  // Queues fn to run on the GUI thread. It is dropped, never run, when the owner has let go of
  // the worker before the GUI thread gets to it. Any thread.
  void Post(std::function<void()> fn);
  // Sets what Cancel() calls to make a blocking step of the body return (close a request
  // handle, set an event). Called on the GUI thread by Cancel(), under a lock that the body can
  // also take with Lock() while it swaps the resource the interrupt acts on.
  void SetInterrupt(std::function<void()> interrupt);
  std::unique_lock<base::TLock> Lock() { return std::unique_lock<base::TLock>(mutex_); }
  // Signalled when a stop was requested; for bodies that wait on handles.
  HANDLE StopEvent() const { return stopEvent_.get(); }

  TWorkerContext();
  TWorkerContext(const TWorkerContext&) = delete;
  TWorkerContext& operator=(const TWorkerContext&) = delete;
  ~TWorkerContext();

 private:
  friend class TWorker;
  void RequestStop();
  std::atomic<bool> stop_{false};
  // Written and read on the GUI thread only: posted calls check it before they run.
  bool ownerGone_ = false;
  base::TLock mutex_;
  std::function<void()> interrupt_;
  base::UniqueHandle stopEvent_;
};

// Runs body on a thread of its own from construction on. The owner may Cancel() it; destroying
// the TWorker cancels it, waits for the thread to end (at most joinTimeoutMs, after which the
// thread is let go and ends on its own) and drops every call it posted that has not run yet.
// Nothing the body posts ever runs after the owner has let go. GUI thread only.
class TWorker {
 public:
  using TBody = std::function<void(TWorkerContext&)>;
  explicit TWorker(TBody body, DWORD joinTimeoutMs = 10000);
  TWorker(const TWorker&) = delete;
  TWorker& operator=(const TWorker&) = delete;
  ~TWorker();

  // Sets the stop flag and the stop event, and runs the body's interrupt. Idempotent.
  void Cancel();
  bool Cancelled() const { return context_->StopRequested(); }
  // True until the body has returned.
  bool Running() const;
  // Waits up to ms for the body to return; true when it has.
  bool Wait(DWORD ms) const;

 private:
  struct Start {
    TBody body;
    std::shared_ptr<TWorkerContext> context;
  };
  static DWORD WINAPI ThreadProc(LPVOID p);
  std::shared_ptr<TWorkerContext> context_;
  base::UniqueHandle thread_;
  DWORD joinTimeoutMs_;
};

}  // namespace win
