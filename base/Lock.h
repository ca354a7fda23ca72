#pragma once
// A mutual-exclusion lock on a slim reader/writer lock, for std::lock_guard and std::unique_lock.
// std::mutex of the POSIX-thread runtime would bring its thread library and std::system_error
// (about 40 KB of the program) for the same job.
#include <windows.h>

namespace base {

class TLock {
 public:
  TLock() = default;
  TLock(const TLock&) = delete;
  TLock& operator=(const TLock&) = delete;
  void lock() { ::AcquireSRWLockExclusive(&lock_); }
  bool try_lock() { return ::TryAcquireSRWLockExclusive(&lock_) != 0; }
  void unlock() { ::ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

}  // namespace base
