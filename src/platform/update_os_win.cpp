#include "update_os.h"

#include "win_shell.h"

#include <softpub.h>
#include <wincrypt.h>
#include <winver.h>
#include <wintrust.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::win::shellOpen;
using platform::win::widen;

// The display name of the certificate that signed the verified file.
std::wstring signerName(HANDLE stateData)
{
    CRYPT_PROVIDER_DATA *provider = WTHelperProvDataFromStateData(stateData);
    if (!provider)
        return {};
    CRYPT_PROVIDER_SGNR *signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer)
        return {};
    CRYPT_PROVIDER_CERT *cert = WTHelperGetProvCertFromChain(signer, 0);
    if (!cert || !cert->pCert)
        return {};
    const DWORD n = CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (n <= 1)
        return {};
    std::vector<wchar_t> name(n);
    CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), n);
    return std::wstring(name.data());
}

std::string narrow(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

// The program's fixed file version a.b.c.d packed as the tool's version
// numbers are (a, b one digit; c, d three); -1 when it has none or it does
// not fit that packing.
std::int64_t packedFileVersion(const std::wstring &path)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0)
        return -1;
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        return -1;
    VS_FIXEDFILEINFO *info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != VS_FFI_SIGNATURE)
        return -1;
    const std::int64_t a = HIWORD(info->dwFileVersionMS);
    const std::int64_t b = LOWORD(info->dwFileVersionMS);
    const std::int64_t c = HIWORD(info->dwFileVersionLS);
    const std::int64_t d = LOWORD(info->dwFileVersionLS);
    if (a > 9 || b > 9 || c > 999 || d > 999)
        return -1;
    return a * 10000000 + b * 1000000 + c * 1000 + d;
}

} // namespace

namespace platform {

bool verifyProgramSignature(const std::string &programPath, const UpdateTrust &trust, std::int64_t version)
{
    if (trust.publisher.empty() || version < 0)
        return false;
    const std::wstring path = widen(programPath);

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
    const bool trusted = status == ERROR_SUCCESS && signerName(data.hWVTStateData) == widen(trust.publisher);

    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // The signed resource names the build; it must be the one the server announced.
    return trusted && packedFileVersion(path) == version;
}

std::string shortPathOf(const std::string &path)
{
    const std::wstring wide = widen(path);
    const DWORD n = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (n == 0)
        return {};
    std::vector<wchar_t> buffer(n);
    const DWORD written = GetShortPathNameW(wide.c_str(), buffer.data(), n);
    if (written == 0 || written >= n)
        return {};
    return narrow(std::wstring(buffer.data(), written));
}

bool startProgram(const std::string &programPath)
{
    return shellOpen(widen(programPath));
}

bool startHiddenScript(const std::string &scriptPath, const std::string &workDir)
{
    const std::wstring folder = widen(workDir);
    return shellOpen(widen(scriptPath), folder.c_str(), SW_HIDE);
}

} // namespace platform
