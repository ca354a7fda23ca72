// Stand-in of the package's uninstaller (installed as unins000.exe). It reads the data file
// named after its own file (unins000.exe -> unins000.dat, uninstall.exe -> uninstall.dat) in
// its own folder and removes what that file lists, nothing else: files (those that cannot be
// deleted, such as a running program, are skipped), registry values and keys, itself and its
// data file when the list names the uninstaller, and then the folder when it is empty.
// Never shows a window; /VERYSILENT is accepted and changes nothing. Appends
// "uninstall <parameters>" to the record file. Exit code 0, or 1 without a usable data file.
#include "standin.h"

#include <algorithm>

using namespace standin;

namespace {

// A path inside the uninstaller's folder: not empty, not absolute, no ".." part.
bool IsInsideName(const std::wstring& name) {
    if (name.empty() || name[0] == L'\\' || name[0] == L'/' || name.find(L':') != std::wstring::npos) return false;
    size_t start = 0;
    for (;;) {
        size_t end = name.find_first_of(L"\\/", start);
        std::wstring part = name.substr(start, end == std::wstring::npos ? end : end - start);
        if (part == L"..") return false;
        if (end == std::wstring::npos) return true;
        start = end + 1;
    }
}

HKEY RootOf(const std::wstring& name) {
    if (name == L"HKCU") return HKEY_CURRENT_USER;
    if (name == L"HKLM") return HKEY_LOCAL_MACHINE;
    return nullptr;
}

// Registry entries must name a real subkey: an empty key would mean the whole root.
bool IsUsableKey(const std::wstring& key) {
    return !key.empty() && key[0] != L'\\' && key.find_first_not_of(L" \\") != std::wstring::npos;
}

void DeleteListedFile(const std::wstring& path) {
    DWORD attr = GetFileAttributesW(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY)) return;
    if (attr & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attr & ~FILE_ATTRIBUTE_READONLY);
    DeleteFileW(path.c_str());
}

// A running program cannot delete its own file on Windows, but it can move it: out of the
// install folder into the temp folder, to be deleted at the next start of the system.
void RemoveRunningSelf(const std::wstring& self) {
    if (DeleteFileW(self.c_str())) return;
    wchar_t temp[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH, temp);
    if (n > 0 && n <= MAX_PATH) {
        std::wstring parked = std::wstring(temp) + L"zarvi-unins-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount()) + L".tmp";
        if (MoveFileExW(self.c_str(), parked.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            MoveFileExW(parked.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
            return;
        }
    }
    MoveFileExW(self.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    AppendRecord(L"uninstall", ParamsOf(GetCommandLineW()));

    const std::wstring self = ModulePath();
    const size_t slash = self.find_last_of(L'\\');
    if (slash == std::wstring::npos) return 1;
    const std::wstring folder = self.substr(0, slash + 1);
    const std::wstring name = self.substr(slash + 1);
    const size_t dot = name.find_last_of(L'.');
    const std::wstring dataFile = folder + (dot == std::wstring::npos ? name : name.substr(0, dot)) + L".dat";

    std::vector<DataEntry> entries;
    if (!ReadDataFile(dataFile, entries)) return 1;

    bool removeSelf = false;
    std::vector<std::wstring> dirs;
    for (const DataEntry& e : entries) {
        const auto& f = e.fields;
        if (e.kind == L"file" && f.size() == 1 && IsInsideName(f[0])) {
            DeleteListedFile(folder + f[0]);
        } else if (e.kind == L"uninstaller") {
            removeSelf = true;
        } else if (e.kind == L"dir" && f.size() == 1 && (f[0] == L"." || IsInsideName(f[0]))) {
            dirs.push_back(f[0] == L"." ? folder : folder + f[0]);
        } else if (e.kind == L"regvalue" && f.size() == 3 && RootOf(f[0]) && IsUsableKey(f[1])) {
            RegKey key;
            if (RegOpenKeyExW(RootOf(f[0]), f[1].c_str(), 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
                RegDeleteValueW(key.get(), f[2].c_str());
        } else if (e.kind == L"regkeyifempty" && f.size() == 2 && RootOf(f[0]) && IsUsableKey(f[1])) {
            DWORD subkeys = 1, values = 1;
            {
                RegKey key;
                if (RegOpenKeyExW(RootOf(f[0]), f[1].c_str(), 0, KEY_QUERY_VALUE, key.put()) == ERROR_SUCCESS)
                    RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                     nullptr, nullptr, nullptr);
            }
            if (subkeys == 0 && values == 0) RegDeleteKeyW(RootOf(f[0]), f[1].c_str());
        } else if (e.kind == L"regkey" && f.size() == 2 && RootOf(f[0]) && IsUsableKey(f[1])) {
            RegDeleteTreeW(RootOf(f[0]), f[1].c_str());
            RegDeleteKeyW(RootOf(f[0]), f[1].c_str());
        }
    }

    if (removeSelf) {
        DeleteListedFile(dataFile);
        RemoveRunningSelf(self);
    }
    // Deepest first, so a listed subfolder goes before the folder that holds it.
    std::stable_sort(dirs.begin(), dirs.end(),
                     [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
    for (const std::wstring& d : dirs) RemoveDirectoryW(d.c_str());

    if (DWORD ms = EnvMs(L"ZARVI_STANDIN_UNINSTALL_DELAY_MS")) Sleep(ms);
    return 0;
}
