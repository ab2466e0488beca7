/*
 * Checks a downloaded program's Authenticode signature and starts programs and scripts through the
 * shell. Verification runs in two stages: WinVerifyTrust judges the signature, then the signer's
 * display name is read from the state that call left open and compared with the expected
 * publisher. That state has to be closed afterwards whatever the outcome. Paths arrive as UTF-8
 * and are widened before each Win32 call.
 */
#include "update_os.h"

#include "win_shell.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>
#include <vector>

namespace {

using platform::win::shellOpen;
using platform::win::widen;


bool endsWithExe(const std::string &name)
{
    // Without this test size() - 4 would wrap round for a shorter name, and substr would throw.
    if (name.size() < 4)
        return false;
    const std::string tail = name.substr(name.size() - 4);
    return tail[0] == '.' && (tail[1] == 'e' || tail[1] == 'E') && (tail[2] == 'x' || tail[2] == 'X') &&
           (tail[3] == 'e' || tail[3] == 'E');
}

// The display name of the certificate that signed the verified file.
std::wstring signerName(HANDLE stateData)
{
    CRYPT_PROVIDER_DATA *provider = WTHelperProvDataFromStateData(stateData);
    if (!provider)
        return {};
    // Index 0 with FALSE asks for the first signer itself, not a countersigner such as a
    // timestamping service. Certificate 0 of its chain, fetched below, is the signing certificate;
    // the later ones are its issuers.
    CRYPT_PROVIDER_SGNR *signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer)
        return {};
    CRYPT_PROVIDER_CERT *cert = WTHelperGetProvCertFromChain(signer, 0);
    if (!cert || !cert->pCert)
        return {};
    // The count includes the terminating null, so 1 means an empty name.
    const DWORD n = CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (n <= 1)
        return {};
    std::vector<wchar_t> name(n);
    CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), n);
    return std::wstring(name.data());
}

} // namespace

namespace platform {

bool isUpdateProgramEntry(const std::string &entryName, std::uint32_t)
{
    return endsWithExe(entryName);
}

bool verifyProgramSignature(const std::string &programPath, const UpdateTrust &trust)
{
    // signerName() returns an empty string when it finds no signer, and an empty publisher would
    // compare equal to that.
    if (trust.publisher.empty())
        return false;
    const std::wstring path = widen(programPath);

    // `data` points to `file`, and `file` to the text of `path`: all three must live until the
    // closing call below.
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // The name is read only after a successful check and before the state is closed, because the
    // certificate belongs to that state. The comparison is exact, including case and spaces.
    const bool trusted = status == ERROR_SUCCESS && signerName(data.hWVTStateData) == widen(trust.publisher);

    // The verify call allocates state even when it rejects the file, so this runs on both
    // outcomes; an early return above would leak it.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return trusted;
}

std::string codePageSafePath(const std::string &path)
{
    const std::wstring wide = widen(path);
    if (wide.empty())
        return path;
    // cmd decodes a batch file in the console's code page, the file is
    // written in the ANSI one: only ASCII reads the same in both.
    bool ascii = true;
    for (const wchar_t c : wide)
        ascii = ascii && c < 0x80;
    if (ascii)
        return path;
    // With no buffer the call returns the size needed, terminator included; 0 means failure, for
    // example because the path does not exist.
    const DWORD n = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (n == 0)
        return path;
    std::wstring shortPath(n, L'\0');
    const DWORD written = GetShortPathNameW(wide.c_str(), shortPath.data(), n);
    // On success the second call counts without the terminator: a short path of 12 characters
    // gives n = 13 and written = 12. A value of n or more means the buffer was too small.
    if (written == 0 || written >= n)
        return path;
    shortPath.resize(written);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, shortPath.c_str(), int(shortPath.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, shortPath.c_str(), int(shortPath.size()), utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

bool startProgram(const std::string &programPath)
{
    return shellOpen(widen(programPath));
}

bool startHiddenScript(const std::string &scriptPath, const std::string &workDir)
{
    const std::wstring folder = widen(workDir);
    // The "open" verb lets the shell choose the interpreter from the script's extension; SW_HIDE
    // keeps its console window from showing.
    return shellOpen(widen(scriptPath), folder.c_str(), SW_HIDE);
}

} // namespace platform
