// The baseline program: a borderless 552 x 365 window, centred, that paints one bitmap made at
// start. Nothing else: no GDI+, no resources, no timers. Ends when its window is closed.
#include <windows.h>

namespace {

constexpr int kW = 552, kH = 365;
HBITMAP g_bitmap = nullptr;

LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(h, &ps);
      HDC mem = ::CreateCompatibleDC(dc);
      HGDIOBJ old = ::SelectObject(mem, g_bitmap);
      ::BitBlt(dc, 0, 0, kW, kH, mem, 0, 0, SRCCOPY);
      ::SelectObject(mem, old);
      ::DeleteDC(mem);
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
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = kW;
  bi.bmiHeader.biHeight = -kH;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  g_bitmap = ::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!g_bitmap) return 1;
  auto* px = static_cast<DWORD*>(bits);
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
                             wa.left + (wa.right - wa.left - kW) / 2, wa.top + (wa.bottom - wa.top - kH) / 2, kW,
                             kH, nullptr, nullptr, inst, nullptr);
  if (!h) return 1;
  ::ShowWindow(h, SW_SHOW);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  ::DeleteObject(g_bitmap);
  return 0;
}
