/*
 * Thread timers made with a null window get a fresh id from SetTimer each time they start. A
 * static map routes each Proc callback from that id back to its TTimer. Update is the only place
 * that kills the old timer and starts a new one from enabled_ and interval_.
 */
#include "win/Timer.h"

#include <map>

#include "win/App.h"

namespace win {

namespace {
// Timer ids handed out by SetTimer for thread timers, mapped to their owners. GUI thread only.
std::map<UINT_PTR, TTimer*>& Registry() {
  static std::map<UINT_PTR, TTimer*> r;
  return r;
}
}  // namespace

TTimer::TTimer(UINT intervalMs, bool enabled) : interval_(intervalMs), enabled_(enabled) { Update(); }

TTimer::~TTimer() {
  // Clearing enabled_ makes Update only kill the timer and unregister it, so Proc never reaches a
  // destroyed object.
  enabled_ = false;
  Update();
}

void TTimer::SetEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  Update();
}

void TTimer::SetInterval(UINT ms) {
  if (ms == interval_) return;
  interval_ = ms;
  if (enabled_) {
    enabled_ = false;
    Update();
    enabled_ = true;
  }
  Update();
}

void TTimer::Update() {
  if (id_) {
    ::KillTimer(nullptr, id_);
    Registry().erase(id_);
    id_ = 0;
  }
  // An interval of 0 starts no timer, even when the timer is enabled.
  if (enabled_ && interval_ > 0) {
    id_ = ::SetTimer(nullptr, 0, interval_, Proc);
    if (id_) Registry()[id_] = this;
  }
}

void TTimer::Tick() {
  Guarded([&] {
    if (OnTimer) OnTimer();
  });
}

void CALLBACK TTimer::Proc(HWND, UINT, UINT_PTR id, DWORD) {
  auto it = Registry().find(id);
  if (it == Registry().end()) return;
  TTimer* t = it->second;
  if (t->enabled_) t->Tick();
}

}  // namespace win
