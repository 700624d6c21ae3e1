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
    const wchar_t* log_path = L"";
    const wchar_t* outcome_path = L"";
    bool unattended = false;
    long long silence_ms = 0;
};

// Defaults: no autostart, reset on, no test mode, no name, no trace.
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
    // The trace file, in every form a value can take; the other options are unaffected.
    {L"updater.exe --log C:\\t\\trace.log -a -s NAME", true, true, false, "NAME", L"C:\\t\\trace.log"},
    {L"updater.exe --log=trace.log", false, true, false, "", L"trace.log"},
    {L"updater.exe -l trace.log -d", false, false, false, "", L"trace.log"},
    {L"updater.exe -ltrace.log", false, true, false, "", L"trace.log"},
    {L"updater.exe -adl trace.log -s NAME", true, false, false, "NAME", L"trace.log"},
    {L"updater.exe -l \"C:\\Мои логи\\обмен.log\" -a", true, true, false, "", L"C:\\Мои логи\\обмен.log"},
    // The outcome file the launcher names, beside the trace or without it.
    {L"updater.exe -s NAME --outcome C:\\t\\kto1.tmp -a", true, true, false, "NAME", L"", L"C:\\t\\kto1.tmp"},
    {L"updater.exe --outcome=o.txt -l trace.log", false, true, false, "", L"trace.log", L"o.txt"},
    // Unattended: the silence to give up after, whole seconds; a value that is none still gives up.
    {L"updater.exe -a --give_up 45", true, true, false, "", L"", L"", true, 45000},
    {L"updater.exe --give_up=0 -d", false, false, false, "", L"", L"", true, 0},
    {L"updater.exe --give_up soon", false, true, false, "", L"", L"", true, 30000},
    // Abbreviated long names are not guessed: skipped as unknown, and so is the next word.
    {L"updater.exe --sh_nam NAME", false, true, false, ""},
    {L"updater.exe --SH_NAME NAME", false, true, false, ""},
    {L"updater.exe /a /sh_name NAME", false, true, false, ""},
    {L"updater.exe --lo trace.log -a", true, true, false, "", L""},
    // A command line that fails to parse changes nothing at all.
    {L"updater.exe --sh_name A --sh_name B", false, true, false, ""},
    {L"updater.exe -a --test_gui=1", false, true, false, ""},
    {L"updater.exe --autostart=yes -s NAME", false, true, false, ""},
    {L"updater.exe -a -s", false, true, false, ""},
    {L"updater.exe -a --log", false, true, false, ""},
    {L"updater.exe -l A.log --log B.log -a", false, true, false, ""},
    {L"updater.exe -a --outcome", false, true, false, ""},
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
        EXPECT_EQ(s.log_path, c.log_path) << where;
        EXPECT_EQ(s.outcome_path, c.outcome_path) << where;
        EXPECT_EQ(s.comport, 1u) << where;
        EXPECT_EQ(s.unattended, c.unattended) << where;
        EXPECT_EQ(s.silence_limit.count(), c.silence_ms) << where;
    }
}

std::wstring from_ansi(const std::string& narrow)
{
    std::wstring wide(narrow.size(), L'\0');
    wide.resize(
        std::size_t(MultiByteToWideChar(CP_ACP, 0, narrow.data(), int(narrow.size()), wide.data(), int(wide.size()))));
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

// The block's name in a given ANSI code page. Windows 10 and 11 may run with UTF-8 (65001) as
// the ANSI code page, where the conversion refuses the flags and the used-default pointer that
// suit the other code pages: the name came out empty and no block could be opened.
struct CodePageCase {
    const wchar_t* name;
    UINT code_page;
    bool converts;
    const char* narrow;
};

const CodePageCase kCodePageCases[] = {
    {L"Local\\kt850d_image", 1252, true, "Local\\kt850d_image"},
    {L"Local\\kt850d_image", CP_UTF8, true, "Local\\kt850d_image"},
    {L"Блок", 1251, true, "\xC1\xEB\xEE\xEA"},
    {L"Блок", CP_UTF8, true, "\xD0\x91\xD0\xBB\xD0\xBE\xD0\xBA"},
    // 1251 holds no Greek and no CJK: no best-fit guess, no name at all.
    {L"Блок\u03A9", 1251, false, ""},
    {L"名前", 1251, false, ""},
    // A lone surrogate is no text UTF-8 can carry exactly.
    {L"A\xD800", CP_UTF8, false, ""},
};

TEST(CommandLine, BlockNameConvertsExactlyInEachCodePage)
{
    for (const CodePageCase& c : kCodePageCases) {
        const std::optional<std::string> narrow = platform::to_code_page_exact(c.name, c.code_page);
        const std::string where = testing::PrintToString(std::wstring(c.name)) + " in " + std::to_string(c.code_page);
        ASSERT_EQ(narrow.has_value(), c.converts) << where;
        if (c.converts) {
            EXPECT_EQ(*narrow, c.narrow) << where;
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
