#include "win/App.h"

#include <exception>

#include "win/Form.h"

namespace win {

namespace {
constexpr UINT WM_SYNC = WM_APP + 0x51;
struct SyncCall {
  const std::function<void()>* fn;
  bool failed = false;
};
}  // namespace

TApplication& TApplication::Instance() {
  static TApplication app;
  return app;
}

void TApplication::Initialize() {
  guiThread_ = ::GetCurrentThreadId();
  if (syncWnd_) return;
  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = SyncProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ZarviSyncWindow";
  ::RegisterClassExW(&wc);
  syncWnd_ = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               wc.hInstance, nullptr);
}

LRESULT CALLBACK TApplication::SyncProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_SYNC) {
    auto* call = reinterpret_cast<SyncCall*>(l);
    try {
      (*call->fn)();
    } catch (...) {
      call->failed = true;
    }
    return 1;
  }
  return ::DefWindowProcW(h, msg, w, l);
}

bool TApplication::Synchronize(const std::function<void()>& fn) {
  if (::GetCurrentThreadId() == guiThread_) {
    fn();
    return true;
  }
  if (!syncWnd_) return false;
  SyncCall call{&fn};
  // SendMessage blocks until the GUI thread has run the call; it fails when the window is gone.
  if (::SendMessageW(syncWnd_, WM_SYNC, 0, reinterpret_cast<LPARAM>(&call)) == 0) return false;
  if (call.failed) throw std::runtime_error("synchronised call failed");
  return true;
}

void TApplication::Run(TForm* mainForm) {
  if (mainForm) mainForm_ = mainForm;
  if (terminated_) return;
  MSG msg;
  while (!terminated_ && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  terminated_ = true;
}

void TApplication::Terminate() {
  if (!terminated_) ::PostQuitMessage(0);
  terminated_ = true;
}

void TApplication::ResetForTesting() {
  terminated_ = false;
  mainForm_ = nullptr;
  // Drop a quit message that a previous test may have left in the queue.
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

void TApplication::Minimize() {
  if (mainForm_ && mainForm_->Handle()) ::ShowWindow(mainForm_->Handle(), SW_MINIMIZE);
}

void TApplication::ProcessMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      terminated_ = true;
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

void TApplication::HandleException() noexcept {
  try {
    if (OnException) OnException();
  } catch (...) {
  }
}

void TApplication::Shutdown() {
  if (syncWnd_) ::DestroyWindow(syncWnd_);
  syncWnd_ = nullptr;
}

}  // namespace win
