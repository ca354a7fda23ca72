/*
 * Each owner closes its handle when it is destroyed or reset, and moving an owner passes the
 * handle on and leaves the source empty. UniqueAny takes the handle type, its empty value and a
 * closer as template arguments, and most of the aliases below are built from it. UniqueFile and
 * UniqueFind keep INVALID_HANDLE_VALUE as their empty value by hand. SelectGuard and SaveDCGuard
 * each undo, in their destructor, one change to a DC made in their constructor.
 */
#pragma once
// Move-only owners for Win32 handles, each with the "no handle" value its kind uses.
#include <windows.h>
#include <utility>

namespace win {

// Closer is default-constructed for each close, so it must be a stateless functor that can be
// called with a T.
template <typename T, T Invalid, typename Closer>
class UniqueAny {
 public:
  UniqueAny() = default;
  explicit UniqueAny(T h) : h_(h) {}
  UniqueAny(const UniqueAny&) = delete;
  UniqueAny& operator=(const UniqueAny&) = delete;
  UniqueAny(UniqueAny&& o) noexcept : h_(o.release()) {}
  UniqueAny& operator=(UniqueAny&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~UniqueAny() { reset(); }

  T get() const { return h_; }
  explicit operator bool() const { return h_ != Invalid; }
  // The caller takes over the handle; afterwards this object holds Invalid, and its destructor
  // closes nothing.
  T release() { return std::exchange(h_, Invalid); }
  // The old handle is closed before h is stored, so h must not be the handle already held, or it
  // would be closed and then kept.
  void reset(T h = Invalid) {
    if (h_ != Invalid) Closer()(h_);
    h_ = h;
  }
  // For out-parameters: closes what is held and hands out the slot.
  T* put() {
    reset();
    return &h_;
  }

 private:
  T h_ = Invalid;
};

struct CloseHandleFn { void operator()(HANDLE h) const { ::CloseHandle(h); } };
struct FindCloseFn { void operator()(HANDLE h) const { ::FindClose(h); } };
struct RegCloseFn { void operator()(HKEY h) const { ::RegCloseKey(h); } };
struct DeleteDCFn { void operator()(HDC h) const { ::DeleteDC(h); } };
struct DeleteObjectFn { void operator()(HGDIOBJ h) const { ::DeleteObject(h); } };
struct GlobalFreeFn { void operator()(HGLOBAL h) const { ::GlobalFree(h); } };
struct FreeLibraryFn { void operator()(HMODULE h) const { ::FreeLibrary(h); } };

using UniqueHandle = UniqueAny<HANDLE, nullptr, CloseHandleFn>;  // processes, threads, events
// Files and snapshots use INVALID_HANDLE_VALUE for "none"; a template argument cannot hold it.
class UniqueFile {
 public:
  UniqueFile() = default;
  explicit UniqueFile(HANDLE h) : h_(h) {}
  UniqueFile(const UniqueFile&) = delete;
  UniqueFile& operator=(const UniqueFile&) = delete;
  UniqueFile(UniqueFile&& o) noexcept : h_(o.release()) {}
  UniqueFile& operator=(UniqueFile&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~UniqueFile() { reset(); }
  HANDLE get() const { return h_; }
  // Both values count as empty, and reset closes neither, so a handle from a call that reports
  // failure with NULL can be held here too.
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

class UniqueFind {
 public:
  UniqueFind() = default;
  explicit UniqueFind(HANDLE h) : h_(h) {}
  UniqueFind(const UniqueFind&) = delete;
  UniqueFind& operator=(const UniqueFind&) = delete;
  ~UniqueFind() {
    if (h_ != INVALID_HANDLE_VALUE) ::FindClose(h_);
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

using UniqueKey = UniqueAny<HKEY, nullptr, RegCloseFn>;
using UniqueDC = UniqueAny<HDC, nullptr, DeleteDCFn>;
using UniqueGdiObj = UniqueAny<HGDIOBJ, nullptr, DeleteObjectFn>;
using UniqueHGlobal = UniqueAny<HGLOBAL, nullptr, GlobalFreeFn>;
using UniqueModule = UniqueAny<HMODULE, nullptr, FreeLibraryFn>;

// Selects an object into a DC for the lifetime of the guard.
class SelectGuard {
 public:
  // SelectObject returns the object that was selected before, and the destructor selects it again.
  // The guard must therefore end before obj is deleted; declaring obj's owner before the guard
  // ensures this.
  SelectGuard(HDC dc, HGDIOBJ obj) : dc_(dc), old_(::SelectObject(dc, obj)) {}
  SelectGuard(const SelectGuard&) = delete;
  SelectGuard& operator=(const SelectGuard&) = delete;
  ~SelectGuard() { ::SelectObject(dc_, old_); }

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// Saves and restores a DC's state (clip region, viewport origin).
class SaveDCGuard {
 public:
  // SaveDC pushes the DC's state and returns its level. RestoreDC with that level pops it, along
  // with any state saved after it.
  explicit SaveDCGuard(HDC dc) : dc_(dc), id_(::SaveDC(dc)) {}
  SaveDCGuard(const SaveDCGuard&) = delete;
  SaveDCGuard& operator=(const SaveDCGuard&) = delete;
  ~SaveDCGuard() { ::RestoreDC(dc_, id_); }

 private:
  HDC dc_;
  int id_;
};

}  // namespace win
