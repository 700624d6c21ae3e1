// The command line as the program receives it: split by the system, then applied to the
// session settings.
#include "platform/desktop.h"
#include "startup/Session.h"
#include "startup/SessionSettings.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

struct Case {
    const wchar_t* command_line;
    bool autostart;
    bool reset_enabled;
    bool test_gui;
    const char* shared_name;
};

// Defaults: no autostart, reset on, no test mode, no name.
const Case kCases[] = {
    {L"updater.exe", false, true, false, ""},
    {L"updater.exe -s NAME", false, true, false, "NAME"},
    {L"updater.exe -sNAME", false, true, false, "NAME"},
    {L"updater.exe --sh_name NAME", false, true, false, "NAME"},
    {L"updater.exe --sh_name=NAME", false, true, false, "NAME"},
    {L"updater.exe -ad -s NAME", true, false, false, "NAME"},
    {L"updater.exe --autostart --dis_res --sh_name NAME", true, false, false, "NAME"},
    {L"updater.exe --test_gui --autostart", true, true, true, ""},
    {L"updater.exe --foo --sh_name NAME", false, true, false, "NAME"},
    {L"updater.exe extra --sh_name NAME", false, true, false, "NAME"},
    {L"updater.exe \"Local\\block one\" -a", true, true, false, ""},
    {L"updater.exe -s \"Local\\block one\"", false, true, false, "Local\\block one"},
    // Abbreviated long names are not guessed: skipped as unknown, and so is the next word.
    {L"updater.exe --sh_nam NAME", false, true, false, ""},
    {L"updater.exe --SH_NAME NAME", false, true, false, ""},
    {L"updater.exe /a /sh_name NAME", false, true, false, ""},
    // A command line that fails to parse changes nothing at all.
    {L"updater.exe --sh_name A --sh_name B", false, true, false, ""},
    {L"updater.exe -a --test_gui=1", false, true, false, ""},
    {L"updater.exe --autostart=yes -s NAME", false, true, false, ""},
    {L"updater.exe -a -s", false, true, false, ""},
};

TEST(CommandLine, EachFormSetsWhatItSays)
{
    for (const Case& c : kCases) {
        session_settings() = SessionSettings{};
        apply_command_line(platform::split_command_line(c.command_line));
        const SessionSettings& s = session_settings();
        const std::string where = testing::PrintToString(std::wstring(c.command_line));
        EXPECT_EQ(s.autostart, c.autostart) << where;
        EXPECT_EQ(s.reset_enabled, c.reset_enabled) << where;
        EXPECT_EQ(s.test_gui, c.test_gui) << where;
        EXPECT_EQ(s.shared_name, c.shared_name) << where;
        EXPECT_EQ(s.comport, 1u) << where;
    }
}

std::wstring from_ansi(const std::string& narrow)
{
    std::wstring wide(narrow.size(), L'\0');
    wide.resize(std::size_t(MultiByteToWideChar(CP_ACP, 0, narrow.data(), int(narrow.size()), wide.data(), int(wide.size()))));
    return wide;
}

// The block's name is handed to the system in the ANSI code page: a non-ASCII name either
// converts back to exactly itself or is not taken at all (then no block is opened).
TEST(CommandLine, NonAsciiNameIsExactOrEmpty)
{
    for (const wchar_t* name : {L"Блок", L"Größe", L"名前"}) {
        session_settings() = SessionSettings{};
        apply_command_line({L"updater.exe", L"-a", L"-s", name});
        EXPECT_TRUE(session_settings().autostart);
        const std::string& narrow = session_settings().shared_name;
        if (!narrow.empty()) {
            EXPECT_EQ(from_ansi(narrow), name);
        }
    }
}

TEST(CommandLine, VeryLongNameIsTakenWhole)
{
    session_settings() = SessionSettings{};
    const std::wstring name(40000, L'x');
    apply_command_line({L"updater.exe", L"-s", name});
    EXPECT_EQ(session_settings().shared_name, std::string(40000, 'x'));
}

}  // namespace
