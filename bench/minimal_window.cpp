// The baseline program: a borderless 552 x 365 window, centred, that paints one bitmap made at
// start. Nothing else: no GDI+, no resources, no timers. Ends when its window is closed.
#include <windows.h>

#include "base/Handles.h"

namespace {

constexpr int kW = 552, kH = 365;
const base::TDibSection* g_picture = nullptr;

LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(h, &ps);
      ::BitBlt(dc, 0, 0, kW, kH, g_picture->dc(), 0, 0, SRCCOPY);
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

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int) {
  const base::TDibSection picture(kW, kH);
  if (!picture.ok()) return 1;
  g_picture = &picture;
  uint32_t* px = picture.bits();
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) px[y * kW + x] = RGB(x * 255 / kW, y * 255 / kH, 160);

  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = Proc;
  wc.hInstance = inst;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"BenchMinimalWindow";
  ::RegisterClassExW(&wc);
  RECT wa{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &wa, 0);
  HWND h = ::CreateWindowExW(WS_EX_APPWINDOW, wc.lpszClassName, L"minimal", WS_POPUP,
                             wa.left + (wa.right - wa.left - kW) / 2, wa.top + (wa.bottom - wa.top - kH) / 2, kW, kH,
                             nullptr, nullptr, inst, nullptr);
  if (!h) return 1;
  ::ShowWindow(h, SW_SHOW);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}
