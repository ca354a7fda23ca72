#pragma once
// Values of the registry: strings, numbers and string lists, and whole keys. The root key is a
// parameter, so that tests can point every caller at a scratch key.
#include <windows.h>

#include <string>
#include <vector>

// Reads a string value; empty when the key or value is missing. root is a parameter so tests
// can point it at a scratch key.
std::wstring RegReadString(HKEY root, const std::wstring& key, const std::wstring& value);
// Writes a string value, creating the key when missing. Returns false on failure.
bool RegWriteString(HKEY root, const std::wstring& key, const std::wstring& value, const std::wstring& data);
// A REG_DWORD value; fallback when the key or value is missing or of another type.
DWORD RegReadDword(HKEY root, const std::wstring& key, const std::wstring& value, DWORD fallback);
bool RegWriteDword(HKEY root, const std::wstring& key, const std::wstring& value, DWORD data);
// A REG_MULTI_SZ value as its strings; empty when missing.
std::vector<std::wstring> RegReadStrings(HKEY root, const std::wstring& key, const std::wstring& value);
bool RegWriteStrings(HKEY root, const std::wstring& key, const std::wstring& value,
                     const std::vector<std::wstring>& data);
// Deletes the key with its subkeys and values; true when it is gone (also when it never was).
bool RegDeleteKeyTree(HKEY root, const std::wstring& key);
