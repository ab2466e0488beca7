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

// The start of the message a detached signature covers; the program's bytes
// follow it. Binding the announced version keeps an older signed build from
// passing as a newer one.
inline std::string signedMessagePrefix(std::int64_t version)
{
    return "Vestrel2_4gOTA version=" + std::to_string(version) + "\n";
}

// True only when the program's signature is valid, made by the trusted
// signer and made for `version`: elsewhere the detached signature covers
// `signedMessagePrefix(version)` and the program; on Windows the program's
// file version resource must read as `version`. An empty publisher or key
// refuses every program.
bool verifyProgramSignature(const std::string &programPath, const UpdateTrust &trust, std::int64_t version);

// The short (8.3) form of an existing path on Windows; empty where the
// system has none for it.
std::string shortPathOf(const std::string &path);

// Starts the program as the shell's open operation would, in the current
// working folder, without waiting for it.
bool startProgram(const std::string &programPath);

// Starts a removal script hidden, in `workDir`, without waiting for it.
bool startHiddenScript(const std::string &scriptPath, const std::string &workDir);

} // namespace platform
