// An exception that reaches std::terminate in a running session (out of a noexcept window
// procedure, out of a thread) ends the process with 127, "no result", at once: not with abort's
// 3, which the parent would read as the device's error 3.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring probe_path()
{
    wchar_t own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring path = own;
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"terminate-probe.exe";
}

// The probe's exit code, or -1 when it did not end within a minute.
long exit_code_of_probe(const wchar_t* fault)
{
    std::wstring command = L"\"" + probe_path() + L"\" " + fault + L" --test_gui";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -2;
    CloseHandle(process.hThread);
    DWORD code = 0;
    const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    if (ended)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    return ended ? static_cast<long>(code) : -1;
}

TEST(Terminate, ThrowFromAWindowProcedureEndsWithNoResult) { EXPECT_EQ(exit_code_of_probe(L"window"), 127); }

TEST(Terminate, ThrowFromAThreadEndsWithNoResult) { EXPECT_EQ(exit_code_of_probe(L"thread"), 127); }

}  // namespace
