#pragma once
// Move-only owners for Win32 handles, each with the "no handle" value its kind uses, and a
// 32-bit DIB section selected into a memory DC. A leaf: it includes nothing of ours.
#include <windows.h>

#include <cstdint>
#include <utility>

namespace base {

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
  T release() { return std::exchange(h_, Invalid); }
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

struct CloseHandleFn {
  void operator()(HANDLE h) const { ::CloseHandle(h); }
};
struct FindCloseFn {
  void operator()(HANDLE h) const { ::FindClose(h); }
};
struct RegCloseFn {
  void operator()(HKEY h) const { ::RegCloseKey(h); }
};
struct DeleteDCFn {
  void operator()(HDC h) const { ::DeleteDC(h); }
};
struct DeleteObjectFn {
  void operator()(HGDIOBJ h) const { ::DeleteObject(h); }
};
struct GlobalFreeFn {
  void operator()(HGLOBAL h) const { ::GlobalFree(h); }
};
struct FreeLibraryFn {
  void operator()(HMODULE h) const { ::FreeLibrary(h); }
};
struct DestroyWindowFn {
  void operator()(HWND h) const { ::DestroyWindow(h); }
};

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
using UniqueWindow = UniqueAny<HWND, nullptr, DestroyWindowFn>;
// GDI objects by kind, so that a bitmap cannot be handed where a font is meant.
template <typename T>
struct DeleteGdiFn {
  void operator()(T h) const { ::DeleteObject(h); }
};
using UniqueBitmap = UniqueAny<HBITMAP, nullptr, DeleteGdiFn<HBITMAP>>;
using UniqueFont = UniqueAny<HFONT, nullptr, DeleteGdiFn<HFONT>>;
using UniqueBrush = UniqueAny<HBRUSH, nullptr, DeleteGdiFn<HBRUSH>>;

// Selects an object into a DC for the lifetime of the guard.
class SelectGuard {
 public:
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
  explicit SaveDCGuard(HDC dc) : dc_(dc), id_(::SaveDC(dc)) {}
  SaveDCGuard(const SaveDCGuard&) = delete;
  SaveDCGuard& operator=(const SaveDCGuard&) = delete;
  ~SaveDCGuard() { ::RestoreDC(dc_, id_); }

 private:
  HDC dc_;
  int id_;
};

// A top-down 32-bit DIB section of w × h pixels, selected into a memory DC compatible with the
// screen. ok() is false when either could not be made (then dc() and bits() are null). The pixels
// are BGRA, premultiplied where GDI+ wrote them; call GdiFlush before reading them after GDI drew.
class TDibSection {
 public:
  TDibSection() = default;
  TDibSection(int w, int h) {
    if (w <= 0 || h <= 0) return;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;  // top-down, like GDI+'s scan lines
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    UniqueBitmap bitmap(::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    UniqueDC dc(::CreateCompatibleDC(nullptr));
    if (!bitmap || !bits || !dc) return;
    old_ = ::SelectObject(dc.get(), bitmap.get());
    bitmap_ = std::move(bitmap);
    dc_ = std::move(dc);
    bits_ = static_cast<uint32_t*>(bits);
    w_ = w;
    h_ = h;
  }
  TDibSection(const TDibSection&) = delete;
  TDibSection& operator=(const TDibSection&) = delete;
  ~TDibSection() {
    if (dc_ && old_) ::SelectObject(dc_.get(), old_);
  }

  bool ok() const { return bits_ != nullptr; }
  HDC dc() const { return dc_.get(); }
  HBITMAP bitmap() const { return bitmap_.get(); }
  uint32_t* bits() const { return bits_; }
  int width() const { return w_; }
  int height() const { return h_; }

 private:
  UniqueDC dc_;
  UniqueBitmap bitmap_;
  HGDIOBJ old_ = nullptr;
  uint32_t* bits_ = nullptr;
  int w_ = 0, h_ = 0;
};

}  // namespace base
