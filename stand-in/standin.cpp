#include "standin.h"

#include <shlobj.h>

namespace standin {

std::string ToUtf8(std::wstring_view s) {
    if (s.empty()) return {};
    // The first call, with no buffer, returns the byte count. An explicit length is passed rather
    // than -1, so no terminating null is counted, and a failed conversion gives an empty string.
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring FromUtf8(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
    return out;
}

static bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring ParamsOf(const wchar_t* commandLine) {
    if (!commandLine) return {};
    const wchar_t* p = commandLine;
    // A quoted path ends at the next quote, or at the end when that quote is missing. An unquoted
    // path ends at the first blank. Example: "\"C:\\a b\\s.exe\"  /X" gives "/X".
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"') ++p;
        if (*p == L'"') ++p;
    } else {
        while (*p && !IsBlank(*p)) ++p;
    }
    while (IsBlank(*p)) ++p;
    return p;
}

std::vector<std::wstring> SplitArgs(std::wstring_view params) {
    std::vector<std::wstring> args;
    size_t i = 0;
    // Example: /DIR="C:\a b" /S gives "/DIR=C:\a b" and "/S"; an argument written as "" gives an
    // empty string.
    while (i < params.size()) {
        while (i < params.size() && IsBlank(params[i])) ++i;
        if (i >= params.size()) break;
        std::wstring arg;
        bool quoted = false;
        for (; i < params.size(); ++i) {
            wchar_t c = params[i];
            if (c == L'"') {
                quoted = !quoted;
            } else if (!quoted && IsBlank(c)) {
                break;
            } else {
                arg += c;
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

bool StartsWithNoCase(std::wstring_view s, std::wstring_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        wchar_t a = s[i], b = prefix[i];
        // Only ASCII letters are folded; every other character must match exactly.
        if (a >= L'a' && a <= L'z') a = wchar_t(a - 32);
        if (b >= L'a' && b <= L'z') b = wchar_t(b - 32);
        if (a != b) return false;
    }
    return true;
}

std::wstring ModulePath() {
    std::wstring buf(512, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) return {};
        // A truncated path returns the buffer size, so n equal to the size doubles the buffer
        // (512, 1024, …) and tries again.
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

static std::wstring EnvVar(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring v(n, L'\0');
    n = GetEnvironmentVariableW(name, v.data(), n);
    // The second call returns the length without the null, which the first call counted, so the
    // resize drops it.
    v.resize(n);
    return v;
}

DWORD EnvMs(const wchar_t* name) {
    std::wstring v = EnvVar(name);
    DWORD ms = 0;
    for (wchar_t c : v) {
        // Any non-digit makes the whole value 0, and so does an empty value. The value is capped
        // at 3600000 as soon as it passes it, which also keeps the multiplication from
        // overflowing.
        if (c < L'0' || c > L'9') return 0;
        ms = ms * 10 + DWORD(c - L'0');
        if (ms > 3600000) return 3600000;
    }
    return ms;
}

std::wstring RecordPath() {
    std::wstring path = EnvVar(L"ZARVI_STANDIN_RECORD");
    if (!path.empty()) return path;
    wchar_t folder[MAX_PATH + 1] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)))
        path = folder;
    else
        path = EnvVar(L"LOCALAPPDATA");
    // When both lookups fail, the path is the bare file name, taken relative to the current
    // folder.
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    return path + L"zarvi-standin-record.txt";
}

bool AppendRecord(std::wstring_view word, std::wstring_view text) {
    std::wstring line(word);
    line += L' ';
    // Example: the word "serve" with the text "/A\r\n/B" gives "serve /A  /B\n".
    for (wchar_t c : text) line += (c == L'\r' || c == L'\n') ? L' ' : c;
    line += L"\n";
    const std::string bytes = ToUtf8(line);
    const std::wstring path = RecordPath();

    // Every writer locks one byte far past any real end of file: a lock that serialises the
    // writers without ever covering data that readers want.
    OVERLAPPED lockAt = {};
    // 0x40000000 in the high half puts the locked byte at offset 2^62.
    lockAt.OffsetHigh = 0x40000000;
    // The deadline is compared by signed difference, so a wrap of GetTickCount still ends the
    // wait. Both loops share the 10 s limit.
    const DWORD deadline = GetTickCount() + 10000;
    for (;;) {
        Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.valid()) {
            // With LOCKFILE_FAIL_IMMEDIATELY a held lock returns at once, and the loop polls every
            // 2 ms. The seek to the end comes after the lock is taken, so it lands past the line
            // the previous holder wrote.
            while (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &lockAt)) {
                if (int(GetTickCount() - deadline) > 0) return false;
                Sleep(2);
            }
            LARGE_INTEGER zero = {};
            DWORD written = 0;
            bool ok = SetFilePointerEx(file.get(), zero, nullptr, FILE_END) &&
                      WriteFile(file.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                      written == bytes.size();
            UnlockFileEx(file.get(), 0, 1, 0, &lockAt);
            return ok;
        }
        DWORD err = GetLastError();
        // Only sharing, access and lock errors are treated as passing; any other error gives up at
        // once.
        if (err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED && err != ERROR_LOCK_VIOLATION) return false;
        if (int(GetTickCount() - deadline) > 0) return false;
        Sleep(5);
    }
}

bool CreateFolders(const std::wstring& folder) {
    std::wstring f = folder;
    while (f.size() > 3 && (f.back() == L'\\' || f.back() == L'/')) f.pop_back();
    // Create every prefix that ends before a separator, then the folder itself; the ones that
    // exist already (the drive root among them) fail harmlessly.
    for (size_t i = 1; i <= f.size(); ++i) {
        // Example: for "C:\a\b" the prefixes are "C:" (skipped for its colon), "C:\a", then
        // "C:\a\b".
        if (i < f.size() && f[i] != L'\\' && f[i] != L'/') continue;
        std::wstring part = f.substr(0, i);
        if (part.back() != L':') CreateDirectoryW(part.c_str(), nullptr);
    }
    // Success is judged by the folder existing at the end, not by the results of CreateDirectoryW.
    DWORD attr = GetFileAttributesW(f.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool WriteDataFile(const std::wstring& path, const std::vector<DataEntry>& entries) {
    std::string text(kDataHeader);
    text += '\n';
    for (const DataEntry& e : entries) {
        text += ToUtf8(e.kind);
        for (const std::wstring& f : e.fields) {
            text += '\t';
            // Fields are written unescaped, so a tab or newline inside a field splits it when the
            // file is read back.
            text += ToUtf8(f);
        }
        text += '\n';
    }
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    DWORD written = 0;
    return WriteFile(file.get(), text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
}

bool ReadDataFile(const std::wstring& path, std::vector<DataEntry>& entries) {
    entries.clear();
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    LARGE_INTEGER size = {};
    // Files larger than 1 MiB (1 << 20) are refused.
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > 1 << 20) return false;
    std::string text(size_t(size.QuadPart), '\0');
    DWORD got = 0;
    if (!text.empty() && (!ReadFile(file.get(), text.data(), DWORD(text.size()), &got, nullptr) || got != text.size()))
        return false;

    bool first = true;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        // For a last line without a newline, pos becomes size + 1, which ends the loop.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            if (line != kDataHeader) return false;
            first = false;
            continue;
        }
        if (line.empty()) continue;
        DataEntry e;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            std::wstring field =
                FromUtf8(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
            // Only the first field of a line becomes the kind, even when it is empty; every later
            // field goes to fields.
            if (e.kind.empty() && start == 0)
                e.kind = std::move(field);
            else
                e.fields.push_back(std::move(field));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        entries.push_back(std::move(e));
    }
    // An empty file never reaches the header check, so it reads as false.
    return !first;
}

}  // namespace standin
