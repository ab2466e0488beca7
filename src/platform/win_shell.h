#pragma once

// Helpers shared by the Windows files of the platform layer (Win32 only).

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace platform::win {

inline std::wstring widen(const std::string &text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

// A shell operation on `target`; `verb` null is the default operation the
// file type registers (not always "open"), `folder` null keeps the current
// working folder.
inline bool shellExecute(const std::wstring &target, const wchar_t *verb,
                         const wchar_t *folder = nullptr, int show = SW_SHOWNORMAL)
{
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, verb, target.c_str(), nullptr, folder, show));
    // ShellExecute reports success with a value above 32.
    return result > 32;
}

// The shell's "open" operation; `folder` null keeps the current working folder.
inline bool shellOpen(const std::wstring &target, const wchar_t *folder = nullptr, int show = SW_SHOWNORMAL)
{
    return shellExecute(target, L"open", folder, show);
}

} // namespace platform::win
