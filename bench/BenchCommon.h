#pragma once
// Small helpers shared by the benchmark programs: a clock, message pumping and the output format.
//
// Every benchmark program prints its samples as lines "<key> <value>" on stdout, one sample a
// line, the same key repeated for repeated samples; bench/run gathers them and forms medians
// and ratios. Lines starting with "#" are notes.
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

namespace bench {

// Seconds on the performance counter.
double Now();

// Handles the thread's messages (sent and posted) until done() holds or timeoutMs pass; waits
// without spinning. Returns done().
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);
inline void PumpFor(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

void Sample(const char* key, double value);
void Note(const char* fmt, ...);

// Process times (kernel + user) of a process in seconds.
double CpuSeconds(HANDLE process);

std::string Narrow(const std::wstring& s);
std::wstring Widen(const char* s);

}  // namespace bench
