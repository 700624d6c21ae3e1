// The main window's behaviour once its controls exist: its messages, the result boxes, closing,
// its reaction to the state of the serial port, the COM-port choice and the three buttons.
#include "mainwindow/TMainWindow.h"

#include <commctrl.h>

#include <algorithm>

#include "MyWindowObject/Composiers.h"
#include "MyWindowObject/Controls.h"
#include "mainwindow/MyProcessContainer.h"
#include "mainwindow/MySettingsContainer.h"
#include "mainwindow/PortChoice.h"
#include "platform/desktop.h"
#include "platform/top_window.h"
#include "platform/window_timer.h"
#include "protocol/AlgorithmWork.h"
#include "protocol/MyListWindowTimer.h"
#include "serial/MyWorkTransport.h"
#include "startup/SessionSettings.h"

namespace {

// "Нажмите" and "Cтарт" in quotes; the "C" is a Latin capital letter.
constexpr const wchar_t* kPressStartPrompt = L"Нажмите \"Cтарт\"";
constexpr const wchar_t* kPortUnavailable = L"Порт занят или отсутствует";
constexpr const wchar_t* kWaiting = L"Ожидание";
constexpr const wchar_t* kSuccessText = L"Обновление ПО произведено успешно.";
constexpr const wchar_t* kSuccessCaption = L"Информация";

// Entry of the result table for a code: its own text for 0-12, one shared text above.
constexpr std::size_t kSharedErrorEntry = 13;

// With test_gui set, start_update and show_result still drive the window but leave out the
// engine's start_load and end_load.
bool test_mode() { return session_settings().test_gui; }

}  // namespace

LRESULT TMainWindow::user_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Runs ahead of the dispatch, so whatever message comes next after a failed post arms the
    // timer, even one that ends in the default procedure.
    arm_catch_up();
    // A registered id, not a constant, hence outside the switch.
    if (message == taskbar_created_message && message != 0) {
        on_taskbar_button_created();
        return 0;
    }
    switch (message) {
    case WM_CREATE:
        OnCreate(window);
        return 0;
    case WM_DESTROY:
        on_destroy(window);
        return 0;
    case WM_SIZE:
        on_size(wparam, lparam);
        return 0;
    case WM_CLOSE:
        // The default procedure is bypassed here: close_window has to stop the exchange before the
        // window is destroyed.
        close_window();
        return 0;
    case WM_GETMINMAXINFO:
        limit_tracking_size(window, *reinterpret_cast<MINMAXINFO*>(lparam));
        return 0;
    case msg_status_text:
        apply_status(wparam);
        return 0;
    case msg_final_result:
        show_result(static_cast<std::uint8_t>(wparam));
        return 0;
    case msg_port_failed:
        on_port_failed();
        return 0;
    case msg_gave_up:
        // A nonzero wParam means no device was found and gives no_device; zero gives silence.
        end_unattended(static_cast<std::uint8_t>(wparam != 0 ? gave_up_exit::no_device : gave_up_exit::silence));
        return 0;
    case WM_TIMER:
        // Timers with another id stay with the default procedure; only the catch-up timer is the
        // window's own.
        if (wparam != catch_up_timer)
            return platform::default_window_proc(window, message, wparam, lparam);
        catch_up();
        return 0;
    case msg_bar_position:
        on_bar_position(wparam);
        return 0;
    case kTimerRequestMessage:
        handle_timer_request(window, message, wparam);
        return 0;
    default:
        return platform::default_window_proc(window, message, wparam, lparam);
    }
}

// Runs synchronously inside close_window's destroy call. The taskbar goes first, while the window
// handle is still valid, and quit_on_destroy is cleared after use so that the quit message is
// posted once.
void TMainWindow::on_destroy(HWND window)
{
    taskbar.release();
    if (attached) {
        platform::clear_window_user_data(window);
        attached = false;
    }
    if (!timer_list.expired())
        process_timer_list().reset();
    if (quit_on_destroy) {
        platform::post_quit();
        quit_on_destroy = false;
    }
}

void TMainWindow::on_size(WPARAM kind, LPARAM size)
{
    if (destroying)
        return;
    // Recorded even when no layout follows, because limit_tracking_size reads it. A minimized
    // window keeps its last layout instead of being squeezed to the size that message carries.
    minimized = kind == SIZE_MINIMIZED;
    if (!minimized)
        resize(LOWORD(size), HIWORD(size));
}

void TMainWindow::limit_tracking_size(HWND window, MINMAXINFO& info)
{
    // Windows sends this message during creation too, before WM_CREATE has built the content; the
    // system's own limits in `info` then stay as they are.
    if (!ready || minimized || destroying)
        return;
    const platform::Size frame = platform::frame_size(window);
    // Tracking sizes cover the whole window, so the frame is added to what the content needs: a
    // minimum content width of 300 with 16 of frame gives 316.
    const LONG min_w = static_cast<LONG>(content ? content->min_width() : 0) + frame.width;
    const LONG min_h = static_cast<LONG>(content ? content->min_height() : 0) + frame.height;
    info.ptMinTrackSize = {min_w, min_h};
    if (fixed_width) {
        // Equal minimum and maximum tracking sizes keep the user from dragging this dimension at
        // all.
        info.ptMaxSize.x = min_w;
        info.ptMaxTrackSize.x = min_w;
    } else {
        info.ptMaxTrackSize.x = 800;
    }
    if (fixed_height) {
        info.ptMaxSize.y = min_h;
        info.ptMaxTrackSize.y = min_h;
    } else {
        info.ptMaxTrackSize.y = 600;
    }
}

void TMainWindow::apply_status(WPARAM which)
{
    if (which == 0)
        status_line1.apply();
    else if (which == 1)
        status_line2.apply();
}

// Shows the outcome on the taskbar, then in a box, then ends the load. The box is modal, so
// messages keep arriving while it is open and end_load waits until the user has dismissed it.
void TMainWindow::show_result(std::uint8_t code)
{
    if (code != 0 && process)
        taskbar.show_error(process->progress_column->bar_normal->range_max);
    if (code != 0) {
        // Code 5 takes entry 5; code 200 is cut to 13, the shared text.
        const std::size_t entry = std::min<std::size_t>(code, kSharedErrorEntry);
        platform::message_box(hwnd, engine->result_texts[entry], nullptr, MB_SETFOREGROUND | MB_ICONERROR);
    } else if (!autostart) {
        platform::message_box(hwnd, kSuccessText, kSuccessCaption, MB_SETFOREGROUND | MB_ICONINFORMATION);
    }
    if (!test_mode())
        engine->end_load();
}

void TMainWindow::on_port_failed()
{
    if (!engine)
        return;
    // Closed before the engine is told, so that the engine finds the port already shut when it
    // looks at the state.
    serial_port().Close(true);
    engine->notify_port_state();
}

// An unattended run that cannot go on closes with a code of its own, the lower line showing why.
void TMainWindow::end_unattended(std::uint8_t exit_code)
{
    // The first outcome wins: once a result or an earlier exit code is stored, a later reason to
    // give up changes nothing.
    if (destroying || result_code != no_result)
        return;
    result_code = exit_code;
    // Posted instead of closing at once, so the calling handler, on_port_state for one, returns
    // before the window is destroyed.
    platform::post_window_message(hwnd, WM_CLOSE, 0, 0);
}

void TMainWindow::on_taskbar_button_created()
{
    // Without a factory the taskbar object stays absent and the window runs on with no taskbar
    // progress.
    taskbar.button_created([this]() -> std::unique_ptr<platform::TaskbarButton> {
        return taskbar_factory ? taskbar_factory(hwnd) : nullptr;
    });
}

// A position posted before the exchange stopped may arrive after the buttons came back.
void TMainWindow::on_taskbar_position(unsigned position)
{
    if (destroying || !process || process->buttons_shown)
        return;
    taskbar.show_position(position, process->progress_column->bar_normal->range_max);
}

void TMainWindow::on_bar_position(WPARAM which)
{
    if (which > 1 || !process || !process->progress_column)
        return;
    const bool small_bar = which == 0;
    // The message says only which bar moved. take() fetches the newest position, so several moves
    // between two messages end up as one step of the bar.
    const unsigned position = (small_bar ? bar_small_position : bar_normal_position).take();
    const auto& bar = small_bar ? process->progress_column->bar_small : process->progress_column->bar_normal;
    if (bar && bar->hwnd != nullptr)
        platform::send_window_message(bar->hwnd, PBM_SETPOS, position, 0);
    // One message for both: under Wine each post is a wineserver request, a few per pack.
    if (!small_bar)
        on_taskbar_position(position);
}

void TMainWindow::arm_catch_up()
{
    if (catch_up_armed || !ready || destroying || !(result_unposted || port_failure_unposted))
        return;
    // If the timer cannot be set, the flag stays false and the next message tries again.
    catch_up_armed = platform::set_window_timer(hwnd, catch_up_timer, USER_TIMER_MINIMUM, nullptr);
}

void TMainWindow::catch_up()
{
    // One-shot: killed first, so that a modal result box does not see it again.
    platform::kill_window_timer(hwnd, catch_up_timer);
    catch_up_armed = false;
    if (destroying)
        return;
    // exchange() clears each flag as it reads it, so a delivery happens once. The port failure
    // goes first because show_result may stay in its box for as long as the user leaves it open.
    if (port_failure_unposted.exchange(false))
        on_port_failed();
    if (result_unposted.exchange(false))
        show_result(result_code);
}

// The exchange is stopped while the window still exists. Destroying it sends further messages
// before the call returns; `destroying` makes on_size, catch_up and the other handlers that test
// it ignore them.
void TMainWindow::close_window()
{
    if (engine)
        engine->stop_exchange();
    destroying = true;
    platform::destroy_window(hwnd);
    destroying = false;
}

// Brings the controls in line with the port. An open port enables the buttons if they are showing;
// a closed one ends the exchange, brings the buttons back disabled and leaves the port list
// usable.
void TMainWindow::on_port_state(bool open)
{
    if (!ready)
        return;
    if (open) {
        status_line1.set_now(kPressStartPrompt);
        if (process->buttons_shown)
            enable_action_buttons(true);
        return;
    }
    status_line1.set_now(kPortUnavailable);
    // switch_row_to_progress disabled the list for the length of the exchange; it has to work
    // again here, since choosing a port is the way out of this state.
    port_combo().set_parent_enabled(true);
    if (!process->buttons_shown)
        switch_row_to_buttons();
    enable_action_buttons(false);
    engine->stop_exchange();
    // Nobody is there to choose another port.
    if (session_settings().unattended)
        end_unattended(gave_up_exit::port_failed);
}

void TMainWindow::on_port_selected(MyWindowObject::MyComboBox*, int index)
{
    TComPort& port = serial_port();
    const unsigned old = port.port;
    const unsigned entry = port_choice::selected_entry(index, port.ports.size());
    port.port = entry;
    port.use_index = true;
    // Choosing the entry already in use while its port is open does not reopen it. Otherwise a
    // failed first attempt is repeated once, and the engine is told of the outcome either way.
    if (!port.running || old != entry) {
        port.Open();
        if (!port.running)
            port.Open();
    }
    engine->notify_port_state();
}

// Reached from the start button and, through EngineWindow, from the engine side. The row is
// switched only if the buttons are showing, so a call with the bars already up leaves the layout
// alone.
void TMainWindow::start_update()
{
    if (process->buttons_shown)
        switch_row_to_progress();
    if (engine->window) {
        post_status1(kWaiting);
        if (!test_mode())
            engine->start_load();
    }
}

void TMainWindow::on_query_button()
{
    if (ready && port_open() && engine->window) {
        post_status1(kWaiting);
        engine->query_device();
    }
}

void TMainWindow::on_start_button()
{
    if (ready && port_open())
        start_update();
}

void TMainWindow::on_exit_button() { close_window(); }

// The row holds one column at a time: the old one is hidden and taken out, the other put in, and
// the layout run last on the finished tree.
void TMainWindow::switch_row_to_progress()
{
    process->buttons_shown = false;
    process->button_column->hide();
    button_progress_row->remove_all_children();
    button_progress_row->add_children({process->progress_column});
    port_combo().set_parent_enabled(false);
    lay_out_again();
}

void TMainWindow::switch_row_to_buttons()
{
    // Set before the taskbar is cleared: on_taskbar_position tests it, so a bar message still in
    // the queue cannot bring the progress back.
    process->buttons_shown = true;
    taskbar.clear();
    process->progress_column->hide();
    button_progress_row->remove_all_children();
    button_progress_row->add_children({process->button_column});
    lay_out_again();
}

void TMainWindow::enable_action_buttons(bool on)
{
    process->button_column->button_get->set_parent_enabled(on);
    process->button_column->button_start->set_parent_enabled(on);
}

void TMainWindow::lay_out_again() { platform::send_restored_size(hwnd, width, height); }

MyWindowObject::MyComboBox& TMainWindow::port_combo() const { return *settings->rs232->com_combo; }
