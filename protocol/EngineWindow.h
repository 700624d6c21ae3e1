// What the update engine needs of its main window, named as operations, so the engine depends
// on no window class and builds without Windows headers. The main window implements it; a test
// records what the engine asks for.
//
// Threads: the posting operations may be called from any thread (the engine's worker calls
// them); the others only on the user-interface thread, the thread of the window's message loop.
// None of them may wait for the user-interface thread or take an engine lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/EngineTimer.h"

class EngineWindow {
public:
    // Any thread: leaves `text` for the upper (lower) status line and has the window show it.
    virtual void post_status1(const std::wstring& text) = 0;
    virtual void post_status2(const std::wstring& text) = 0;
    // User-interface thread: shows `text` on the lower status line at once.
    virtual void set_status2_now(const std::wstring& text) = 0;
    // Any thread: moves the activity bar (small) or the transfer bar while the progress column
    // is shown; nothing happens otherwise.
    virtual void post_bar_position(bool small_bar, unsigned value) = 0;
    // Any thread: the device's final result; stored as the exit code and shown in a result box.
    virtual void report_result(std::uint8_t code) = 0;
    // Port input-output thread: a read or write of the open port failed.
    virtual void report_port_failure() = 0;
    // Any thread: the status request of a query was answered.
    virtual void query_answered() = 0;
    // Any thread: the exchange gave up on a silent device and stopped (only with a silence limit,
    // protocol/SilenceLimit.h): `no_device`, a probe before the transfer was never answered;
    // otherwise the device fell silent during the transfer or never gave its result.
    virtual void report_silence(bool no_device) = 0;

    // User-interface thread:
    // Whether the window has built its controls (the automatic start waits for it).
    virtual bool is_ready() const = 0;
    // Whether the reset command ends the update (the command line may turn it off).
    virtual bool reset_wanted() const = 0;
    // Shows the progress column, locks the port choice and starts the transfer.
    virtual void start_update() = 0;
    // Closes the window once the current message has been handled.
    virtual void request_close() = 0;
    // A new stopped timer whose callbacks run on this thread; empty while there is no timer list.
    virtual std::shared_ptr<EngineTimer> create_timer() = 0;

protected:
    ~EngineWindow() = default;
};
