// An exception that reaches std::terminate in a running session (out of a noexcept window
// procedure, out of a thread) ends the process at once with 127, "no result", or with the
// device's result when it had come: never with abort's 3, which the parent would read as the
// device's error 3. The outcome file says the same.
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

std::wstring outcome_path()
{
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + L"kt850d-terminate-outcome.txt";
}

std::string read_outcome()
{
    HANDLE file =
        CreateFileW(outcome_path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "(no file)";
    char text[512] = {};
    DWORD got = 0;
    ReadFile(file, text, sizeof text - 1, &got, nullptr);
    CloseHandle(file);
    return std::string(text, got);
}

// The probe's exit code, or -1 when it did not end within a minute.
long exit_code_of_probe(const wchar_t* fault)
{
    DeleteFileW(outcome_path().c_str());
    std::wstring command = L"\"" + probe_path() + L"\" " + fault + L" --test_gui --outcome \"" + outcome_path() + L"\"";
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

const char kNoResultLine[] = "outcome 127 no result: the window was closed before the device's result came\n";

TEST(Terminate, ThrowFromAWindowProcedureEndsWithNoResult)
{
    EXPECT_EQ(exit_code_of_probe(L"window"), 127);
    EXPECT_EQ(read_outcome(), kNoResultLine);
}

TEST(Terminate, ThrowFromAThreadEndsWithNoResult)
{
    EXPECT_EQ(exit_code_of_probe(L"thread"), 127);
    EXPECT_EQ(read_outcome(), kNoResultLine);
}

TEST(Terminate, ThrowAfterTheDevicesResultEndsWithThatResult)
{
    EXPECT_EQ(exit_code_of_probe(L"result"), 5);
    EXPECT_EQ(read_outcome().rfind("outcome 5 the device's error: ", 0), 0u) << read_outcome();
}

}  // namespace
