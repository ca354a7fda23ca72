// crypt32 is delay-loaded: call its functions through their stubs, not through __imp_ pointers,
// whose stub the linker's section collection may drop (the call then lands on address 0).
#define WINIMPM

#include "workers/Verify.h"

#include <softpub.h>
#include <wincrypt.h>
#include <windows.h>
#include <wintrust.h>

#include <cctype>
#include <cstring>

#include "common/Log.h"

namespace {

// Lower-case form of a 64-digit hex text; empty when it is anything else.
std::string NormalisePin(const std::string& pin) {
  if (pin.size() != 64) return {};
  std::string out;
  for (char c : pin) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string Hex(const BYTE* data, DWORD size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (DWORD i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// One WinVerifyTrust state: verified on construction, closed on destruction.
class TrustCheck {
 public:
  TrustCheck(const std::wstring& path, HANDLE file) {
    fileInfo_.cbStruct = sizeof(fileInfo_);
    fileInfo_.pcwszFilePath = path.c_str();
    fileInfo_.hFile = file;
    data_.cbStruct = sizeof(data_);
    data_.dwUIChoice = WTD_UI_NONE;
    data_.fdwRevocationChecks = WTD_REVOKE_NONE;
    data_.dwUnionChoice = WTD_CHOICE_FILE;
    data_.pFile = &fileInfo_;
    data_.dwStateAction = WTD_STATEACTION_VERIFY;
    data_.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
    result_ = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }
  TrustCheck(const TrustCheck&) = delete;
  TrustCheck& operator=(const TrustCheck&) = delete;
  ~TrustCheck() {
    data_.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }

  bool Passed() const { return result_ == ERROR_SUCCESS; }

  // The certificate of the first signer, owned by the state; null when there is none.
  PCCERT_CONTEXT SignerCert() const {
    CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data_.hWVTStateData);
    if (!provider) return nullptr;
    CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer) return nullptr;
    CRYPT_PROVIDER_CERT* cert = ::WTHelperGetProvCertFromChain(signer, 0);
    return cert ? cert->pCert : nullptr;
  }

 private:
  GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_FILE_INFO fileInfo_{};
  WINTRUST_DATA data_{};
  LONG result_ = -1;
};

}  // namespace

base::UniqueFile OpenVerifiedPackage(const std::wstring& path, const std::string& pinnedSha256Hex) {
  try {
    const std::string pin = NormalisePin(pinnedSha256Hex);
    if (pin.empty()) return {};
    // Share read only: the bytes checked here are the bytes that run, as long as this is held.
    base::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {};
    {
      TrustCheck trust(path, file.get());
      if (!trust.Passed()) return {};
      PCCERT_CONTEXT cert = trust.SignerCert();
      if (!cert || !cert->pbCertEncoded) return {};
      BYTE hash[32] = {};
      DWORD size = sizeof(hash);
      if (!::CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr, cert->pbCertEncoded, cert->cbCertEncoded, hash,
                                   &size) ||
          size != sizeof(hash))
        return {};
      if (Hex(hash, size) != pin) return {};
    }
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(file.get(), zero, nullptr, FILE_BEGIN)) return {};
    return file;
  } catch (...) {
    return {};
  }
}

bool PackageVersion(const std::wstring& path, uint64_t& version) {
  // As data only: nothing of the file runs, and no DLL beyond kernel32 is needed to read it.
  HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return false;
  bool found = false;
  if (HRSRC info = ::FindResourceW(module, MAKEINTRESOURCEW(1), RT_VERSION)) {
    const DWORD size = ::SizeofResource(module, info);
    HGLOBAL loaded = ::LoadResource(module, info);
    const BYTE* data = loaded ? static_cast<const BYTE*>(::LockResource(loaded)) : nullptr;
    // VS_VERSIONINFO: three WORDs, the key "VS_VERSION_INFO" with its terminator, padding to a
    // DWORD, then the fixed part.
    constexpr DWORD kFixedAt = 40;
    VS_FIXEDFILEINFO fixed{};
    if (data && size >= kFixedAt + sizeof(fixed) &&
        std::memcmp(data + 6, L"VS_VERSION_INFO", sizeof(L"VS_VERSION_INFO")) == 0) {
      std::memcpy(&fixed, data + kFixedAt, sizeof(fixed));
      if (fixed.dwSignature == VS_FFI_SIGNATURE) {
        version = (static_cast<uint64_t>(fixed.dwFileVersionMS) << 32) | fixed.dwFileVersionLS;
        found = true;
      }
    }
  }
  ::FreeLibrary(module);
  return found;
}

std::wstring VersionText(uint64_t version) {
  return Format(L"%u.%u.%u.%u", static_cast<unsigned>(version >> 48), static_cast<unsigned>(version >> 32 & 0xFFFF),
                static_cast<unsigned>(version >> 16 & 0xFFFF), static_cast<unsigned>(version & 0xFFFF));
}

bool ParseVersion(const std::wstring& text, uint64_t& version) {
  uint64_t out = 0;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (at >= text.size() || text[at++] != L'.')) return false;
    uint32_t n = 0;
    const size_t start = at;
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9' && at - start < 5) n = n * 10 + (text[at++] - L'0');
    if (at == start || n > 0xFFFF) return false;
    out = out << 16 | n;
  }
  if (at != text.size()) return false;
  version = out;
  return true;
}
