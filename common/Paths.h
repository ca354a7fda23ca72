#pragma once
// Paths and texts: this program's own path, the parts of a path, and the tests for files and
// folders. None of them throws.
#include <windows.h>

#include <string>

// Full path of the running executable.
std::wstring ProgramPath();
// Folder of the running executable, with a trailing backslash.
std::wstring ProgramDir();
// File name part of a path ("C:\a\b.exe" -> "b.exe").
std::wstring ExtractFileName(const std::wstring& path);
// Folder part of a path with its trailing backslash ("C:\a\b.exe" -> "C:\a\").
std::wstring ExtractFilePath(const std::wstring& path);
// Appends a backslash unless the text already ends with one (an empty text becomes "\").
std::wstring IncludeTrailingBackslash(const std::wstring& path);
std::wstring ExcludeTrailingBackslash(const std::wstring& path);
// Removes leading and trailing blanks and control characters.
std::wstring Trim(const std::wstring& s);
// Replaces every occurrence of `from` by `to`.
std::wstring ReplaceAll(std::wstring s, const std::wstring& from, const std::wstring& to);

bool FileExists(const std::wstring& path);
bool DirectoryExists(const std::wstring& path);
