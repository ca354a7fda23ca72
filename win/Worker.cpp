#include "win/Worker.h"

#include <objbase.h>

#include <memory>

#include "win/App.h"

namespace win {

TWorkerContext::TWorkerContext() : stopEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

TWorkerContext::~TWorkerContext() = default;

void TWorkerContext::Post(std::function<void()> fn) {
  std::shared_ptr<TWorkerContext> self = shared_from_this();
  Application().Post([self, fn = std::move(fn)] {
    if (!self->ownerGone_) fn();
  });
}

void TWorkerContext::SetInterrupt(std::function<void()> interrupt) {
  std::lock_guard<base::TLock> lock(mutex_);
  interrupt_ = std::move(interrupt);
}

void TWorkerContext::RequestStop() {
  if (stop_.exchange(true)) return;
  if (stopEvent_) ::SetEvent(stopEvent_.get());
  std::lock_guard<base::TLock> lock(mutex_);
  if (interrupt_) interrupt_();
}

TWorker::TWorker(TBody body, DWORD joinTimeoutMs)
    : context_(std::make_shared<TWorkerContext>()), joinTimeoutMs_(joinTimeoutMs) {
  auto* start = new Start{std::move(body), context_};
  thread_.reset(::CreateThread(nullptr, 0, ThreadProc, start, 0, nullptr));
  // Without a thread the body runs here, so that it still reports its one end.
  if (!thread_) ThreadProc(start);
}

TWorker::~TWorker() {
  Cancel();
  context_->ownerGone_ = true;
  // The body holds its own share of the context, so a thread let go after the time-out
  // touches nothing of the owner's.
  if (thread_) ::WaitForSingleObject(thread_.get(), joinTimeoutMs_);
}

void TWorker::Cancel() { context_->RequestStop(); }

bool TWorker::Running() const { return thread_ && ::WaitForSingleObject(thread_.get(), 0) == WAIT_TIMEOUT; }

bool TWorker::Wait(DWORD ms) const { return !thread_ || ::WaitForSingleObject(thread_.get(), ms) == WAIT_OBJECT_0; }

DWORD WINAPI TWorker::ThreadProc(LPVOID p) {
  std::unique_ptr<Start> start(static_cast<Start*>(p));
  const HRESULT com = ::CoInitialize(nullptr);
  try {
    start->body(*start->context);
  } catch (...) {
    // A worker's failure never leaves its thread; its body reports outcomes itself.
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
  return 0;
}

}  // namespace win
