/*
 * Declares ShellExecuteW with the types of windows.h; the test defines it.
 */
#pragma once

#include "windows.h"

HINSTANCE ShellExecuteW(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR folder, int show);
