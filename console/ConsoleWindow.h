// The engine's window in the console front end: the status texts and bar positions become the
// progress display, the result ends the run. Everything the engine posts from its worker or the
// line's thread is handed to the front end's event loop, so the display and the steps that end
// the run (end_load, stop_exchange, the close) run on the front end's thread, as the window's
// do on the window's thread.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "console/DisplayThread.h"
#include "protocol/EngineWindow.h"

class AlgorithmWork;

class ConsoleWindow : public EngineWindow {
public:
    ConsoleWindow(boost::asio::io_context& front_end_loop, DisplayThread& progress_display, bool send_reset,
                  std::string port_name);

    // Front end thread, before the exchange starts.
    void attach_engine(AlgorithmWork* exchange) { engine = exchange; }
    // Front end thread: the user stopped the run (Ctrl-C, SIGTERM); ends it with `exit_code`.
    void interrupt(int exit_code, const std::string& why);
    // The exit code once the run has ended; empty while it runs.
    std::optional<int> exit_code() const { return outcome; }

    void post_status1(const std::wstring& text) override;
    void post_status2(const std::wstring& text) override;
    void set_status2_now(const std::wstring& text) override;
    void post_bar_position(bool small_bar, unsigned value) override;
    void report_result(std::uint8_t code) override;
    void report_port_failure() override;
    void query_answered() override;
    void report_silence(bool no_device) override;
    bool is_ready() const override { return true; }
    bool reset_wanted() const override { return reset; }
    void start_update() override;
    void request_close() override;
    std::shared_ptr<EngineTimer> create_timer() override;

private:
    template <class Step>
    void post(Step step);
    void on_result(std::uint8_t code);
    void on_port_failure();
    void on_silence(bool no_device);
    void end_run(int exit_code);

    boost::asio::io_context& loop;
    DisplayThread& display;
    const bool reset;
    const std::string port;
    AlgorithmWork* engine = nullptr;
    std::optional<std::uint8_t> device_result;  // front end thread only
    std::optional<int> outcome;                 // front end thread only
};
