// Parsing of the launcher's options.
#include "LaunchOptions.h"

#include <stdexcept>

namespace ktlaunch {
namespace {

// Returned whole as the message for --help. The option names and defaults are spelled out by hand
// here, so a change in the parsing chain below needs the same change in this text.
const char kUsage[] = "usage: kt850d-launch [options] FIRMWARE\n"
                      "Hands FIRMWARE to kt850d-updater.exe in a shared-memory block and waits for it.\n"
                      "  --title TEXT          window title (default: the file's name)\n"
                      "  --comment TEXT        comment shown in the window\n"
                      "  --comment-file PATH   read the comment from a UTF-8 text file\n"
                      "  --comment-width N     width hint of the comment box in pixels (default 327)\n"
                      "  --comment-lines N     height of the comment box in lines (default 11)\n"
                      "  --updater PATH        the updater to start (default: kt850d-updater.exe beside this program)\n"
                      "  -a, --autostart       start the update at once\n"
                      "  -d, --dis_res         send no reset command at the end\n"
                      "  -l, --log PATH        have the updater write its exchange trace to PATH (UTF-8 text)\n"
                      "  --give-up SECONDS     nobody watches: the updater gives up after SECONDS without an answer\n"
                      "                        (109; 0 never) and closes at a port failure (119)\n"
                      "  --outcome PATH        write the outcome line (\"outcome CODE MEANING\") to PATH\n"
                      "Exit code: the updater's (the device's result code, 127 no result, also when the updater\n"
                      "ended without writing its outcome), or 120 bad command line, 121 file unreadable,\n"
                      "122 file empty, 123 file too large, 124 no shared memory, 125 updater not started,\n"
                      "126 no file for the outcome.\n";

// Thrown by the helpers and the parsing loop, and caught at the end of parse_launch_line, which
// turns it into a message. Other exception types are not caught there.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += (c > 0 && c < 0x80) ? static_cast<char>(c) : '?';
    return out;
}

// The checks come before std::stoul, which by itself would accept leading blanks, a minus sign or
// trailing text. With nine digits at most the largest value is 999,999,999, so it fits 32 bits and
// the conversion cannot overflow.
std::uint32_t to_count(const std::wstring& option, const std::wstring& text)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of(L"0123456789") != std::wstring::npos)
        throw UsageError(narrow(option) + " needs a whole number, not \"" + narrow(text) + "\"");
    return static_cast<std::uint32_t>(std::stoul(text));
}

}  // namespace

// Either slash counts as a separator, whichever comes last: "fw\a/b.bin" gives "b.bin". A path
// that ends in a separator gives an empty name.
std::wstring file_name_of(const std::wstring& path)
{
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Expects the arguments without the program's own name, which would otherwise be taken as the
// firmware file. The result holds options on success, a message alone for help, or a message with
// is_error set. A repeated option overwrites its earlier value.
ParsedLaunchLine parse_launch_line(const std::vector<std::wstring>& args)
{
    ParsedLaunchLine result;
    LaunchOptions o;
    std::optional<std::wstring> firmware;
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::wstring& arg = args[i];
            // Moves i onto the value, so the loop's own increment then steps past it. The value is
            // not inspected: "--title -a" sets the title to "-a" and does not switch autostart on.
            // Since arg is a reference bound before i moves, it still names the option in later
            // error messages.
            auto value = [&]() -> const std::wstring& {
                if (i + 1 >= args.size())
                    throw UsageError("missing value for " + narrow(arg));
                return args[++i];
            };
            // Help wins over whatever follows it and needs no firmware file, but a mistake earlier
            // on the line has already thrown by then.
            if (arg == L"--help" || arg == L"-h") {
                result.message = kUsage;
                return result;
            } else if (arg == L"--title") {
                o.title = value();
            } else if (arg == L"--comment") {
                o.comment = value();
            } else if (arg == L"--comment-file") {
                o.comment_file = value();
            } else if (arg == L"--comment-width") {
                o.comment_width = to_count(arg, value());
            } else if (arg == L"--comment-lines") {
                o.comment_lines = to_count(arg, value());
            } else if (arg == L"--updater") {
                o.updater_path = value();
            } else if (arg == L"-a" || arg == L"--autostart") {
                o.autostart = true;
            } else if (arg == L"-d" || arg == L"--dis_res") {
                o.disable_reset = true;
            } else if (arg == L"-l" || arg == L"--log") {
                o.log_path = value();
            } else if (arg == L"--give-up") {
                // Going through a number checks the text and normalises it: "007" is stored as
                // "7", and "0" stays "0".
                o.give_up = std::to_wstring(to_count(arg, value()));
            } else if (arg == L"--outcome") {
                o.outcome_path = value();
            } else if (arg.size() > 1 && arg[0] == L'-') {
                // A lone "-" is too short for this test and counts as the firmware path. A file
                // whose name starts with a dash has to be given with a directory in front, such as
                // ".\-a.bin".
                throw UsageError("unknown option " + narrow(arg));
            } else if (firmware) {
                throw UsageError("only one firmware file, not also \"" + narrow(arg) + "\"");
            } else {
                firmware = arg;
            }
        }
        // Checked only after the loop, because options may stand before or after the firmware
        // file.
        if (!firmware)
            throw UsageError("no firmware file given");
        if (o.comment && o.comment_file)
            throw UsageError("--comment and --comment-file exclude each other");
    } catch (const UsageError& e) {
        result.message = std::string("kt850d-launch: ") + e.what() + " (see --help)\n";
        result.is_error = true;
        return result;
    }
    o.firmware_path = *firmware;
    result.options = std::move(o);
    return result;
}

}  // namespace ktlaunch
