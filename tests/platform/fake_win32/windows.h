#pragma once

// The few Win32 declarations the platform layer's Windows files use, so that
// they compile and run on a build machine without Windows. The test defines
// the functions and records how the layer calls them.

#include <cstdint>

using BOOL = int;
using DWORD = unsigned long;
using UINT = unsigned int;
using INT_PTR = std::intptr_t;
using HANDLE = void *;
using HWND = void *;
using HINSTANCE = void *;
using LPCWSTR = const wchar_t *;
using LPWSTR = wchar_t *;

constexpr BOOL FALSE = 0;
constexpr UINT CP_UTF8 = 65001;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD INFINITE = 0xFFFFFFFF;

struct STARTUPINFOW
{
    DWORD cb = 0;
};

struct PROCESS_INFORMATION
{
    HANDLE hProcess = nullptr;
    HANDLE hThread = nullptr;
};

int MultiByteToWideChar(UINT codePage, DWORD flags, const char *text, int size, wchar_t *wide,
                        int wideSize);
BOOL CreateProcessW(LPCWSTR application, LPWSTR command, void *processAttributes,
                    void *threadAttributes, BOOL inherit, DWORD flags, void *environment,
                    LPCWSTR folder, STARTUPINFOW *startup, PROCESS_INFORMATION *process);
DWORD WaitForSingleObject(HANDLE handle, DWORD ms);
BOOL CloseHandle(HANDLE handle);
