#pragma once

// What the self-update needs of the operating system. Paths are UTF-8.
// The Windows implementation uses Win32 and the standard library only.

#include <cstdint>
#include <string>

namespace platform {

// Who must have signed a new program. Windows checks the Authenticode signer
// against `publisher`; other systems check the detached Ed25519 signature
// `<program>.sig` (64 raw bytes) against `publicKeyHex` (64 hex digits).
struct UpdateTrust
{
    std::string publisher;
    std::string publicKeyHex;
};

// True when a top-level entry of an update archive is the new program: an
// ".exe" on Windows, a regular file with an execute bit elsewhere. `unixMode`
// is the entry's Unix mode, 0 when the archive does not record one.
bool isUpdateProgramEntry(const std::string &entryName, std::uint32_t unixMode);

// True only when the program's signature is valid and made by the trusted
// signer. An empty publisher or key refuses every program.
bool verifyProgramSignature(const std::string &programPath, const UpdateTrust &trust);

// The path in a form a batch file can hold whatever the code pages: on
// Windows the 8.3 short form of an existing path that is not plain ASCII
// (CJK, accents), else the path itself. Paths are UTF-8.
std::string codePageSafePath(const std::string &path);

// Starts the program as the shell's open operation would, in the current
// working folder, without waiting for it.
bool startProgram(const std::string &programPath);

// Starts a removal script hidden, in `workDir`, without waiting for it.
bool startHiddenScript(const std::string &scriptPath, const std::string &workDir);

} // namespace platform
