// Program entry: harden the DLL search, start GDI+, run the program (COM starts when first needed).
#include <windows.h>

#include "app/MainWindow.h"
#include "app/Startup.h"
#include "base/Com.h"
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

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  HardenDllSearch();
  // COM starts when first needed, at the latest once the first frame is on the screen (see
  // base/Com.h); OLE only when the folder browser needs it (see EnsureOle).
  int rc = 0;
  {
    // For the captions' text; pictures do not need it.
    GdiPlusSession gdiplus;
    auto& app = win::Application();
    app.Initialize();
    app.SetTitle(TMainWindow::kTitle);
    rc = RunProgram(TStartInfo::FromProcess());
    app.Shutdown();
  }
  EndOle();
  base::EndCom();
  return rc;
}
