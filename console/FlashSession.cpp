// The run of one update from the console.
#include "console/FlashSession.h"

#include <boost/asio/io_context.hpp>
#include <iostream>

#include "console/ConsoleWindow.h"
#include "console/ExitCodes.h"
#include "console/FlashOptions.h"
#include "console/StopSignals.h"
#include "console/Terminal.h"
#include "protocol/AlgorithmWork.h"
#include "startup/FirmwareImage.h"

FlashOutcome run_flash_session(std::shared_ptr<WorkLink> link, const std::string& port_name,
                               const FlashOptions& options, ConsoleDisplay::Mode mode)
{
    boost::asio::io_context loop;
    ConsoleDisplay shown(std::cout, std::cerr, mode, terminal::columns, std::chrono::steady_clock::now);
    shown.begin(firmware_image().pack_count, firmware_image().length);
    // Declared before the window and the engine, so it is still there when they go.
    DisplayThread display(shown);
    ConsoleWindow window(loop, display, options.reset, port_name);
    auto engine = std::make_shared<AlgorithmWork>(&window, std::move(link));
    window.attach_engine(engine.get());

    const StopSignals stops(
        loop, [&window](const StopRequest& request) { window.interrupt(request.exit_code, request.why); });

    // The updater's start with --autostart: the receiver, the timers and the worker, then the
    // start step.
    engine->start_receiving();
    engine->create_timers();
    engine->auto_start();
    loop.run();

    FlashOutcome outcome;
    outcome.exit_code = window.exit_code().value_or(flash_exit::port_lost);
    outcome.succeeded = engine->update_succeeded();
    // The worker ends and the line closes before the trace gets its outcome; then the display
    // shows what is left for it (a terminal held back by Ctrl-S has it once it is let go).
    engine.reset();
    display.finish();
    return outcome;
}
