// Program entry: harden the DLL search, start OLE and GDI+, run the program.
#include <windows.h>

#include "app/MainWindow.h"
#include "app/Startup.h"
#include "base/Handles.h"
#include "skin/Picture.h"
#include "win/App.h"

namespace {
// Only System32 may supply DLLs that are loaded from now on; the program's own folder (often a
// Downloads folder) is never searched. Libraries that are not known system DLLs are delay-loaded,
// so they load after this.
void HardenDllSearch() {
  HMODULE k32 = ::GetModuleHandleW(L"kernel32.dll");
  using SetDefaultDirs = BOOL(WINAPI*)(DWORD);
  auto setDefault =
      reinterpret_cast<SetDefaultDirs>(reinterpret_cast<void*>(::GetProcAddress(k32, "SetDefaultDllDirectories")));
  if (setDefault) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
  ::SetDllDirectoryW(L"");
}

// The first picture decoded loads and starts the image codecs, about 30 ms under Wine. A thread
// does that at once, while this one starts the window system, so that the window shows sooner;
// it decodes a picture of its own and drops it.
DWORD WINAPI WarmUpDecoders(void*) {
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (SkinImagePtr picture = LoadResImage(L"Bg_Step1")) picture->get();
  if (SUCCEEDED(com)) ::CoUninitialize();
  return 0;
}
}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  HardenDllSearch();
  ::OleInitialize(nullptr);  // the folder browser's new style needs OLE on this thread
  int rc = 0;
  {
    GdiPlusSession gdiplus;
    base::UniqueHandle warmUp(::CreateThread(nullptr, 0, WarmUpDecoders, nullptr, 0, nullptr));
    auto& app = win::Application();
    app.Initialize();
    app.SetTitle(TMainWindow::kTitle);
    rc = RunProgram(TStartInfo::FromProcess());
    app.Shutdown();
    if (warmUp) ::WaitForSingleObject(warmUp.get(), INFINITE);  // GDI+ ends after it
  }
  ::OleUninitialize();
  return rc;
}
