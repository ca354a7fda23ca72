/*
 * Implements the application singleton: a message-only window, made on the GUI thread, carries
 * calls from any thread as heap-allocated std::function pointers in lParam. PostProc takes
 * ownership of each one, runs it, and hands any exception to HandleException. Run and
 * ProcessMessages pump the thread's queue and share terminated_ with Terminate. Shutdown clears
 * postWnd_ before freeing undelivered calls, so a Post that reads the cleared handle returns
 * false.
 */
#include "win/App.h"

#include <memory>
#include <new>

#include "win/Form.h"

namespace win {

namespace {
constexpr UINT WM_POSTED_CALL = WM_APP + 0x51;
constexpr wchar_t kPostClass[] = L"ZarviPostWindow";
}  // namespace

TApplication& TApplication::Instance() {
  static TApplication app;
  return app;
}

void TApplication::Initialize() {
  guiThread_ = ::GetCurrentThreadId();
  // A repeated Initialize only refreshes the thread id; the window is made once.
  if (postWnd_.load()) return;
  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = PostProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = kPostClass;
  ::RegisterClassExW(&wc);
  postWnd_ = ::CreateWindowExW(0, kPostClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

LRESULT CALLBACK TApplication::PostProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_POSTED_CALL) {
    // Takes ownership of the payload Post allocated, so it is freed even when the call throws.
    std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(l));
    try {
      (*call)();
    } catch (...) {
      Instance().HandleException();
    }
    return 0;
  }
  return ::DefWindowProcW(h, msg, w, l);
}

bool TApplication::Post(std::function<void()> fn) {
  HWND target = postWnd_.load();
  if (!target) return false;
  auto* call = new (std::nothrow) std::function<void()>(std::move(fn));
  if (!call) return false;
  // A post that fails (window gone, queue full) frees its payload here.
  if (!::PostMessageW(target, WM_POSTED_CALL, 0, reinterpret_cast<LPARAM>(call))) {
    delete call;
    return false;
  }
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
  // Set on every exit, including WM_QUIT or a GetMessage failure (-1), so a later Run returns at
  // once.
  terminated_ = true;
}

void TApplication::Terminate() {
  // Only the first Terminate posts a quit; repeated calls queue no more.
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
  HWND w = postWnd_.exchange(nullptr);
  if (!w) return;
  MSG msg;
  // Calls still queued for this window are freed without running.
  while (::PeekMessageW(&msg, w, WM_POSTED_CALL, WM_POSTED_CALL, PM_REMOVE))
    delete reinterpret_cast<std::function<void()>*>(msg.lParam);
  ::DestroyWindow(w);
}

}  // namespace win
