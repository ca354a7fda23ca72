#include "workers/RunProcess.h"

#include <memory>
#include <vector>

#include "common/Processes.h"

namespace {

// Starts the command line hidden, holding hold until the process exists, and waits for it or
// for the stop event.
TWorkResult RunAndWait(const std::wstring& commandLine, base::UniqueFile& hold, HANDLE stop) {
  if (stop && ::WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return {TOutcome::Cancelled, 0};
  const TStartedProcess started = StartProcess(commandLine, SW_HIDE, NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE);
  // The image is mapped once the process exists and cannot be written any more.
  hold.reset();
  if (!started) return {TOutcome::StartFailed, started.error};
  const HANDLE process = started.process.get();
  const HANDLE waits[2] = {process, stop};
  const DWORD waited = ::WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, INFINITE);
  if (waited == WAIT_OBJECT_0 + 1) return {TOutcome::Cancelled, 0};
  // A wait that failed is no success either.
  if (waited != WAIT_OBJECT_0) return {TOutcome::ExitCode, ::GetLastError()};
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return {TOutcome::ExitCode, ::GetLastError()};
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
