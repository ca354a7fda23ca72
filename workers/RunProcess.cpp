#include "workers/RunProcess.h"

#include <memory>
#include <vector>

namespace {

// Starts the command line hidden, holding hold until the process exists, and waits for it or
// for the stop event.
TWorkResult RunAndWait(const std::wstring& commandLine, base::UniqueFile& hold, HANDLE stop) {
  if (stop && ::WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return {TOutcome::Cancelled, 0};
  // CreateProcessW may write into the command line: give it a writable copy of any length.
  std::vector<wchar_t> buf(commandLine.begin(), commandLine.end());
  buf.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  const BOOL created = ::CreateProcessW(nullptr, buf.data(), nullptr, nullptr, FALSE,
                                        NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE, nullptr, nullptr, &si, &pi);
  const DWORD error = created ? 0 : ::GetLastError();
  // The image is mapped once the process exists and cannot be written any more.
  hold.reset();
  if (!created) return {TOutcome::StartFailed, error};
  base::UniqueHandle process(pi.hProcess), thread(pi.hThread);
  const HANDLE waits[2] = {process.get(), stop};
  if (::WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return {TOutcome::Cancelled, 0};
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return {TOutcome::ExitCode, ::GetLastError()};
  return code == 0 ? TWorkResult{TOutcome::Ok, 0} : TWorkResult{TOutcome::ExitCode, code};
}

}  // namespace

TRunProcessWorker::TRunProcessWorker(std::wstring commandLine, base::UniqueFile holdOpen,
                                     std::function<void(TWorkResult)> ended)
    : worker_([commandLine = std::move(commandLine), hold = std::make_shared<base::UniqueFile>(std::move(holdOpen)),
               ended = std::move(ended)](win::TWorkerContext& ctx) {
        const TWorkResult result = RunAndWait(commandLine, *hold, ctx.StopEvent());
        if (ended) ctx.Post([ended, result] { ended(result); });
      }) {}
