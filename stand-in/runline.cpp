// Test helper, not part of the package: starts the exact command line held in the environment
// variable ZARVI_RUNLINE (Wine would otherwise rebuild a command line from separate arguments,
// with its own quoting). "runline.exe N" starts N copies at the same moment. Waits for all of
// them and exits with the exit code of the first, or 255 when a start failed.
#include "standin.h"

#include <cstdlib>

int wmain(int argc, wchar_t** argv) {
    DWORD len = GetEnvironmentVariableW(L"ZARVI_RUNLINE", nullptr, 0);
    if (len == 0) return 255;
    std::wstring line(len, L'\0');
    line.resize(GetEnvironmentVariableW(L"ZARVI_RUNLINE", line.data(), len));
    int copies = argc > 1 ? _wtoi(argv[1]) : 1;
    if (copies < 1 || copies > 64) copies = 1;

    std::vector<standin::Handle> processes;
    for (int i = 0; i < copies; ++i) {
        std::wstring buf = line;  // CreateProcessW may write into its command line
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessW(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 255;
        CloseHandle(pi.hThread);
        processes.emplace_back(pi.hProcess);
    }
    for (const standin::Handle& p : processes) WaitForSingleObject(p.get(), INFINITE);
    DWORD code = 255;
    GetExitCodeProcess(processes.front().get(), &code);
    return int(code);
}
