#pragma once
// Verification of a downloaded package before it is run.
#include <cstdint>
#include <string>

#include "base/Handles.h"

// Opens the file at path for reading with FILE_SHARE_READ only, so that nobody can write,
// rename or delete it while the returned handle is held, and checks through that handle that:
//   - its Authenticode signature is intact (WinVerifyTrust, generic verify action, no UI, no
//     revocation checks), and
//   - the certificate that signed it has the SHA-256 (of its DER bytes) given as
//     pinnedSha256Hex: 64 hex digits, letter case ignored.
// The pin decides who signed: Wine's WinVerifyTrust accepts any signer. An empty or malformed
// pin accepts nothing. Returns the open handle, positioned at the first byte, when every check
// passed; an empty handle on any failure (missing file, unsigned, altered, another signer).
// Hold the handle until the process that runs the file has been created.
base::UniqueFile OpenVerifiedPackage(const std::wstring& path, const std::string& pinnedSha256Hex);

// The file's version from its version record (VS_FIXEDFILEINFO's file version, a.b.c.d as four
// 16-bit parts from the highest); false when it has none. Read by path: call it while a handle
// that denies writing and deleting is held (OpenVerifiedPackage's), so that it reads the bytes
// that were checked.
bool PackageVersion(const std::wstring& path, uint64_t& version);

// "a.b.c.d" of a version in that form, and back: false for any other text (an empty one too).
std::wstring VersionText(uint64_t version);
bool ParseVersion(const std::wstring& text, uint64_t& version);
