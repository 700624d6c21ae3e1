// Parsing and checking of the simulator's options; every error names the option at fault.
#include "SimOptions.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace ktsim {
namespace {

// Returned as the message of --help with exit code 0, so main prints it on stdout. The option
// names and ranges are kept here by hand: a change in kLongOptions or apply_option has to be
// repeated in this text.
const char kUsage[] = "usage: kt850d-sim [options]\n"
                      "Plays a KT850D device on a pseudo-terminal (its slave path is printed on stdout) or a tty.\n"
                      "  --device PATH        use this tty instead of an own pseudo-terminal\n"
                      "  --link PATH          make PATH a symlink to the pseudo-terminal's slave\n"
                      "  --baud N             pace both directions as an 8N1 line of N baud (default: no pacing)\n"
                      "  --version MAJ.MIN    version in the status answer (default 1.0)\n"
                      "  --short-status       answer a request with the short status form\n"
                      "  --result CODE        result code for a matching GOGOGO (0-255, default 0)\n"
                      "  --image PATH         write the received image here\n"
                      "  --report PATH        write the JSON event report here\n"
                      "  --seed N             seed of the fault decisions (default 1)\n"
                      "  --drop F             drop a fraction F of the answers\n"
                      "  --corrupt F          flip one bit in a fraction F of the answers\n"
                      "  --noise F            put noise bytes before a fraction F of the answers\n"
                      "  --lone-escape F      put one escape byte (65) before a fraction F of the answers\n"
                      "  --delay F            send a fraction F of the answers late\n"
                      "  --delay-ms MS        how late (default 1500)\n"
                      "  --silent-after N     answer pack N, then nothing more\n"
                      "  --hangup-after N     answer pack N, close the line when the next frame arrives\n"
                      "  --drop-result        never send the answer to GOGOGO (the final result)\n"
                      "  --exit-after-result  end once the result answer has been sent\n"
                      "  --hangup-on-reset    close the line as soon as the reset command arrives\n"
                      "  --idle-exit S        end after S seconds without a received byte\n"
                      "Ends when the far end closes the line (after a reset: end \"reset\"), on hang-up or on SIGTERM. "
                      "Exit codes: 0 clean, 1 protocol\n"
                      "violations seen, 2 bad command line, 3 a path could not be opened.\n";

// The ids start at 256, above every character value, so none can be mistaken for '?' or ':', which
// getopt_long returns on errors.
enum OptionId {
    kDevice = 256,
    kLink,
    kBaud,
    kVersion,
    kShortStatus,
    kResult,
    kImage,
    kReport,
    kSeed,
    kDrop,
    kCorrupt,
    kNoise,
    kLoneEscape,
    kDelay,
    kDelayMs,
    kSilentAfter,
    kHangupAfter,
    kDropResult,
    kExitAfterResult,
    kHangupOnReset,
    kIdleExit,
    kHelp,
};

// A null flag pointer makes getopt_long return the id in the last column. The row of zeros ends
// the table and has to stay last. getopt_long also takes unambiguous shortened names, so a new
// option can make a short form ambiguous that used to work.
const option kLongOptions[] = {
    {"device", required_argument, nullptr, kDevice},
    {"link", required_argument, nullptr, kLink},
    {"baud", required_argument, nullptr, kBaud},
    {"version", required_argument, nullptr, kVersion},
    {"short-status", no_argument, nullptr, kShortStatus},
    {"result", required_argument, nullptr, kResult},
    {"image", required_argument, nullptr, kImage},
    {"report", required_argument, nullptr, kReport},
    {"seed", required_argument, nullptr, kSeed},
    {"drop", required_argument, nullptr, kDrop},
    {"corrupt", required_argument, nullptr, kCorrupt},
    {"noise", required_argument, nullptr, kNoise},
    {"lone-escape", required_argument, nullptr, kLoneEscape},
    {"delay", required_argument, nullptr, kDelay},
    {"delay-ms", required_argument, nullptr, kDelayMs},
    {"silent-after", required_argument, nullptr, kSilentAfter},
    {"hangup-after", required_argument, nullptr, kHangupAfter},
    {"drop-result", no_argument, nullptr, kDropResult},
    {"exit-after-result", no_argument, nullptr, kExitAfterResult},
    {"hangup-on-reset", no_argument, nullptr, kHangupOnReset},
    {"idle-exit", required_argument, nullptr, kIdleExit},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

// Thrown by the helpers below and caught in parse_command_line alone, which turns it into a
// message and kExitUsage. Other exceptions pass through to the caller.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the whole of `text` as a decimal number and throws UsageError unless it lies in 0 to
// `max`. Callers cast the result to a narrower type, so `max` must fit that type: with 255, "256"
// is refused here instead of becoming 0.
unsigned long long to_unsigned(const std::string& option, const char* text, unsigned long long max)
{
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // fail a good value.
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // strtoull itself skips blanks and takes a sign, turning "-1" into a huge number. Asking for a
    // digit first refuses both, and empty text too. With the largest possible `max`, only ERANGE
    // reveals an overflow.
    if (*text < '0' || *text > '9' || *end != '\0' || errno == ERANGE || value > max)
        throw UsageError("--" + option + " needs a whole number from 0 to " + std::to_string(max) + ", not \"" + text +
                         "\"");
    return value;
}

// Formats the limits for error messages without trailing zeros: 0.001 stays "0.001" and 86400
// stays "86400", where std::to_string would add decimals.
std::string format_number(double value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

double to_number(const std::string& option, const char* text, double min, double max)
{
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Empty text leaves end == text and would otherwise pass as 0. The range test is written as a
    // negation so that NaN, for which both comparisons are false, is refused as well. An overflow
    // yields infinity and fails the upper limit.
    if (end == text || *end != '\0' || !(value >= min && value <= max))
        throw UsageError("--" + option + " needs a number from " + format_number(min) + " to " + format_number(max) +
                         ", not \"" + text + "\"");
    return value;
}

// Splits at the first dot and reads both sides as whole numbers, not as a decimal fraction: "1.12"
// gives major 1, minor 12, and "1.05" equals "1.5". In "1.2.3" the minor part is "2.3", which
// to_unsigned refuses, as it does an empty side.
void parse_version(const char* text, DeviceConfig& config)
{
    const std::string s = text;
    const auto dot = s.find('.');
    if (dot == std::string::npos)
        throw UsageError("--version needs MAJOR.MINOR, not \"" + s + "\"");
    config.version_major = static_cast<std::uint8_t>(to_unsigned("version", s.substr(0, dot).c_str(), 255));
    config.version_minor = static_cast<std::uint16_t>(to_unsigned("version", s.substr(dot + 1).c_str(), 65535));
}

// Stores one option in `o`; given twice, the later value wins. `arg` is null for options without a
// value, so those cases must not read it. Rules that span several options are checked in
// parse_command_line after the loop.
void apply_option(int id, const char* arg, SimOptions& o)
{
    constexpr unsigned long long kMaxPack = 65534;
    switch (id) {
    case kDevice:
        o.device = arg;
        break;
    case kLink:
        o.link = arg;
        break;
    case kBaud:
        // 0 is accepted and means the same as leaving the option out: no pacing.
        o.baud = static_cast<unsigned>(to_unsigned("baud", arg, 4000000));
        break;
    case kVersion:
        parse_version(arg, o.device_config);
        break;
    case kShortStatus:
        o.device_config.short_status = true;
        break;
    case kResult:
        o.device_config.result_code = static_cast<std::uint8_t>(to_unsigned("result", arg, 255));
        break;
    case kImage:
        o.image_path = arg;
        break;
    case kReport:
        o.report_path = arg;
        break;
    case kSeed:
        // The limit is the full range of the type, so every seed that fits is accepted.
        o.faults.seed = to_unsigned("seed", arg, ~0ull);
        break;
    case kDrop:
        o.faults.drop = to_number("drop", arg, 0, 1);
        break;
    case kCorrupt:
        o.faults.corrupt = to_number("corrupt", arg, 0, 1);
        break;
    case kNoise:
        o.faults.noise = to_number("noise", arg, 0, 1);
        break;
    case kLoneEscape:
        o.faults.lone_escape = to_number("lone-escape", arg, 0, 1);
        break;
    case kDelay:
        o.faults.delay = to_number("delay", arg, 0, 1);
        break;
    case kDelayMs:
        o.faults.delay_ms = static_cast<unsigned>(to_unsigned("delay-ms", arg, 600000));
        break;
    case kSilentAfter:
        o.faults.silent_after = static_cast<unsigned>(to_unsigned("silent-after", arg, kMaxPack));
        break;
    case kHangupAfter:
        o.faults.hangup_after = static_cast<unsigned>(to_unsigned("hangup-after", arg, kMaxPack));
        break;
    case kDropResult:
        o.faults.drop_result = true;
        break;
    case kExitAfterResult:
        o.exit_after_result = true;
        break;
    case kHangupOnReset:
        o.hangup_on_reset = true;
        break;
    case kIdleExit:
        // The lower limit keeps out 0, with which the idle deadline would equal the time of the
        // last byte and the session would end at its first wait.
        o.idle_exit_s = to_number("idle-exit", arg, 0.001, 86400);
        break;
    default:
        // Reached only if a row is added to kLongOptions without a case here; help and getopt's
        // own error codes are handled before the call.
        throw UsageError("unknown option (see --help)");
    }
}

}  // namespace

// Fills `options` only when everything was accepted; otherwise `message` and `exit_code` say what
// to print and return. Arguments are taken in order, so --help wins over errors after it, but an
// error before it is reported first.
ParsedCommandLine parse_command_line(int argc, char** argv)
{
    ParsedCommandLine result;
    SimOptions options;
    opterr = 0;  // errors are reported here, in one format
    // getopt_long keeps its position in globals; the reset makes parsing start at the first
    // argument again.
    optind = 1;
    try {
        for (;;) {
            // Saved before the call, because getopt_long moves optind past what it reads.
            const int previous = optind;
            // The leading colon makes a missing value come back as ':' instead of '?', so the two
            // errors can be told apart. No short options are defined.
            const int id = getopt_long(argc, argv, ":", kLongOptions, nullptr);
            if (id == -1)
                break;
            if (id == kHelp) {
                result.message = kUsage;
                return result;
            }
            if (id == '?' || id == ':') {
                const char* given = previous < argc ? argv[previous] : "";
                throw UsageError(std::string(id == ':' ? "missing value for " : "unknown option ") + given);
            }
            apply_option(id, optarg, options);
        }
        if (optind < argc)
            throw UsageError(std::string("unexpected argument \"") + argv[optind] + "\"");
        // Checked after the loop so that the order of the two options does not matter.
        if (options.device && options.link)
            throw UsageError("--link makes a link to the simulator's own pseudo-terminal; it cannot go with --device");
    } catch (const UsageError& e) {
        result.message = std::string("kt850d-sim: ") + e.what() + "\n";
        result.exit_code = kExitUsage;
        return result;
    }
    result.options = std::move(options);
    return result;
}

}  // namespace ktsim
