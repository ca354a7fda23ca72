// Test entry: COM, GDI+ and the application object, as the program has them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/SelfCopies.h"
#include "skin/Picture.h"
#include "win/App.h"

int wmain(int argc, wchar_t** argv) {
  // A copy of a test program started to remove another program after it ended, as the
  // program's own copies are.
  if ((argc == 4 || argc == 5) && std::wstring(argv[1]) == L"removeafterexit")
    return RunRemover(std::vector<std::wstring>(argv + 1, argv + argc));
  ::OleInitialize(nullptr);
  GdiPlusSession gdiplus;
  win::Application().Initialize();
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  win::Application().Shutdown();
  return rc;
}
