#pragma once
// The run's log: one UTF-8 line per event, with a time stamp, for a support person to read after
// the fact. The program never reads it back and never decides anything on it.
#include <windows.h>

#include <string>

// Starts the log of this run at path: the previous run's file, if any, becomes path + ".old"
// (replacing an older one) and a new file is begun. The file is refused, and nothing is logged,
// when path is a link or has more than one name (an elevated program must not write through a
// link a user planted). Until it is started, and after a refusal, Log does nothing. Any thread.
// With newRun false the file is only appended to (the helper copies a run starts use it).
void StartLog(const std::wstring& path, bool newRun = true);
// The default place: the user's temp folder + "ZarviSetup.log".
std::wstring DefaultLogPath();
// Ends the log (closes the file); Log does nothing afterwards.
void StopLog();
// Appends "YYYY-MM-DD hh:mm:ss.mmm text" and a line break, the text with its line breaks made
// blanks. Any thread; never throws.
void Log(const std::wstring& text);
// printf-style, with the system C library's conversions (64-bit numbers as %I64d): Log(Format(L"...", ...)).
std::wstring Format(const wchar_t* format, ...);
// The decimal digits of v, with a minus sign when it is negative.
std::wstring DecimalText(long long v);
// A URL with its query, fragment and credentials (user:password@) cut off, for the log.
std::wstring UrlForLog(const std::wstring& url);
