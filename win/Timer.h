#pragma once
// A timer owned by an object; it ticks on the GUI thread through the message loop.
#include <windows.h>

#include <functional>

namespace win {

class TTimer {
 public:
  explicit TTimer(UINT intervalMs = 1000, bool enabled = false);
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;
  ~TTimer();

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);
  UINT Interval() const { return interval_; }
  // Takes effect at once, also while the timer runs.
  void SetInterval(UINT ms);

  std::function<void()> OnTimer;

  // Runs one tick now, as the message loop would. Tests drive animations with it.
  void Tick();

 private:
  void Update();
  static void CALLBACK Proc(HWND, UINT, UINT_PTR id, DWORD);
  UINT interval_;
  bool enabled_;
  UINT_PTR id_ = 0;
};

}  // namespace win
