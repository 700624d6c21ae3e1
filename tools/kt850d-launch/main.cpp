// kt850d-launch: plays the parent program for a user who has just a firmware file. It hands the
// file to kt850d-updater.exe in a shared-memory block, waits for the updater and exits with its
// outcome: the updater's exit code when the updater wrote that outcome, "no result" (127) when it
// did not (protocol/UpdateOutcome.h). See tools/README.md for the options and exit codes.
#include <cstdio>
#include <string>
#include <vector>

#include "HandoverBlock.h"
#include "LaunchOptions.h"
#include "LaunchOutcome.h"
#include "Win32Launch.h"
#include "platform/console_text.h"
#include "protocol/ExchangeTraceFile.h"

namespace ktlaunch {
namespace {

// Every line goes out at once: with the output in a file or a pipe the C runtime would hold it
// back until the launcher ends, and a notice given before the update must be read before it. The
// texts are UTF-8 (file names, the updater's Russian words): a console gets them as UTF-16.
void say(std::FILE* stream, const std::string& message)
{
    platform::write_standard(stream, "kt850d-launch: " + message + "\n");
}

int fail(int code, const std::string& message)
{
    say(stderr, message);
    return code;
}

int file_failure(const LaunchOptions& o, const FirmwareFile& file)
{
    const std::string path = to_utf8(o.firmware_path);
    switch (file.status) {
    case FirmwareFile::Status::empty:
        return fail(kExitFileEmpty, "the firmware file " + path + " is empty");
    case FirmwareFile::Status::changed:
        return fail(kExitFileUnreadable, "the firmware file " + path +
                                             " changed while it was read, so what was read is not the file; "
                                             "nothing was sent: start again once it is written whole");
    case FirmwareFile::Status::too_large:
        return fail(kExitFileTooLarge, "the firmware file " + path + " is larger than " +
                                           std::to_string(kMaxImageLength) + " bytes (65535 packs of 128)");
    default:
        return fail(kExitFileUnreadable, "cannot read the firmware file " + path + ": " + file.error);
    }
}

std::optional<std::u16string> comment_of(const LaunchOptions& o, std::string& error)
{
    if (o.comment_file) {
        auto text = read_comment_file(*o.comment_file, error);
        if (!text)
            error = "cannot read the comment file " + to_utf8(*o.comment_file) + ": " + error;
        return text;
    }
    const std::wstring& text = o.comment ? *o.comment : std::wstring();
    return std::u16string(text.begin(), text.end());
}

std::vector<std::wstring> updater_arguments(const LaunchOptions& o, const std::string& name,
                                            const std::wstring& outcome_file)
{
    std::vector<std::wstring> args = {L"--sh_name", std::wstring(name.begin(), name.end()), L"--outcome", outcome_file};
    if (o.autostart)
        args.push_back(L"-a");
    if (o.disable_reset)
        args.push_back(L"-d");
    if (o.give_up) {
        args.push_back(L"--give_up");
        args.push_back(*o.give_up);
    }
    if (o.log_path) {
        args.push_back(L"--log");
        args.push_back(*o.log_path);
    }
    return args;
}

// A trace that cannot be written is no reason to hold the update back: the updater runs
// without one, and the user learns why here.
bool log_path_usable(const std::wstring& path)
{
    std::string error;
    switch (check_log_path(path, error)) {
    case LogPath::usable:
        return true;
    case LogPath::unopenable:
        say(stderr, "cannot open the log file " + to_utf8(path) + " for writing: " + error +
                        "; the update runs without a trace");
        return false;
    case LogPath::not_a_trace:
        say(stderr, "the log file " + to_utf8(path) +
                        " holds something other than an exchange trace and is left as it is; the update runs "
                        "without a trace");
        return false;
    }
    return false;
}

// The updater ends a trace with its outcome; a file that does not end so lost its last lines (a
// write failed: a full disk, say), which support needs to know. The exit code stays the
// updater's all the same.
void check_trace_end(const std::wstring& path, unsigned long exit_code)
{
    constexpr std::size_t kEndSize = 4096;  // the outcome line is a few hundred bytes at most
    const auto end = read_file_end(path, kEndSize);
    const auto outcome = end ? exchange_trace::final_outcome(*end) : std::nullopt;
    if (!outcome || *outcome != static_cast<long long>(static_cast<int>(exit_code)))
        say(stderr, "the exchange trace " + to_utf8(path) +
                        " could not be completed: it does not end with the updater's outcome");
}

// An outcome line is a few hundred bytes; anything longer is not one.
constexpr std::size_t kOutcomeFileSize = 4096;

// The launcher's own file goes; one the caller named keeps the outcome the launcher exits with,
// the updater's line or the "no result" judged for a run that wrote none (none at all when the
// updater did not start).
void end_outcome_file(const LaunchOptions& o, const std::wstring& path,
                      const std::optional<update_outcome::Outcome>& outcome)
{
    if (!o.outcome_path) {
        remove_file(path);
        return;
    }
    if (outcome)
        write_whole_file(path, update_outcome::line_of(*outcome) + '\n');
}

int launch(const LaunchOptions& o)
{
    FirmwareFile file = read_firmware_file(o.firmware_path, kMaxImageLength);
    if (file.status != FirmwareFile::Status::ok)
        return file_failure(o, file);
    if (o.log_path && same_file(*o.log_path, o.firmware_path))
        return fail(kExitUsage, "the log file " + to_utf8(*o.log_path) +
                                    " is the firmware file itself; name another file for the trace");
    std::string error;
    const auto comment = comment_of(o, error);
    if (!comment)
        return fail(kExitFileUnreadable, error);

    HandoverContent content;
    content.comment_width = o.comment_width;
    content.comment_lines = o.comment_lines;
    const std::wstring title = o.title ? *o.title : file_name_of(o.firmware_path);
    content.title.assign(title.begin(), title.end());
    content.comment = *comment;
    content.image = std::move(file.bytes);

    const auto name = make_mapping_name(error);
    if (!name)
        return fail(kExitNoSharedMemory, error);
    const auto block = SharedBlock::create(*name, build_handover_block(content), error);
    if (!block)
        return fail(kExitNoSharedMemory, "cannot create the shared memory: " + error);

    const auto outcome_file = make_outcome_file(o.outcome_path.value_or(std::wstring()), error);
    if (!outcome_file)
        return fail(kExitNoOutcomeFile, "cannot make a file for the updater's outcome: " + error);
    const bool trace_expected = o.log_path && log_path_usable(*o.log_path);
    const std::wstring updater = o.updater_path ? *o.updater_path : updater_beside_launcher();
    const auto code = run_and_wait(updater, updater_arguments(o, *name, *outcome_file), error);
    if (!code) {
        end_outcome_file(o, *outcome_file, std::nullopt);
        return fail(kExitNotStarted, "cannot start " + to_utf8(updater) + ": " + error);
    }
    const int exit_code = static_cast<int>(*code);  // a Windows status such as 0xC0000005 is negative
    const update_outcome::Outcome outcome =
        update_outcome::judge(exit_code, read_file_end(*outcome_file, kOutcomeFileSize));
    end_outcome_file(o, *outcome_file, outcome);
    if (outcome.code == exit_code)
        say(stdout, "the updater ended with code " + std::to_string(exit_code) + ": " + describe_outcome(outcome));
    else
        say(stdout, "no result (exit code " + std::to_string(outcome.code) + "): " + outcome.meaning);
    if (trace_expected)
        check_trace_end(*o.log_path, *code);
    return static_cast<int>(outcome.code);
}

}  // namespace
}  // namespace ktlaunch

int wmain(int argc, wchar_t** argv)
{
    const std::vector<std::wstring> args(argv + 1, argv + argc);
    const ktlaunch::ParsedLaunchLine parsed = ktlaunch::parse_launch_line(args);
    if (!parsed.options) {
        platform::write_standard(parsed.is_error ? stderr : stdout, parsed.message);
        return parsed.is_error ? ktlaunch::kExitUsage : 0;
    }
    return ktlaunch::launch(*parsed.options);
}
