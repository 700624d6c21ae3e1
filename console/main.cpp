// kt850d-flash: the update of a KT850D from a terminal, natively on Linux and as a Windows
// console program; the updater's engine behind a console front end.
#include <iostream>
#include <string>
#include <vector>

#include "console/ExitCodes.h"
#include "console/FirmwareFile.h"
#include "console/FlashOptions.h"
#include "console/FlashPort.h"
#include "console/FlashSession.h"
#include "console/FlashTrace.h"
#include "console/StopSignals.h"
#include "console/Terminal.h"
#include "protocol/EndOnTerminate.h"
#include "protocol/ExchangeTrace.h"
#include "startup/FirmwareImage.h"
#include "startup/SessionSettings.h"

namespace {

// Hands the exit code back so that a caller can report and leave in one return statement.
int refuse(int exit_code, const std::string& message)
{
    std::cerr << "kt850d-flash: " << message << '\n';
    return exit_code;
}

// Quiet wins even on a terminal; otherwise output sent to a file or pipe gets Lines.
ConsoleDisplay::Mode display_mode(const FlashOptions& options)
{
    if (options.quiet)
        return ConsoleDisplay::Mode::Quiet;
    return terminal::output_is_terminal() ? ConsoleDisplay::Mode::Terminal : ConsoleDisplay::Mode::Lines;
}

// Expects main to have loaded firmware_image() and filled session_settings() already. A port that
// fails to open comes back without a link but with its own exit code and message.
int update(const FlashOptions& options, const std::string& port_name)
{
    FlashPort port = open_flash_port(port_name);
    if (!port.link)
        return refuse(port.exit_code, port.message);
    if (!options.quiet)
        std::cout << "updating the device on " << port.name << " with " << options.firmware << " ("
                  << firmware_image().length << " bytes, " << firmware_image().pack_count << " packs)" << std::endl;
    // Only the link is moved out; the port's name and its remember callback are still used here
    // and below.
    const FlashOutcome outcome = run_flash_session(std::move(port.link), port.name, options, display_mode(options));
    // A failed update leaves the remembered port as it was. The callback may be unset, so it is
    // tested before the call.
    if (outcome.succeeded && port.remember)
        port.remember();
    return outcome.exit_code;
}

}  // namespace

int main(int argc, char** argv)
{
    // A crash is no result, never a device's error code; the trace is left without its outcome
    // line, which tells its reader that the run did not end in order.
    end_on_terminate::install(nullptr, terminal::end_process_now);
    terminal::prepare_output();
    const ParsedOptions parsed = parse_flash_options(terminal::program_arguments(argc, argv));
    if (!parsed.error.empty())
        return refuse(flash_exit::bad_command_line, parsed.error + " (see --help)");
    const FlashOptions& options = parsed.options;
    // Help, version and the port list are answered before the firmware is loaded, so they work
    // without a firmware file. A command line that does not parse has already been refused, even
    // with --help in it.
    if (options.help) {
        std::cout << flash_usage();
        return flash_exit::success;
    }
    if (options.version) {
        std::cout << "kt850d-flash " << KT_FLASH_VERSION << '\n';
        return flash_exit::success;
    }
    if (options.list_ports) {
        list_flash_ports(std::cout);
        return flash_exit::success;
    }
    const FirmwareLoad load = load_firmware_file(options.firmware, firmware_image());
    if (load.exit_code != 0)
        return refuse(load.exit_code, load.message);
    session_settings().autostart = true;
    session_settings().reset_enabled = options.reset;
    session_settings().silence_limit = options.silence_limit;
    // An empty name means that no port could be chosen. Opening it is left to update, so a trace
    // can be refused before that.
    const FlashPort chosen = choose_flash_port(options.port);
    if (chosen.name.empty())
        return refuse(chosen.exit_code, chosen.message);
    // The trace starts before the port is opened, so that the opening is recorded too. A refused
    // trace ends the run, while one that merely could not be started costs a warning and the
    // update goes on.
    if (!options.log_path.empty()) {
        const FlashTraceStart trace = start_flash_trace(options, chosen.name);
        if (trace.state == FlashTraceStart::State::refused)
            return refuse(flash_exit::bad_command_line, trace.message);
        if (trace.state == FlashTraceStart::State::without)
            std::cerr << "kt850d-flash: " << trace.message << std::endl;
    }
    const int exit_code = update(options, chosen.name);
    // The trace gets its outcome before the run is declared ended: a closed console window waits
    // for that end, and the system ends the process once its handler returns.
    exchange_trace::process_trace().finish(exit_code);
    stop_signals_run_ended();
    return exit_code;
}
