// Shared pieces of the stand-in player package: command-line splitting, UTF-8 conversion,
// the record file that every stand-in program appends to, and the uninstall data file.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace standin {

// Owns a kernel handle; INVALID_HANDLE_VALUE and null both mean "none".
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.h_;
            o.h_ = nullptr;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
    void reset() {
        if (valid()) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

// Owns an open registry key.
class RegKey {
public:
    RegKey() = default;
    RegKey(RegKey&& o) noexcept : k_(o.k_) { o.k_ = nullptr; }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey() {
        if (k_) RegCloseKey(k_);
    }
    HKEY get() const { return k_; }
    HKEY* put() {
        if (k_) RegCloseKey(k_);
        k_ = nullptr;
        return &k_;
    }

private:
    HKEY k_ = nullptr;
};

std::string ToUtf8(std::wstring_view s);
std::wstring FromUtf8(std::string_view s);

// The parameters of a raw command line: everything after the program's own path (quoted or
// not, as CreateProcess reads it) and the blanks that follow it, unchanged.
std::wstring ParamsOf(const wchar_t* commandLine);

// Splits parameters the way Inno Setup (Delphi's ParamStr) does: blanks separate arguments,
// a double quote toggles quoting and is dropped, backslashes are plain characters. So
// /DIR="C:\a b\" yields /DIR=C:\a b\ .
std::vector<std::wstring> SplitArgs(std::wstring_view params);

// Case-insensitive ASCII prefix test, as Inno Setup compares its switches.
bool StartsWithNoCase(std::wstring_view s, std::wstring_view prefix);

// Full path of the running executable.
std::wstring ModulePath();

// Milliseconds from an environment variable, 0 when unset or not a number.
DWORD EnvMs(const wchar_t* name);

// Where the record lines go: %ZARVI_STANDIN_RECORD% when set, otherwise
// %LOCALAPPDATA%\zarvi-standin-record.txt.
std::wstring RecordPath();

// Appends "<word> <text>" and "\n" (UTF-8) to the record file with one write, holding an
// exclusive lock so that lines of processes started at the same moment never interleave.
// Carriage returns and line feeds inside text become blanks, so one call is one line.
// Retries for a few seconds while another process holds the file; false when it gave up.
bool AppendRecord(std::wstring_view word, std::wstring_view text);

// Creates a folder and its missing parents; true when it exists afterwards.
bool CreateFolders(const std::wstring& folder);

// Uninstall data file: a UTF-8 text, first line kDataHeader, then one entry per line with
// tab-separated fields. Paths of files and folders are relative to the data file's folder
// (the uninstaller refuses absolute paths and "..").
//   folder       <install folder, informative>
//   file         <name>                  delete the file
//   uninstaller  <name>                  remove the running uninstaller and its data file,
//                                        whatever their names are now
//   regvalue     <HKCU|HKLM> <key> <value>   delete the value
//   regkeyifempty <HKCU|HKLM> <key>      delete the key when it holds no value and no subkey
//   regkey       <HKCU|HKLM> <key>       delete the key with everything in it
//   dir          <name, "." = the folder itself>   remove the folder when it is empty
inline constexpr std::string_view kDataHeader = "ZarviStandinUninstall 1";

struct DataEntry {
    std::wstring kind;
    std::vector<std::wstring> fields;
};

bool WriteDataFile(const std::wstring& path, const std::vector<DataEntry>& entries);
// False when the file is missing or its first line is not kDataHeader.
bool ReadDataFile(const std::wstring& path, std::vector<DataEntry>& entries);

// The fixed names and keys of the player package.
inline constexpr wchar_t kPlayerExe[] = L"ZarviPlayer.exe";
inline constexpr wchar_t kServeExe[] = L"ZarviServe.exe";
inline constexpr wchar_t kUninstallerExe[] = L"unins000.exe";
inline constexpr wchar_t kUninstallerDat[] = L"unins000.dat";
inline constexpr wchar_t kAppPathKey[] = L"Software\\Zrx";
inline constexpr wchar_t kAppPathValue[] = L"AppPath";
inline constexpr wchar_t kUninstallKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    L"{6E0B5A3C-1F47-4D29-A8B2-73C9E5D0F41B}_is1";
inline constexpr wchar_t kDefaultFolder[] = L"C:\\Program Files (x86)\\Zarvi\\";

}  // namespace standin
