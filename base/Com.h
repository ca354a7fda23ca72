#pragma once
// COM on the program's GUI thread, started when something first needs it rather than at start:
// the first frame needs none of it, and under Wine starting it costs 12 to 38 ms. Workers start
// their own (see win/Worker.cpp).
#include <objbase.h>

namespace base {

namespace detail {
inline bool& ComStarted() {
  static bool started = false;
  return started;
}
}  // namespace detail

// Starts COM, apartment-threaded, on the calling thread, which must be the GUI thread; once.
inline void EnsureCom() {
  if (!detail::ComStarted()) detail::ComStarted() = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

// Ends what EnsureCom started, on the same thread, at the end of the program.
inline void EndCom() {
  if (detail::ComStarted()) ::CoUninitialize();
  detail::ComStarted() = false;
}

}  // namespace base
