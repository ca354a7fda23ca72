#pragma once
// Real temporary folders, files, registry values and processes for the tests.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/Handles.h"

namespace testsupport {

// A fresh folder under the Wine prefix's temp folder, removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const std::wstring& hint = L"t");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  // Path with a trailing backslash.
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& rel) const { return path_ + rel; }

 private:
  std::wstring path_;
};

void WriteFileText(const std::wstring& path, const std::string& bytes);
std::string ReadFileBytes(const std::wstring& path);
bool Exists(const std::wstring& path);
// Runs the message loop for about ms milliseconds (timers and synchronised calls run).
void PumpFor(DWORD ms);
// Pumps until pred() holds or ms pass; returns pred().
template <typename Pred>
bool PumpUntil(Pred pred, DWORD ms) {
  DWORD start = ::GetTickCount();
  while (!pred()) {
    if (::GetTickCount() - start > ms) return pred();
    PumpFor(10);
  }
  return true;
}
// Folder of the build tree's programs as a Windows path (Z:\...), from ZARVI_BUILD_DIR.
std::wstring BuildDir();
// Starts a program (hidden) and returns its process handle; the caller closes it.
HANDLE StartProcess(const std::wstring& commandLine);
// Number of running processes with that executable name (letter case ignored).
int CountProcesses(const std::wstring& exeName);
std::string Narrow(const std::wstring& w);

}  // namespace testsupport

namespace testsupport {

// The recording stand-in program (see fixtures/recorder.cpp), copied to dir under name.
std::wstring RecorderPath();
bool PlaceRecorder(const std::wstring& dir, const std::wstring& name);
// Points ZARVI_TEST_RECORD at a fresh record file for as long as the object lives.
class Record {
 public:
  explicit Record(const TempDir& dir);
  ~Record();
  std::vector<std::string> Lines() const;
  // Waits until the record holds n lines or ms pass.
  std::vector<std::string> WaitLines(size_t n, DWORD ms = 10000) const;

 private:
  std::wstring path_;
};

// A 32-bit top-down DIB of the client size with the form painted into it.
class Snapshot {
 public:
  Snapshot(int w, int h) : dib_(w, h) {}
  HDC dc() const { return dib_.dc(); }
  // 0x00RRGGBB (the alpha byte of the DIB is not meaningful).
  uint32_t Pixel(int x, int y) const {
    ::GdiFlush();
    return dib_.bits()[y * dib_.width() + x] & 0xFFFFFF;
  }
  int w() const { return dib_.width(); }
  int h() const { return dib_.height(); }

 private:
  base::TDibSection dib_;
};

}  // namespace testsupport

namespace testsupport {
// Port of the local package server (ZARVI_TEST_PORT), 0 when the tests run without one.
int ServerPort();
// GET of a path on the local package server; returns the body ("" on failure).
std::string ServerGet(const std::wstring& path);
// Sets the package server's mode (good, unsigned, foreign, altered, 404, 500, cut, ...).
bool SetServerMode(const std::wstring& mode);
}  // namespace testsupport

namespace testsupport {
// SHA-256 of the test signer's certificate in lower-case hex: ZARVI_TEST_SIGNER_SHA256 when set,
// else the build's pin; empty when neither names one.
std::string SignerPin();
// A stand-in package of the build folder (Z:\stand-in\name): setup_new.exe and its variants.
std::wstring StandInPackage(const std::wstring& name);
// Pumps until every call queued through win::Application().Post before this one has run (or ms
// pass); calls that were dropped count as done. False on the time-out.
bool DrainPostedCalls(DWORD ms = 10000);
}  // namespace testsupport
