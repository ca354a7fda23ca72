/*
 * Builds and reads security descriptors and judges them: IsTrustedSid decides which SIDs count as
 * trusted, OwnedByAdministrators and WritableByOthers apply it to a descriptor's owner and DACL,
 * and ProtectHandle sets the fixed protected descriptor on an open file or folder.
 * FileSystemKeepsOwners probes the system folder once; where owners are not kept, the process's
 * own user counts as trusted and ProtectHandle leaves the owner alone.
 */
#include "common/Security.h"

#include <aclapi.h>
#include <sddl.h>

#include "base/Handles.h"

namespace {

// Parsed once by ProtectHandle, which sets its owner part only where the file system keeps owners.
constexpr wchar_t kProtectedSddl[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

bool SidIs(PSID sid, WELL_KNOWN_SID_TYPE type) { return ::IsWellKnownSid(sid, type) != FALSE; }

bool IsTrustedInstaller(PSID sid) {
  // Parsed once into a static; if parsing fails, no SID ever matches.
  static const TSecurityDescriptor sd =
      SecurityFromSddl(L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
  if (!sd) return false;
  PSID ti = nullptr;
  BOOL defaulted = FALSE;
  return ::GetSecurityDescriptorOwner(sd.get(), &ti, &defaulted) && ti && ::EqualSid(sid, ti);
}

bool IsProcessUser(PSID sid) {
  base::UniqueHandle token;
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  token.reset(raw);
  // A SID is at most 68 bytes, so the TOKEN_USER with its SID fits in 256; a failed query counts
  // as not the user.
  alignas(TOKEN_USER) BYTE buf[256];
  DWORD n = 0;
  if (!::GetTokenInformation(token.get(), TokenUser, buf, sizeof(buf), &n)) return false;
  return ::EqualSid(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, sid) != FALSE;
}

}  // namespace

TSecurityDescriptor SecurityFromSddl(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &raw, nullptr)) return nullptr;
  return TSecurityDescriptor(raw);
}

TSecurityDescriptor SecurityOfHandle(HANDLE h) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        nullptr, nullptr, &raw) != ERROR_SUCCESS)
    return nullptr;
  return TSecurityDescriptor(raw);
}

std::wstring SddlOf(PSECURITY_DESCRIPTOR sd) {
  LPWSTR text = nullptr;
  if (!sd || !::ConvertSecurityDescriptorToStringSecurityDescriptorW(
                 sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr))
    return {};
  // The returned string is copied from text before owned goes out of scope.
  TSecurityDescriptor owned(text);
  return text;
}

bool FileSystemKeepsOwners() {
  static const bool kept = [] {
    wchar_t system[MAX_PATH + 1] = {};
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return true;
    // Backup semantics are needed to open a folder; READ_CONTROL suffices to read its owner and
    // DACL.
    base::UniqueFile h(::CreateFileW(system, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const TSecurityDescriptor sd = h ? SecurityOfHandle(h.get()) : nullptr;
    // Whatever cannot be read counts as kept: the checks stay strict.
    return !sd || OwnedByAdministrators(sd.get(), true);
  }();
  return kept;
}

bool IsTrustedSid(PSID sid, bool ownersKept) {
  if (!sid || !::IsValidSid(sid)) return false;
  if (SidIs(sid, WinBuiltinAdministratorsSid) || SidIs(sid, WinLocalSystemSid) || IsTrustedInstaller(sid)) return true;
  return !ownersKept && IsProcessUser(sid);
}

bool OwnedByAdministrators(PSECURITY_DESCRIPTOR sd, bool ownersKept) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  return sd && ::GetSecurityDescriptorOwner(sd, &owner, &defaulted) && IsTrustedSid(owner, ownersKept);
}

bool WritableByOthers(PSECURITY_DESCRIPTOR sd, bool ownersKept) {
  // An untrusted or unreadable owner counts as writable, as an owner can rewrite the DACL.
  if (!OwnedByAdministrators(sd, ownersKept)) return true;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) return true;
  if (!present || !dacl) return true;  // no DACL: everyone may do everything
  // Generic bits and MAXIMUM_ALLOWED count as writes too, since an entry may hold them unmapped.
  constexpr ACCESS_MASK kWrites = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                  FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL |
                                  MAXIMUM_ALLOWED;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(dacl, i, &raw)) return true;
    const auto* header = static_cast<ACE_HEADER*>(raw);
    // Inherit-only entries grant nothing on this object itself.
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      // Denials only take away; any other kind of allowing entry is not understood here.
      if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE) continue;
      return true;
    }
    const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    // Example: an allowed entry giving Users FILE_APPEND_DATA makes the result true; one giving
    // Users only reads is skipped.
    if (!(ace->Mask & kWrites)) continue;
    // The entry's SID begins at SidStart.
    if (!IsTrustedSid(const_cast<DWORD*>(&ace->SidStart), ownersKept)) return true;
  }
  return false;
}

const wchar_t* ProtectedFolderSddl() { return kProtectedSddl; }

bool ProtectHandle(HANDLE h) {
  static const TSecurityDescriptor sd = SecurityFromSddl(kProtectedSddl);
  if (!sd) return false;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  ::GetSecurityDescriptorOwner(sd.get(), &owner, &defaulted);
  ::GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted);
  // Without kept owners the owner is neither sent nor flagged, so only the DACL changes;
  // PROTECTED_DACL_SECURITY_INFORMATION stops the parent's entries from being inherited.
  const bool ownersKept = FileSystemKeepsOwners();
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION | (ownersKept ? OWNER_SECURITY_INFORMATION : 0);
  return ::SetSecurityInfo(h, SE_FILE_OBJECT, what, ownersKept ? owner : nullptr, nullptr, dacl, nullptr) ==
         ERROR_SUCCESS;
}
