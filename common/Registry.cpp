/*
 * Reads and writes typed registry values, opening or creating the key for each call; reads give an
 * empty result or the caller's fallback on any failure or type mismatch, and writes give false.
 */
#include "common/Registry.h"

#include "base/Handles.h"

std::wstring RegReadString(HKEY root, const std::wstring& key, const std::wstring& value) {
  base::UniqueKey k;
  if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, k.put()) != ERROR_SUCCESS) return {};
  DWORD type = 0, size = 0;
  if (::RegQueryValueExW(k.get(), value.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
  // One character beyond the reported bytes, since stored data need not end in a terminator: "abc"
  // stored with its terminator is 8 bytes, a 5-character buffer, cut back to 3 by wcsnlen.
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  // A value that grew since the first query fails here with ERROR_MORE_DATA and gives an empty
  // text.
  if (::RegQueryValueExW(k.get(), value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
      ERROR_SUCCESS)
    return {};
  data.resize(wcsnlen(data.c_str(), data.size()));
  return data;
}

bool RegWriteString(HKEY root, const std::wstring& key, const std::wstring& value, const std::wstring& data) {
  base::UniqueKey k;
  if (::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(), nullptr) != ERROR_SUCCESS)
    return false;
  return ::RegSetValueExW(k.get(), value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

namespace {
base::UniqueKey CreateKey(HKEY root, const std::wstring& key) {
  base::UniqueKey k;
  if (::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(), nullptr) != ERROR_SUCCESS)
    k.reset();
  return k;
}
}  // namespace

DWORD RegReadDword(HKEY root, const std::wstring& key, const std::wstring& value, DWORD fallback) {
  DWORD data = 0, size = sizeof(data), type = 0;
  base::UniqueKey k;
  if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, k.put()) != ERROR_SUCCESS) return fallback;
  // size is fixed at four bytes, so a longer value fails, and the type must be REG_DWORD; either
  // case gives fallback.
  if (::RegQueryValueExW(k.get(), value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD)
    return fallback;
  return data;
}

bool RegWriteDword(HKEY root, const std::wstring& key, const std::wstring& value, DWORD data) {
  base::UniqueKey k = CreateKey(root, key);
  return k && ::RegSetValueExW(k.get(), value.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                               sizeof(data)) == ERROR_SUCCESS;
}

std::vector<std::wstring> RegReadStrings(HKEY root, const std::wstring& key, const std::wstring& value) {
  std::vector<std::wstring> out;
  base::UniqueKey k;
  if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, k.put()) != ERROR_SUCCESS) return out;
  DWORD type = 0, size = 0;
  if (::RegQueryValueExW(k.get(), value.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_MULTI_SZ)
    return out;
  // Two spare characters make the block end in a double null even when it was stored without one,
  // so the find below always succeeds.
  std::wstring data(size / sizeof(wchar_t) + 2, L'\0');
  size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  if (::RegQueryValueExW(k.get(), value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
      ERROR_SUCCESS)
    return out;
  // Reading stops at the first empty string, which the format takes as the end of the list.
  for (size_t p = 0; p < data.size() && data[p];) {
    const size_t end = data.find(L'\0', p);
    out.push_back(data.substr(p, end - p));
    p = end + 1;
  }
  return out;
}

bool RegWriteStrings(HKEY root, const std::wstring& key, const std::wstring& value,
                     const std::vector<std::wstring>& data) {
  std::wstring block;
  for (const auto& s : data)
    if (!s.empty()) block += s + L'\0';
  block += L'\0';
  base::UniqueKey k = CreateKey(root, key);
  return k && ::RegSetValueExW(k.get(), value.c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(block.data()),
                               static_cast<DWORD>(block.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool RegDeleteKeyTree(HKEY root, const std::wstring& key) {
  const LSTATUS r = ::RegDeleteTreeW(root, key.c_str());
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return false;
  ::RegDeleteKeyW(root, key.c_str());
  base::UniqueKey k;
  return ::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, k.put()) != ERROR_SUCCESS;
}
