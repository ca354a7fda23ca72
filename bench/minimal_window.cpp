// The baseline program: a borderless 552 x 365 window, centred, that paints one bitmap made at
// start (BareWindow.h). Nothing else: no GDI+, no resources, no timers. Ends when its window is
// closed.
#include <windows.h>

#include "BareWindow.h"
#include "base/Handles.h"

using namespace bench;

namespace {

const base::TDibSection* g_picture = nullptr;

LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) { return BareWindowProc(h, msg, w, l, *g_picture); }

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int) {
  const base::TDibSection picture(kBareWidth, kBareHeight);
  if (!picture.ok()) return 1;
  g_picture = &picture;
  FillBarePicture(picture);
  if (!MakeBareWindow(inst, Proc, L"BenchMinimalWindow", L"minimal")) return 1;
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}
