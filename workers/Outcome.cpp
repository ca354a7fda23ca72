/*
 * Turns how a background job ended, with its detail, into the short text the log prints, naming a
 * few common WinHTTP network errors.
 */
#include "workers/Outcome.h"

#include "common/Log.h"

std::wstring Describe(const TWorkResult& r) {
  // The detail is turned into text once, up front, even for outcomes that print none, such as
  // Cancelled.
  const std::wstring d = DecimalText(r.detail);
  switch (r.outcome) {
    case TOutcome::Ok:
      // A non-zero detail on Ok still shows, in brackets: detail 5 gives "ok (5)".
      return r.detail ? L"ok (" + d + L")" : L"ok";
    case TOutcome::Network:
      switch (r.detail) {
        case 12002:  // ERROR_WINHTTP_TIMEOUT
          return L"network error " + d + L" (timed out)";
        case 12029:  // ERROR_WINHTTP_CANNOT_CONNECT
          return L"network error " + d + L" (cannot connect)";
        case 12157:  // ERROR_WINHTTP_SECURE_CHANNEL_ERROR
        case 12175:  // ERROR_WINHTTP_SECURE_FAILURE
          return L"network error " + d + L" (secure connection refused)";
        default:
          return L"network error " + d;
      }
    case TOutcome::HttpStatus:
      return L"http status " + d;
    case TOutcome::ShortBody:
      return L"short body after " + d + L" bytes";
    case TOutcome::Disk:
      return L"disk error " + d;
    case TOutcome::TooLarge:
      return L"too large: " + d + L" MiB";
    case TOutcome::Cancelled:
      return L"cancelled";
    case TOutcome::RefusedSignature:
      return L"refused signature";
    case TOutcome::RefusedVersion:
      return L"refused version";
    case TOutcome::ExitCode:
      return L"exit code " + d;
    case TOutcome::StartFailed:
      return L"start failed, error " + d;
  }
  // Reached only when the outcome holds a value outside the enum's named ones, since every case
  // above returns.
  return L"unknown";
}
