#pragma once
// Command lines and processes: quoting, starting through the shell or directly, waiting, ending.
// None of them shows a message or throws: each absorbs its failures and returns what its
// contract says.
#include <windows.h>

#include <string>
#include <vector>

#include "base/Handles.h"

// Quotes one argument for CreateProcess/ShellExecute so that blanks, quotes and trailing
// backslashes reach the program unchanged.
std::wstring QuoteArg(const std::wstring& arg);
// Program path (always quoted) followed by the arguments, each quoted only when it needs it.
std::wstring BuildCommandLine(const std::wstring& program, const std::vector<std::wstring>& args);

// Opens a file or address through the shell's "open" verb, shown normally. Returns false when
// the shell refused.
bool ShellOpen(const std::wstring& file, const std::wstring& params = L"", HWND owner = nullptr);

// A process started by StartProcess: both handles, or the Windows error when it did not start.
struct TStartedProcess {
  base::UniqueHandle process, thread;
  DWORD error = 0;
  explicit operator bool() const { return static_cast<bool>(process); }
};
// Starts commandLine (a writable copy of any length is passed; no handles are inherited) with
// the given show state and creation flags (priority class, console). Does not wait.
TStartedProcess StartProcess(const std::wstring& commandLine, WORD showWindow, DWORD creationFlags);

// Ends every running process whose executable file name equals name, letter case ignored.
void KillProcessByName(const std::wstring& name);
