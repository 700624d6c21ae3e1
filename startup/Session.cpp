// The start sequence of the updater, run on the process's main thread before any window
// or other thread exists.
#include "startup/Session.h"

#include "platform/desktop.h"
#include "platform/registry.h"
#include "protocol/ExchangeTrace.h"
#include "startup/Fonts.h"
#include "startup/ImageHandover.h"
#include "startup/SessionRun.h"
#include "startup/SessionSettings.h"
#include "startup/SessionTrace.h"
#include "startup/SystemMetrics.h"

namespace {

// Null until run_updater sets it, which happens only after the image has loaded.
HINSTANCE g_module = nullptr;

// In test mode the block name is ignored and this cannot report failure; otherwise the result is
// that of the block named by sh_name.
bool obtain_image()
{
    if (session_settings().test_gui) {
        load_test_content();
        return true;
    }
    return load_firmware_image(session_settings().shared_name);
}

}  // namespace

HINSTANCE module_instance() { return g_module; }

void read_system_metrics()
{
    SystemMetrics& m = system_metrics();
    m.cy_fixed_frame = platform::system_metric(SM_CYFIXEDFRAME);
    m.cx_fixed_frame = platform::system_metric(SM_CXFIXEDFRAME);
    m.cy_edge = platform::system_metric(SM_CYEDGE);
    m.cy_vscroll = platform::system_metric(SM_CYVSCROLL);
    m.cx_vscroll = platform::system_metric(SM_CXVSCROLL);
    m.cx_frame = platform::system_metric(SM_CXFRAME);
    m.cx_border = platform::system_metric(SM_CXBORDER);
    m.cy_border = platform::system_metric(SM_CYBORDER);
    m.dpi = platform::screen_dpi();
}

void read_remembered_port()
{
    constexpr unsigned kDefaultPort = 1;
    const std::optional<std::uint32_t> remembered = platform::read_user_dword(kSettingsKey, kComPortValue);
    // Gets the optional itself, so an absent value stays distinct from a stored 1.
    exchange_trace::remembered_port(remembered, kDefaultPort);
    session_settings().comport = remembered.value_or(kDefaultPort);
}

int run_updater()
{
    end_with_result_on_terminate();
    // Comes before the trace and the image, since both depend on settings filled here: log_path,
    // test_gui and shared_name.
    apply_command_line(platform::command_line_words());
    open_exchange_trace();
    // Leaves before create_fonts, so there are no fonts to delete; the -1 stands where run_session
    // passes the device's result, as no exchange has begun.
    if (!obtain_image()) {
        platform::message_box(nullptr, L"Невозможно открыть файл", L"Ошибка", MB_OK);
        close_exchange_trace(1);
        write_outcome_file(1, -1);
        return 1;
    }
    read_system_metrics();
    g_module = platform::current_module();
    read_remembered_port();
    platform::init_common_controls();
    create_fonts();
    // Creates the window from the port and title set above, and deletes the fonts once the window
    // is gone.
    return run_session();
}
