#include "workers/Outcome.h"

std::wstring Describe(const TWorkResult& r) {
  const std::wstring d = std::to_wstring(r.detail);
  switch (r.outcome) {
    case TOutcome::Ok:
      return r.detail ? L"ok (" + d + L")" : L"ok";
    case TOutcome::Network:
      return L"network error " + d;
    case TOutcome::HttpStatus:
      return L"http status " + d;
    case TOutcome::ShortBody:
      return L"short body after " + d + L" bytes";
    case TOutcome::Disk:
      return L"disk error " + d;
    case TOutcome::Cancelled:
      return L"cancelled";
    case TOutcome::RefusedSignature:
      return L"refused signature";
    case TOutcome::ExitCode:
      return L"exit code " + d;
    case TOutcome::StartFailed:
      return L"start failed, error " + d;
  }
  return L"unknown";
}
