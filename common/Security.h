#pragma once
// Who may write a file or folder: the owner and DACL read from its security descriptor, and the
// descriptor the program gives the folders it makes. None of them throws.
#include <windows.h>

#include <memory>
#include <string>

// Whether the file system records owners. Windows does; Wine reports every file as owned by the
// prefix's user (read from the system folder, which on Windows belongs to TrustedInstaller).
bool FileSystemKeepsOwners();

// True for Administrators, SYSTEM and TrustedInstaller; where the file system keeps no owners,
// also for the user this process runs as, whom such a system reports as the owner of everything.
bool IsTrustedSid(PSID sid, bool ownersKept);

// True when the descriptor's owner is trusted (see IsTrustedSid).
bool OwnedByAdministrators(PSECURITY_DESCRIPTOR sd, bool ownersKept);

// True when anyone but the trusted accounts may change the object or what lies in it: an owner
// that is not trusted (an owner may always rewrite the DACL), no DACL, or an allowing entry for
// another account with any right to write, append, delete, or change the security. Entries that
// only pass to children (inherit-only) are not counted: the folder's own ones decide.
bool WritableByOthers(PSECURITY_DESCRIPTOR sd, bool ownersKept);

// The owner and DACL of the object behind an open handle (it needs READ_CONTROL); null when they
// cannot be read. Freed with LocalFree.
struct TLocalFree {
  void operator()(void* p) const { ::LocalFree(p); }
};
using TSecurityDescriptor = std::unique_ptr<void, TLocalFree>;
TSecurityDescriptor SecurityOfHandle(HANDLE h);
// A descriptor built from SDDL text; null when the text is not valid.
TSecurityDescriptor SecurityFromSddl(const wchar_t* sddl);
// The descriptor as SDDL (owner and DACL); empty when it cannot be written.
std::wstring SddlOf(PSECURITY_DESCRIPTOR sd);

// The security of Program Files, which every folder the program makes gets: owner
// Administrators, and a protected DACL (nothing inherited from the parent) that gives
// Administrators and SYSTEM full control and Users read and execute, passed on to everything
// below.
const wchar_t* ProtectedFolderSddl();
// Sets that owner and DACL on the object behind the handle (it needs WRITE_DAC and WRITE_OWNER).
// The owner is set only where the file system keeps owners. True when both were set.
bool ProtectHandle(HANDLE h);
