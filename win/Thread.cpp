#include "win/Thread.h"

#include "win/App.h"

namespace win {

void TThread::Start() {
  DWORD id = 0;
  // Created suspended so the handle is stored before the thread can free the object.
  HANDLE h = ::CreateThread(nullptr, 0, ThreadProc, this, CREATE_SUSPENDED, &id);
  if (!h) return;
  handle_.reset(h);
  ::ResumeThread(h);
}

void TThread::Synchronize(const std::function<void()>& fn) { Application().Synchronize(fn); }

DWORD WINAPI TThread::ThreadProc(LPVOID p) {
  auto* self = static_cast<TThread*>(p);
  try {
    self->Execute();
  } catch (...) {
    // A worker's failure never leaves its thread.
  }
  if (self->FreeOnTerminate) delete self;
  return 0;
}

}  // namespace win
