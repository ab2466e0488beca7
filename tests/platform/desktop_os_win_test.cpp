/*
 * Defines the Win32 functions the platform layer calls and checks what the layer asks of the
 * Windows shell. ShellExecuteW adds the verb and file of each call to a shared list, which is
 * emptied before each case; the test then opens one target and compares the list with its row. The
 * process and handle functions only give fixed answers.
 */
#include "desktop_os.h"

#include <shellapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A std::wstring cannot be made from a null pointer, so a null verb is recorded as this text. That
// keeps it apart from an empty verb.
const std::wstring kNullVerb = L"(null)";

struct ShellCall
{
    std::wstring verb; // kNullVerb: the null verb
    std::wstring file;
};

// What the layer asked of the shell; the shell answers with success (above 32).
std::vector<ShellCall> &shellCalls()
{
    static std::vector<ShellCall> calls;
    return calls;
}

} // namespace

// Defined outside the unnamed namespace, so that the layer's calls link to it. It returns the size
// with or without a buffer: a caller can ask for the length first and convert in a second call.
// `size` has to be a real byte count.
int MultiByteToWideChar(UINT, DWORD, const char *text, int size, wchar_t *wide, int wideSize)
{
    // The paths of these tests are ASCII.
    if (wide) {
        for (int i = 0; i < size && i < wideSize; ++i)
            wide[i] = wchar_t(static_cast<unsigned char>(text[i]));
    }
    return size;
}

// Starts nothing and reports failure.
BOOL CreateProcessW(LPCWSTR, LPWSTR, void *, void *, BOOL, DWORD, void *, LPCWSTR, STARTUPINFOW *,
                    PROCESS_INFORMATION *)
{
    return FALSE;
}

DWORD WaitForSingleObject(HANDLE, DWORD)
{
    return 0;
}

BOOL CloseHandle(HANDLE)
{
    return 1;
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR, LPCWSTR, int)
{
    shellCalls().push_back({verb ? std::wstring(verb) : kNullVerb, file});
    return reinterpret_cast<HINSTANCE>(INT_PTR(42));
}

namespace {

struct ShellCase
{
    const char *name;
    bool (*open)(const std::string &);
    const char *target;
    // The expected return value, and also whether the shell is asked at all.
    bool called;
    const wchar_t *verb; // nullptr: the shell's default verb
};

class WindowsShell : public testing::TestWithParam<ShellCase>
{
protected:
    // The list outlives a single case, so the calls of the one before have to go.
    void SetUp() override { shellCalls().clear(); }
};

TEST_P(WindowsShell, AsksTheShellWithTheRightVerb)
{
    const ShellCase &c = GetParam();
    EXPECT_EQ(c.open(c.target), c.called);
    if (!c.called) {
        EXPECT_TRUE(shellCalls().empty());
        return;
    }
    ASSERT_EQ(shellCalls().size(), 1u);
    const std::string target = c.target;
    EXPECT_EQ(shellCalls()[0].file, std::wstring(target.begin(), target.end()));
    EXPECT_EQ(shellCalls()[0].verb, c.verb ? std::wstring(c.verb) : kNullVerb);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsShell,
    testing::Values(
        // a file opens with whatever its type registers as its default action
        ShellCase{"guide_pdf", platform::openWithAssociatedProgram, "C:/Vestrel/guide.pdf", true,
                  nullptr},
        ShellCase{"settings_json", platform::openWithAssociatedProgram, "D:/fw/settings.json", true,
                  nullptr},
        ShellCase{"web_page", platform::openAddress, "https://example.com/fw", true, L"open"},
        ShellCase{"not_a_web_address", platform::openAddress, "file:///C:/x.exe", false, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
