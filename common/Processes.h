#pragma once
// Command lines and processes: quoting, starting through the shell or directly, waiting, ending.
// None of them shows a message or throws: each absorbs its failures and returns what its
// contract says.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Quotes one argument for CreateProcess/ShellExecute so that blanks, quotes and trailing
// backslashes reach the program unchanged.
std::wstring QuoteArg(const std::wstring& arg);
// Program path (always quoted) followed by the arguments, each quoted only when it needs it.
std::wstring BuildCommandLine(const std::wstring& program, const std::vector<std::wstring>& args);

// Opens a file or address through the shell's "open" verb, shown normally. Returns false when
// the shell refused.
bool ShellOpen(const std::wstring& file, const std::wstring& params = L"", HWND owner = nullptr);

// Starts the command line as a process with the given show state and a console of its own, and
// waits for it without limit. Returns its exit code, or 0 when it could not be started.
DWORD RunAndWait(const std::wstring& commandLine, WORD showWindow);
// RunAndWait with a step between start and wait: starts commandLine (writable copy of any
// length, no inherited handles, NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE, the given show
// state), calls onCreated once, after the process was created or creation failed, then waits
// for the process. Returns its exit code, or 0 when it could not be started.
DWORD RunAndWaitNotify(const std::wstring& commandLine, WORD showWindow, const std::function<void()>& onCreated);

// Ends every running process whose executable file name equals name, letter case ignored.
void KillProcessByName(const std::wstring& name);
