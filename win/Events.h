#pragma once
// Callbacks bound to an object, in the shapes the wizard's controls and workers raise.
#include <functional>

namespace win {

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// Bit set of the keys and buttons held while a mouse event happened.
using TShiftState = unsigned;
enum : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64 };

using TNotifyEvent = std::function<void(void* sender)>;
using TMouseEvent = std::function<void(void* sender, TMouseButton button, TShiftState shift, int x, int y)>;

// Raises an event when it is assigned.
template <typename Fn, typename... Args>
void Raise(const Fn& fn, Args&&... args) {
  if (fn) fn(std::forward<Args>(args)...);
}

}  // namespace win
