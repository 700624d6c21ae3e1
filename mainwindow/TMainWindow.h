// The updater's only top-level window: the comment, the COM-port group, the two status lines,
// the action buttons or progress bars, and the exit button. It owns the update engine and reacts
// to what the engine and the serial link report.
//
// Threads: everything here runs on the user-interface thread except the posting operations of
// EngineWindow (status texts, bar positions, the result, the port failure), which any thread may
// call, and the read of `result_code` by the session. Other threads reach the window only by
// posting the private messages below.
//
// Locks: each StatusLine's `lock` (see StatusLine.h) is the only lock the window takes; it is
// held only while a pending text is copied, never together with another lock.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "MyWindowObject/MyWindow.h"
#include "mainwindow/LatestValue.h"
#include "mainwindow/StatusLine.h"
#include "mainwindow/TaskbarProgress.h"
#include "platform/taskbar.h"
#include "platform/window_messages.h"
#include "protocol/EngineWindow.h"

class AlgorithmWork;
class MyListWindowTimer;
class MyProcessContainer;
class MySettingsContainer;
class TComPort;
namespace MyWindowObject {
class HorisontalComposier;
class MyComboBox;
class MyEdit;
class MyLabel;
class MyPanel;
}  // namespace MyWindowObject
namespace main_window_layout {
struct RowHeights;
}

class TMainWindow : public MyWindowObject::MyWindow, public EngineWindow {
public:
    // Private messages, always posted, never sent.
    static constexpr UINT msg_status_text = WM_USER + 2;   // wParam 0: status_line1, 1: status_line2
    static constexpr UINT msg_final_result = WM_USER + 3;  // wParam: the device's result code
    static constexpr UINT msg_port_failed = WM_USER + 4;   // a read or write on the open port failed
    // WM_USER + 5 (kTimerRequestMessage): a window timer was started or stopped on another thread.
    // WM_USER + 6 is not used.
    // wParam 0: the activity bar moved, 1: the transfer bar (which the taskbar button shows too).
    static constexpr UINT msg_bar_position = WM_USER + 7;
    static constexpr UINT msg_gave_up = WM_USER + 8;  // the exchange gave up on a silent device (unattended)

    static constexpr std::uint8_t no_result = 127;
    // The window's own timer (WM_TIMER to the window procedure) that delivers what could not be
    // posted; far above the ids the engine's timers take (TimerIds.h hands out the smallest).
    static constexpr UINT_PTR catch_up_timer = 0x4B54;

    TMainWindow();
    ~TMainWindow() override;

    // Builds the engine side, chooses the COM port, creates, centres and shows the window. Runs
    // once. Returns whether the window exists, so the session can end instead of running a
    // message loop without a window.
    bool Initialize(const wchar_t* title, unsigned comport);
    // Builds the whole control tree; called on WM_CREATE from inside the creation call.
    void OnCreate(HWND new_hwnd);

    // What the engine asks of its window (EngineWindow.h says which thread calls what).
    void post_status1(const std::wstring& text) override;
    void post_status2(const std::wstring& text) override;
    void set_status2_now(const std::wstring& text) override;
    void post_bar_position(bool small_bar, unsigned value) override;
    void report_result(std::uint8_t code) override;
    void report_port_failure() override;
    void query_answered() override {}
    void report_silence(bool no_device) override;
    bool is_ready() const override { return ready; }
    bool reset_wanted() const override { return reset_enabled; }
    void start_update() override;
    void request_close() override;
    std::shared_ptr<EngineTimer> create_timer() override;

    // The number of the COM port in use (user-interface thread).
    unsigned port_number() const;

    LRESULT user_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;

    StatusLine status_line1;
    StatusLine status_line2;
    std::shared_ptr<MyWindowObject::MyPanel> panel;
    std::shared_ptr<MySettingsContainer> settings;
    std::shared_ptr<MyWindowObject::HorisontalComposier> button_progress_row;
    std::shared_ptr<MyProcessContainer> process;
    std::shared_ptr<AlgorithmWork> engine;
    std::weak_ptr<MyListWindowTimer> timer_list;
    bool destroying = false;
    // Written by the engine's worker on a final result, read by the session after the loop.
    std::atomic<std::uint8_t> result_code{no_result};
    // The final result or a port failure could not be posted (a full queue): the window's next
    // message arms catch_up_timer, whose WM_TIMER, a message of its own that needs no room in the
    // queue, delivers them. Not from inside that next message, which may be any message at all:
    // a result box is modal and would run its loop there.
    std::atomic<bool> result_unposted{false};
    std::atomic<bool> port_failure_unposted{false};
    // The latest positions for the activity bar and the transfer bar, each with at most one
    // message on its way (LatestValue.h); the taskbar button takes the transfer bar's.
    LatestValue bar_small_position;
    LatestValue bar_normal_position;
    bool autostart = false;
    bool reset_enabled = true;
    // Makes the taskbar object once the shell has announced the window's button (user-interface
    // thread); a test puts a recorder here before Initialize.
    std::function<std::unique_ptr<platform::TaskbarButton>(HWND)> taskbar_factory = platform::create_taskbar_button;
    // How the posting operations post (any thread); a test puts a failing one here before
    // Initialize, since Wine's queues never fill.
    std::function<bool(HWND, UINT, WPARAM, LPARAM)> post_message = platform::post_window_message;

private:
    std::weak_ptr<TMainWindow> weak_self();
    TComPort& serial_port() const;
    bool port_open() const;
    MyWindowObject::MyComboBox& port_combo() const;

    // Initialize
    void set_line_settings();
    bool create_window(const wchar_t* title);
    void centre_on_desktop();

    // OnCreate
    void build_settings_panel(const main_window_layout::RowHeights& rows);
    void attach_status_lines(const std::shared_ptr<MyWindowObject::MyLabel>& status1,
                             const std::shared_ptr<MyWindowObject::MyLabel>& status2);
    void register_action_buttons();
    void build_button_column(std::uint32_t box_width, const main_window_layout::RowHeights& rows);
    // Lowers the comment box so that the window's client area fits `client_height_available`.
    void fit_comment_box_height(MyWindowObject::MyEdit& comment, int client_height_available, std::uint32_t floor);
    void build_progress_column(std::uint32_t box_width, const main_window_layout::RowHeights& rows);
    void put_button_column_in_row();

    void post_status(StatusLine& line, WPARAM which, const std::wstring& text);
    void post_latest(LatestValue& value, unsigned position, UINT message, WPARAM wparam);

    // Messages
    void on_destroy(HWND window);
    void on_size(WPARAM kind, LPARAM size);
    void limit_tracking_size(HWND window, MINMAXINFO& info);
    void apply_status(WPARAM which);
    // Shows the result box (none for a success with autostart), then ends the run.
    void show_result(std::uint8_t code);
    void on_port_failed();
    void end_unattended(std::uint8_t exit_code);
    void on_taskbar_button_created();
    void on_taskbar_position(unsigned position);
    void on_bar_position(WPARAM which);
    // Arms catch_up_timer once something could not be posted (user-interface thread).
    void arm_catch_up();
    // The timer's message: the port failure, then the result, each once.
    void catch_up();
    bool catch_up_armed = false;
    // Stops the exchange and destroys the window, with `destroying` set meanwhile.
    void close_window();

    // Port state and port choice
    void on_port_state(bool open);
    void on_port_selected(MyWindowObject::MyComboBox* combo, int index);

    // Buttons
    void on_query_button();
    void on_start_button();
    void on_exit_button();

    // The progress area
    void switch_row_to_progress();
    void switch_row_to_buttons();
    void enable_action_buttons(bool on);
    // Sends WM_SIZE with the stored size, so the window lays out its changed tree.
    void lay_out_again();

    // The shell's "TaskbarButtonCreated" message; 0 when it has no id.
    UINT taskbar_created_message = 0;
    TaskbarProgress taskbar;
};
