/*
 * Decides whether a downloaded program may be used and starts programs and scripts detached.
 * Verification decodes the trusted key from hex, reads the detached signature and then the
 * program, and lets OpenSSL check one against the other; a failure at any step refuses the
 * program. Launching goes through QProcess and reports only whether the process could be started.
 */
#include "update_os.h"

#include <openssl/evp.h>

#include <QDir>
#include <QProcess>
#include <QString>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

bool readFile(const std::string &path, std::vector<unsigned char> &data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Two digits make one byte, high half first: "1f" gives 1 * 16 + 15 = 31. Empty text succeeds with
// no bytes, so the caller has to check the length; after a failure `bytes` may hold the part
// decoded so far.
bool decodeHex(const std::string &hex, std::vector<unsigned char> &bytes)
{
    if (hex.size() % 2 != 0)
        return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]);
        const int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

} // namespace

namespace platform {

bool isUpdateProgramEntry(const std::string &, std::uint32_t unixMode)
{
    // The file type bits must be present as well: 0100755 is accepted, 0100644 has no execute bit,
    // and 0 (no mode recorded) is not a regular file.
    return S_ISREG(unixMode) && (unixMode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

bool verifyProgramSignature(const std::string &programPath, const UpdateTrust &trust)
{
    std::vector<unsigned char> key;
    if (!decodeHex(trust.publicKeyHex, key) || key.size() != kEd25519KeyBytes)
        return false;
    std::vector<unsigned char> signature;
    // The size must match exactly: a signature file saved with a trailing newline has 65 bytes and
    // is refused.
    if (!readFile(programPath + ".sig", signature) || signature.size() != kEd25519SignatureBytes)
        return false;
    std::vector<unsigned char> program;
    if (!readFile(programPath, program))
        return false;

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!pkey || !ctx)
        return false;
    // Ed25519 signs the message itself, so no digest is named.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Only 1 means a valid signature; 0 is a mismatch and other values are errors. Ed25519 is
    // verified in one call, which is why the whole program is in memory.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), program.data(),
                            program.size()) == 1;
}

std::string codePageSafePath(const std::string &path)
{
    return path;
}

bool startProgram(const std::string &programPath)
{
    return QProcess::startDetached(fromUtf8(programPath), {}, QDir::currentPath());
}

bool startHiddenScript(const std::string &scriptPath, const std::string &workDir)
{
    // The script is an argument to sh, so it needs no execute bit. A relative script path is
    // resolved against `workDir`, where the shell starts.
    return QProcess::startDetached(QStringLiteral("/bin/sh"), {fromUtf8(scriptPath)}, fromUtf8(workDir));
}

} // namespace platform
