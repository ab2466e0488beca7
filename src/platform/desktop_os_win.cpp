/*
 * Passes files and addresses to the Windows shell: selecting a file runs Explorer as a process of
 * its own, the two open functions go through the shell helpers.
 */
#include "desktop_os.h"

#include "win_shell.h"

#include <string>

using platform::win::shellExecute;
using platform::win::shellOpen;
using platform::win::widen;

namespace platform {

bool showInFileManager(const std::string &path)
{
    std::wstring native = widen(path);
    // Explorer's /select switch expects backslashes: C:/a/b.txt becomes C:\a\b.txt.
    for (auto &c : native) {
        if (c == L'/')
            c = L'\\';
    }
    std::wstring command = L"explorer /select," + native;

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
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
    // The default verb: a type whose registered action is not "open" still opens.
    return shellExecute(widen(path), nullptr);
}

bool openAddress(const std::string &url)
{
    const bool web = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    return web && shellOpen(widen(url));
}

} // namespace platform
