#pragma once
// String values of the registry. The root key is a parameter, so that tests can point every
// caller at a scratch key.
#include <windows.h>

#include <string>

// Reads a string value; empty when the key or value is missing. root is a parameter so tests
// can point it at a scratch key.
std::wstring RegReadString(HKEY root, const std::wstring& key, const std::wstring& value);
// Writes a string value, creating the key when missing. Returns false on failure.
bool RegWriteString(HKEY root, const std::wstring& key, const std::wstring& value, const std::wstring& data);
