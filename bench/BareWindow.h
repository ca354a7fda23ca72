#pragma once
// The benchmarks' minimal window: a borderless 552 x 365 window, centred on the work area, that
// paints one bitmap made at start. Header-only, for the programs that are that window and
// nothing of ours (minimal_window.cpp, floor_window.cpp).
#include <windows.h>

#include <cstdint>

#include "base/Handles.h"

namespace bench {

constexpr int kBareWidth = 552, kBareHeight = 365;

// Fills a picture of the window's size with its gradient.
inline void FillBarePicture(const base::TDibSection& picture) {
  uint32_t* px = picture.bits();
  for (int y = 0; y < kBareHeight; ++y)
    for (int x = 0; x < kBareWidth; ++x) px[y * kBareWidth + x] = RGB(x * 255 / kBareWidth, y * 255 / kBareHeight, 160);
}

// The window procedure's part for the bare window: no erasing, the picture painted, the message
// loop ended with the window; everything else to the default procedure.
inline LRESULT BareWindowProc(HWND h, UINT msg, WPARAM w, LPARAM l, const base::TDibSection& picture) {
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(h, &ps);
      ::BitBlt(dc, 0, 0, kBareWidth, kBareHeight, picture.dc(), 0, 0, SRCCOPY);
      ::EndPaint(h, &ps);
      return 0;
    }
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(h, msg, w, l);
  }
}

// Registers the class (its procedure proc) and makes the window, shown. Null when it cannot.
inline HWND MakeBareWindow(HINSTANCE inst, WNDPROC proc, const wchar_t* className, const wchar_t* title) {
  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = proc;
  wc.hInstance = inst;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = className;
  ::RegisterClassExW(&wc);
  RECT wa{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &wa, 0);
  HWND h = ::CreateWindowExW(
      WS_EX_APPWINDOW, className, title, WS_POPUP, wa.left + (wa.right - wa.left - kBareWidth) / 2,
      wa.top + (wa.bottom - wa.top - kBareHeight) / 2, kBareWidth, kBareHeight, nullptr, nullptr, inst, nullptr);
  if (h) ::ShowWindow(h, SW_SHOW);
  return h;
}

}  // namespace bench
