// Test entry: COM, GDI+ and the application object, as the program has them.
#include <windows.h>

#include <gtest/gtest.h>

#include "skin/Picture.h"
#include "win/App.h"

int wmain(int argc, wchar_t** argv) {
  ::OleInitialize(nullptr);
  GdiPlusSession gdiplus;
  win::Application().Initialize();
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  win::Application().Shutdown();
  return rc;
}
