/*
 * Builds command lines with the quoting that CommandLineToArgvW undoes, and starts or ends
 * processes through plain Windows calls; failures come back as false, an empty handle pair with
 * its error code, or nothing done.
 */
#include "common/Processes.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>

#include "base/Handles.h"
#include "common/Paths.h"

// ---------------------------------------------------------------- command lines

std::wstring QuoteArg(const std::wstring& arg) {
  // The rules of CommandLineToArgvW: backslashes are literal unless they precede a quote.
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Example: a\"b becomes "a\\\"b": the pending backslash is doubled and one more escapes the
    // quote.
    if (c == L'"') {
      out.append(slashes * 2 + 1, L'\\');
      out += L'"';
    } else {
      out.append(slashes, L'\\');
      out += c;
    }
    slashes = 0;
  }
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring BuildCommandLine(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::wstring cmd = QuoteArg(program);
  for (const auto& a : args) {
    cmd += L' ';
    // An empty argument is quoted as "" so that it still counts as one; blanks, tabs and quotes
    // force quoting.
    bool plain = !a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos;
    cmd += plain ? a : QuoteArg(a);
  }
  return cmd;
}

bool ShellOpen(const std::wstring& file, const std::wstring& params, HWND owner) {
  auto r = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(owner, L"open", file.c_str(), params.empty() ? nullptr : params.c_str(), nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value above 32.
  return r > 32;
}

TStartedProcess StartProcess(const std::wstring& commandLine, WORD showWindow, DWORD creationFlags) {
  // CreateProcessW may write into the command line: give it a writable copy of any length.
  std::vector<wchar_t> buf(commandLine.begin(), commandLine.end());
  buf.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = showWindow;
  PROCESS_INFORMATION pi{};
  TStartedProcess started;
  // FALSE for inheriting: no handle of this process reaches the child; on failure both handles
  // stay empty.
  if (::CreateProcessW(nullptr, buf.data(), nullptr, nullptr, FALSE, creationFlags, nullptr, nullptr, &si, &pi)) {
    started.process.reset(pi.hProcess);
    started.thread.reset(pi.hThread);
  } else {
    started.error = ::GetLastError();
  }
  return started;
}

// ---------------------------------------------------------------- processes

void KillProcessByName(const std::wstring& name) {
  // Only ASCII letters are folded.
  auto upper = [](std::wstring s) {
    for (auto& c : s)
      if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return s;
  };
  const std::wstring want = upper(name);
  base::UniqueFile snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof(pe);
  for (BOOL ok = ::Process32FirstW(snap.get(), &pe); ok; ok = ::Process32NextW(snap.get(), &pe)) {
    const std::wstring exe = pe.szExeFile;
    // Both the bare file name and the whole szExeFile text are compared, in case the entry holds a
    // path.
    if (upper(ExtractFileName(exe)) != want && upper(exe) != want) continue;
    base::UniqueHandle p(::OpenProcess(PROCESS_TERMINATE, FALSE, pe.th32ProcessID));
    // A process that cannot be opened for termination is skipped silently.
    if (p) ::TerminateProcess(p.get(), 0);
  }
}
