#include "desktop_os.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::wstring widen(const std::string &text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

bool shellOpen(const std::wstring &target)
{
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecute reports success with a value above 32.
    return result > 32;
}

} // namespace

namespace platform {

bool showInFileManager(const std::string &path)
{
    std::wstring native = widen(path);
    for (auto &c : native) {
        if (c == L'/')
            c = L'\\';
    }
    std::wstring command = L"explorer /select," + native;

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process))
        return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool openWithAssociatedProgram(const std::string &path)
{
    return shellOpen(widen(path));
}

bool openAddress(const std::string &url)
{
    const bool web = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    return web && shellOpen(widen(url));
}

} // namespace platform
