// The console's stand-in for the main window.
#include "console/ConsoleWindow.h"

#include <boost/asio/post.hpp>

#include "console/AsioTimer.h"
#include "console/ExitCodes.h"
#include "protocol/AlgorithmWork.h"
#include "protocol/EndOnTerminate.h"
#include "protocol/ExchangeTrace.h"
#include "protocol/SilenceLimit.h"
#include "startup/SessionSettings.h"

namespace {

// The main window's texts for the same moments.
constexpr const wchar_t* kWaiting = L"Ожидание";
constexpr const wchar_t* kPortUnavailable = L"Порт занят или отсутствует";
constexpr const wchar_t* kNoAnswer = L"Нет ответа";

std::string utf8(const std::wstring& text) { return exchange_trace::one_line_utf8(text.c_str()); }

}  // namespace

ConsoleWindow::ConsoleWindow(boost::asio::io_context& front_end_loop, DisplayThread& progress_display, bool send_reset,
                             std::string port_name)
    : loop(front_end_loop), display(progress_display), reset(send_reset), port(std::move(port_name))
{}

template <class Step>
void ConsoleWindow::post(Step step)
{
    boost::asio::post(loop, std::move(step));
}

void ConsoleWindow::post_status1(const std::wstring& text)
{
    post([this, line = utf8(text)] { display.status1(line); });
}

void ConsoleWindow::post_status2(const std::wstring& text)
{
    post([this, line = utf8(text)] { display.status2(line); });
}

void ConsoleWindow::set_status2_now(const std::wstring& text) { display.status2(utf8(text)); }

void ConsoleWindow::post_bar_position(bool small_bar, unsigned value)
{
    if (!small_bar)
        post([this, value] { display.pack_sent(value); });
}

void ConsoleWindow::report_result(std::uint8_t code)
{
    post([this, code] { on_result(code); });
}

void ConsoleWindow::report_port_failure()
{
    post([this] { on_port_failure(); });
}

void ConsoleWindow::query_answered()
{
    post([this] {
        if (!outcome && !device_result)
            engine->start_load();
    });
}

void ConsoleWindow::report_silence(bool no_device)
{
    post([this, no_device] { on_silence(no_device); });
}

// Whether a device is there is asked first (the window's "Опросить"): a port where nothing
// answers gets nothing of the image.
void ConsoleWindow::start_update()
{
    display.status1(utf8(kWaiting));
    engine->probe_device();
}

void ConsoleWindow::request_close() { end_run(device_result.value_or(flash_exit::port_lost)); }

std::shared_ptr<EngineTimer> ConsoleWindow::create_timer() { return AsioTimer::create(loop); }

// As the window does after its result box: the reset (unless turned off), then the close step.
// A device that answers twice is shown once.
void ConsoleWindow::on_result(std::uint8_t code)
{
    if (device_result || outcome)
        return;
    device_result = code;
    end_on_terminate::note_device_result(code);
    display.result(code);
    engine->end_load();
}

// The window shows the port as unavailable and stops the exchange, leaving the choice of
// another port to the user; here the run ends. After the result the line may drop with the
// device's reset; the close step is under way then.
void ConsoleWindow::on_port_failure()
{
    if (device_result || outcome)
        return;
    engine->stop_exchange();
    display.status1(utf8(kPortUnavailable));
    display.ended("the port failed: " + utf8(kPortUnavailable) +
                  "; check the adapter and the cable, then run the update again");
    end_run(flash_exit::port_lost);
}

// The window would wait for the user; a console run ends, so a script never hangs.
void ConsoleWindow::on_silence(bool no_device)
{
    // The engine's time-outs have shown "Нет ответа" on the way.
    if (device_result || outcome)
        return;
    if (no_device) {
        display.ended("no device answers on " + port + ": " + utf8(kNoAnswer) + " to " + std::to_string(kQueryTries) +
                      " status requests; nothing of the image was sent. Check that this is the device's port, "
                      "that it is on and its cable plugged in");
        end_run(gave_up_exit::no_device);
        return;
    }
    display.ended(utf8(kNoAnswer) + ": " + silence_text(session_settings().silence_limit) +
                  "; the update was given up. Check the device and the cable and run the update again (--give-up "
                  "SECONDS waits longer, 0 without end)");
    end_run(gave_up_exit::silence);
}

void ConsoleWindow::interrupt(int exit_code, const std::string& why)
{
    if (outcome)
        return;
    if (device_result) {
        // The result is in and the reset on its way: finish as planned.
        return;
    }
    engine->stop_exchange();
    display.ended(why);
    end_run(exit_code);
}

void ConsoleWindow::end_run(int exit_code)
{
    if (!outcome)
        outcome = exit_code;
    loop.stop();
}
