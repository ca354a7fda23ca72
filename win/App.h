#pragma once
// The application object: one GUI thread, its message loop and the hook that swallows exceptions.
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

namespace win {

class TForm;

class TApplication {
 public:
  static TApplication& Instance();

  // Creates the message-only window that worker threads post through. Call once on the GUI
  // thread before any worker starts.
  void Initialize();
  void SetTitle(const std::wstring& title) { title_ = title; }
  const std::wstring& Title() const { return title_; }

  // False: the main form decides its own visibility while it is created.
  bool ShowMainForm = true;

  // Runs the message loop until Terminate() or the main form closes. Returns at once when
  // Terminate() was called before.
  void Run(TForm* mainForm);
  TForm* MainForm() const { return mainForm_; }
  void SetMainForm(TForm* f) { mainForm_ = f; }

  // Ends the message loop at the next opportunity; close queries are not run.
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Clears the terminated flag; for tests that build several forms in one process.
  void ResetForTesting();

  void Minimize();
  // Handles every message that is waiting, then returns.
  void ProcessMessages();

  // Called from every catch block at a callback boundary. Runs OnException when set; by default
  // the exception is dropped without a word.
  void HandleException() noexcept;
  std::function<void()> OnException;

  // Queues fn to run on the GUI thread once the message loop gets to it; any thread. Returns
  // false, and drops fn, when it cannot be queued (the application has shut down). An exception
  // thrown by fn goes to HandleException.
  bool Post(std::function<void()> fn);

  DWORD GuiThreadId() const { return guiThread_; }
  // Drops every queued call without running it, then destroys the window they travel through;
  // nothing is delivered afterwards. Destroy the workers' owners before.
  void Shutdown();

 private:
  static LRESULT CALLBACK PostProc(HWND, UINT, WPARAM, LPARAM);
  std::wstring title_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  std::atomic<HWND> postWnd_{nullptr};  // read by posting threads
  DWORD guiThread_ = 0;
};

inline TApplication& Application() { return TApplication::Instance(); }

// Runs body and hands any exception to the application's hook. For every callback boundary.
template <typename Fn>
void Guarded(Fn&& body) noexcept {
  try {
    body();
  } catch (...) {
    Application().HandleException();
  }
}

}  // namespace win
