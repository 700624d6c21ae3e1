// Parsing the command line of kt850d-flash.
#include "console/FlashOptions.h"

#include <boost/program_options.hpp>

#include <sstream>

#include "console/ExitCodes.h"
#include "protocol/UpdateOutcome.h"

namespace po = boost::program_options;

namespace {

// Turns the arguments into FlashOptions or an error text, and prints the help from the same option
// table, so the names parsed and the names shown stay together. The table keeps pointers to `o`
// and `give_up`, which must outlive any parse made with it. Options without a bound variable are
// plain switches, read later by counting them.
po::options_description named_options(FlashOptions& o, std::string& give_up)
{
    po::options_description named("Options");
    named.add_options()("port,p", po::value(&o.port)->value_name("PORT"),
                        "the serial port (a tty path; COMn on Windows)")(
        "no-reset", "send no reset command at the end")("log,l", po::value(&o.log_path)->value_name("PATH"),
                                                        "write the exchange trace to PATH")(
        "give-up", po::value(&give_up)->value_name("SECONDS"),
        "end the update after SECONDS without an answer from the device (default 30; 0 waits without end)")(
        "quiet,q", "print the result line only")("list-ports", "list the serial ports and exit")(
        "version", "the program's version and exit")("help,h", "this text");
    return named;
}

}  // namespace

// Parse errors come back as text in `error`, not as exceptions. A failed parse or a refused
// --give-up value returns before the switches are copied, so the options are complete only when no
// error was set.
ParsedOptions parse_flash_options(const std::vector<std::string>& args)
{
    ParsedOptions parsed;
    FlashOptions& o = parsed.options;
    std::string give_up;
    po::options_description all = named_options(o, give_up);
    // Added here and not in the shared table, so the help does not list it as an option; the
    // positional argument is stored under this name.
    all.add_options()("firmware", po::value(&o.firmware));
    po::positional_options_description positional;
    // At most one positional argument: a second file name makes the parser throw, which the catch
    // below turns into an error text.
    positional.add("firmware", 1);
    po::variables_map vm;
    try {
        // Guessing would accept a unique prefix such as --quie for --quiet; without it a long
        // option must be spelled in full.
        const int style = po::command_line_style::unix_style & ~po::command_line_style::allow_guessing;
        po::store(po::command_line_parser(args).options(all).positional(positional).style(style).run(), vm);
        // `store` only fills `vm`; this call copies the values into the bound variables, so
        // `give_up` and `o.firmware` are still empty before it.
        po::notify(vm);
    } catch (const po::error& error) {
        parsed.error = error.what();
        return parsed;
    }
    if (vm.count("give-up")) {
        // The value was bound as a string, so the range check happens here and the message can
        // quote exactly what was typed.
        const auto limit = parse_silence_seconds(give_up);
        if (!limit) {
            parsed.error = "--give-up takes whole seconds, 0 to 86400, not \"" + give_up + "\"";
            return parsed;
        }
        o.silence_limit = *limit;
    }
    // Inverted: the switch turns off something that is on by default, so a count of 0 gives true.
    o.reset = vm.count("no-reset") == 0;
    o.quiet = vm.count("quiet") != 0;
    o.list_ports = vm.count("list-ports") != 0;
    o.help = vm.count("help") != 0;
    o.version = vm.count("version") != 0;
    // Checked by hand after parsing, because marking the option as required would make `notify`
    // throw for a bare --help or --list-ports too.
    if (!o.help && !o.list_ports && !o.version && o.firmware.empty())
        parsed.error = "no firmware file given";
    return parsed;
}

std::string flash_usage()
{
    // Nothing is parsed here; these only give the table variables to bind to and stay unused.
    FlashOptions ignored;
    std::string ignored_value;
    std::ostringstream text;
    // Exit codes are streamed from their constants and follow any renumbering. The size limit, the
    // line settings and the 0-12 range are literal text and have to be kept in step by hand.
    text << "usage: kt850d-flash [-p PORT] [--no-reset] [-l PATH] [--give-up SECONDS] [-q] FIRMWARE\n"
            "       kt850d-flash --list-ports | --version | --help\n"
            "Flashes FIRMWARE into a KT850D on a serial line (57600 baud, 8N1).\n\n"
         << named_options(ignored, ignored_value)
         << "\nExit code: the device's result (0 success, 1-255 its error code), or\n"
         << "  " << flash_exit::no_device << " no device answers on the port (nothing of the image was sent)\n"
         << "  " << flash_exit::gave_up << " the device stopped answering (or never gave its result): given up\n"
         << "  " << flash_exit::bad_command_line
         << " bad command line (also a log path that is the firmware or the "
            "port)\n"
         << "  " << flash_exit::no_such_port << " no such port (or none given and not exactly one present)\n"
         << "  " << flash_exit::port_denied << " no permission on the port\n"
         << "  " << flash_exit::firmware_missing << " firmware file missing or unreadable\n"
         << "  " << flash_exit::firmware_empty << " firmware file empty\n"
         << "  " << flash_exit::firmware_too_large << " firmware file over 8388480 bytes\n"
         << "  " << flash_exit::port_busy << " port held by another program\n"
         << "  " << flash_exit::port_unusable << " not a serial port\n"
         << "  " << flash_exit::port_lost << " the port failed during the update\n"
         << "  " << flash_exit::interrupted << " stopped by Ctrl-C (or Ctrl-Break), " << flash_exit::terminated
         << " by SIGTERM, " << flash_exit::hung_up << " by SIGHUP (or the console window closed)\n"
         << "  " << update_outcome::kNoResult << " no result: the program crashed before the device's result\n"
         << "The device's codes in use are 0-12, but any code can be a device's. A device's result is\n"
            "always the last line on standard output, \"result CODE: TEXT\"; every other ending has no\n"
            "such line and ends with a \"kt850d-flash: \" line on standard error, which is where the\n"
            "program's own messages go; the progress goes to standard output.\n";
    return text.str();
}
