// Stand-in of the player's setup package. With "/DIR=<folder>" (quoted or not) it installs,
// without any window, the player, the service program and the uninstaller carried as RCDATA
// resources, the uninstall data file, "AppPath" under HKCU\Software\Zrx and the package's
// uninstall registration under HKLM; without /DIR it uses C:\Program Files (x86)\Zarvi\.
// /VERYSILENT is accepted; there is never a window either way. Appends "setup <parameters>"
// to the record file. Exit code 0 when everything was written, 2 when some step failed,
// 3 when the folder could not be created.
//
// Failing on demand, for the installer's tests: "/EXITCODE=<n>" on the command line, or the
// environment variable ZARVI_STANDIN_EXIT=<n> (which the installer's process passes on), makes
// it install nothing and end with exit code n.
#include "standin.h"

#include "payload.h"

using namespace standin;

namespace {

bool WriteResource(const wchar_t* resName, const std::wstring& target) {
    HRSRC res = FindResourceW(nullptr, resName, MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!res) return false;
    HGLOBAL data = LoadResource(nullptr, res);
    const void* bytes = data ? LockResource(data) : nullptr;
    const DWORD size = SizeofResource(nullptr, res);
    if (!bytes || size == 0) return false;
    Handle file(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    DWORD written = 0;
    return WriteFile(file.get(), bytes, size, &written, nullptr) && written == size;
}

bool SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          DWORD((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool SetDword(HKEY key, const wchar_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

// The install folder from the parameters, absolute and ending with a backslash.
std::wstring InstallFolder(const std::wstring& params) {
    std::wstring dir;
    for (const std::wstring& arg : SplitArgs(params))
        if (StartsWithNoCase(arg, L"/DIR=")) dir = arg.substr(5);
    if (dir.empty()) dir = kDefaultFolder;
    for (wchar_t& c : dir)
        if (c == L'/') c = L'\\';
    DWORD n = GetFullPathNameW(dir.c_str(), 0, nullptr, nullptr);
    if (n > 0) {
        std::wstring full(n, L'\0');
        n = GetFullPathNameW(dir.c_str(), n, full.data(), nullptr);
        if (n > 0 && n < full.size()) {
            full.resize(n);
            dir = full;
        }
    }
    if (dir.back() != L'\\') dir += L'\\';
    return dir;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    const std::wstring params = ParamsOf(GetCommandLineW());
    AppendRecord(L"setup", params);

    wchar_t fail[16] = {};
    const size_t switchAt = params.find(L"/EXITCODE=");
    if (switchAt != std::wstring::npos) return _wtoi(params.c_str() + switchAt + 10);
    if (GetEnvironmentVariableW(L"ZARVI_STANDIN_EXIT", fail, 16) && fail[0]) return _wtoi(fail);

    const std::wstring dir = InstallFolder(params);
    if (!CreateFolders(dir)) return 3;
    bool ok = true;

    ok &= WriteResource(MAKEINTRESOURCEW(IDR_STANDIN_PLAYER), dir + kPlayerExe);
    ok &= WriteResource(MAKEINTRESOURCEW(IDR_STANDIN_SERVE), dir + kServeExe);
    ok &= WriteResource(MAKEINTRESOURCEW(IDR_STANDIN_UNINSTALLER), dir + kUninstallerExe);

    std::vector<DataEntry> entries = {
        {L"folder", {dir}},
        {L"file", {kPlayerExe}},
        {L"file", {kServeExe}},
        {L"uninstaller", {kUninstallerExe}},
        {L"regvalue", {L"HKCU", kAppPathKey, kAppPathValue}},
    };

    // HKCU\Software\Zrx is removed again by the uninstaller only if this install created it
    // (or an earlier install into this folder did).
    std::vector<DataEntry> previous;
    bool zrxCreatedBefore = false;
    if (ReadDataFile(dir + kUninstallerDat, previous))
        for (const DataEntry& e : previous)
            if (e.kind == L"regkeyifempty" && e.fields.size() == 2 && e.fields[1] == kAppPathKey)
                zrxCreatedBefore = true;

    {
        RegKey key;
        DWORD disposition = 0;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kAppPathKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                            &disposition) == ERROR_SUCCESS) {
            ok &= SetString(key.get(), kAppPathValue, dir);
            if (disposition == REG_CREATED_NEW_KEY || zrxCreatedBefore)
                entries.push_back({L"regkeyifempty", {L"HKCU", kAppPathKey}});
        } else {
            ok = false;
        }
    }
    {
        RegKey key;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                            nullptr) == ERROR_SUCCESS) {
            const std::wstring uninstaller = dir + kUninstallerExe;
            std::wstring bare = dir;
            if (bare.size() > 3) bare.pop_back();
            ok &= SetString(key.get(), L"UninstallString", L"\"" + uninstaller + L"\"");
            ok &= SetString(key.get(), L"QuietUninstallString", L"\"" + uninstaller + L"\" /SILENT");
            ok &= SetString(key.get(), L"DisplayName", L"ZarviPlayer (stand-in)");
            ok &= SetString(key.get(), L"DisplayIcon", dir + kPlayerExe);
            ok &= SetString(key.get(), L"DisplayVersion", L"1.0.0");
            ok &= SetString(key.get(), L"Publisher", L"Zarvi");
            ok &= SetString(key.get(), L"InstallLocation", dir);
            ok &= SetString(key.get(), L"Inno Setup: App Path", bare);
            ok &= SetDword(key.get(), L"NoModify", 1);
            ok &= SetDword(key.get(), L"NoRepair", 1);
            entries.push_back({L"regkey", {L"HKLM", kUninstallKey}});
        } else {
            ok = false;
        }
    }
    entries.push_back({L"dir", {L"."}});
    ok &= WriteDataFile(dir + kUninstallerDat, entries);

    if (DWORD ms = EnvMs(L"ZARVI_STANDIN_SETUP_DELAY_MS")) Sleep(ms);
    return ok ? 0 : 2;
}
