#pragma once
// Verification of a downloaded package before it is run.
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
