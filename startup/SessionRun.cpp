// The session run: the one main window, the optional automatic start, the message loop, and
// after it the exit code and the COM port remembered for the next session.
#include "startup/SessionRun.h"

#include "mainwindow/TMainWindow.h"
#include "platform/desktop.h"
#include "platform/registry.h"
#include "platform/taskbar.h"
#include "protocol/AlgorithmWork.h"
#include "protocol/EndOnTerminate.h"
#include "serial/MyWorkTransport.h"
#include "serial/TComPort.h"
#include "startup/FirmwareImage.h"
#include "startup/Fonts.h"
#include "startup/SessionSettings.h"
#include "startup/SessionTrace.h"

#include <memory>

namespace {

// The main window lives for the whole session; the engine, the transport and the port go with
// it when the session releases it.
std::shared_ptr<TMainWindow>& main_window()
{
    static std::shared_ptr<TMainWindow> window;
    return window;
}

std::shared_ptr<TMainWindow> create_main_window()
{
    std::shared_ptr<TMainWindow>& window = main_window();
    if (!window) {
        window = std::make_shared<TMainWindow>();
        window->autostart = session_settings().autostart;
    }
    if (!window->initialized)
        window->Initialize(firmware_image().title.c_str(), session_settings().comport);
    return window;
}

void start_by_itself(TMainWindow& window)
{
    if (window.autostart && !session_settings().test_gui && window.engine && window.engine->window == &window)
        window.engine->auto_start();
}

// Only a port that carried a successful update is worth remembering.
void remember_port_after_success(const TMainWindow& window)
{
    if (!window.engine || !window.engine->update_succeeded())
        return;
    platform::write_user_dword(kSettingsKey, kComPortValue, window.port_number());
}

// Runs the window's part of the session; returns the exit code.
int run_window(TMainWindow& window)
{
    if (window.hwnd == nullptr) {
        // Without a window nothing could ever end the message loop.
        platform::message_box(nullptr, L"Невозможно создать окно программы", L"Ошибка", MB_OK | MB_ICONERROR);
        return kNoWindowExitCode;
    }
    window.reset_enabled = session_settings().reset_enabled;
    start_by_itself(window);
    window.quit_on_destroy = true;

    platform::run_message_loop();

    const int exit_code = window.result_code;
    remember_port_after_success(window);
    return exit_code;
}

}  // namespace

void end_with_result_on_terminate() { end_on_terminate::install(write_outcome_file, platform::end_process_now); }

int run_session()
{
    int exit_code;
    {
        // For the taskbar object, which lives in this thread's apartment and goes with the
        // window, before the apartment ends. Without COM the update runs all the same.
        const platform::ComApartment apartment;
        exit_code = run_window(*create_main_window());
        // The window, the engine, its threads and the port end here, on this thread and before
        // the return, not among the static objects at process exit: their destruction releases
        // into process-wide registries and joins threads, and a fault there would replace the
        // device's result code that the parent program reads.
        main_window().reset();
    }
    delete_fonts();
    close_exchange_trace(exit_code);
    write_outcome_file(exit_code, end_on_terminate::device_result_so_far());
    return exit_code;
}
