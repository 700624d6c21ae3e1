// The update engine against a scripted device on the far end of a COM port pair (COM8 for the
// updater, COM9 for the device, joined by the test rig). The engine runs with a main window
// object whose native windows are the test's own recorders: they log the status texts, the
// final-result and close messages and the progress-bar positions the engine posts.
#include "protocol/AlgorithmWork.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "MyWindowObject/Controls.h"
#include "mainwindow/MyProcessContainer.h"
#include "mainwindow/TMainWindow.h"
#include "protocol/DevicePackets.h"
#include "protocol/MyListWindowTimer.h"
#include "protocol/tests/ScriptedDevice.h"
#include "serial/MyWorkTransport.h"
#include "serial/TComPort.h"
#include "startup/FirmwareImage.h"
#include "tests/rig/RigCue.h"
#include "startup/SessionSettings.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kUpdaterPort = 8;
constexpr const char* kDevicePort = "COM9";

long long ms_between(DeviceClock::time_point a, DeviceClock::time_point b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// What reached the recorder windows, in arrival order.
struct Recorded {
    std::vector<std::wstring> status1;
    std::vector<std::wstring> status2;
    std::vector<WPARAM> final_results;
    int close_requests = 0;
    // The port's read or write failures the window was told of: such a failure ends the port's
    // input-output, and a transfer that stops after one must not pass for a silent stall.
    int port_failures = 0;
    std::vector<unsigned> small_bar;
    std::vector<unsigned> normal_bar;
};

Recorded* g_recorded = nullptr;
TMainWindow* g_window = nullptr;

std::wstring take_pending(StatusLine& line) { return line.take_pending(); }

// The window moves a bar to the latest position when its message comes, so positions the worker
// gave while one was on its way are skipped; the ones shown keep the engine's order.
bool shown_in_order_ending_alike(const std::vector<unsigned>& shown, const std::vector<unsigned>& given)
{
    auto next = given.begin();
    for (unsigned v : shown) {
        next = std::find(next, given.end(), v);
        if (next == given.end())
            return false;
        ++next;
    }
    return !shown.empty() && shown.back() == given.back();
}

LRESULT CALLBACK main_recorder_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (handle_timer_request(hwnd, msg, wparam))
        return 0;
    if (g_recorded && g_window) {
        if (msg == TMainWindow::msg_status_text && wparam == 0)
            g_recorded->status1.push_back(take_pending(g_window->status_line1));
        else if (msg == TMainWindow::msg_status_text && wparam == 1)
            g_recorded->status2.push_back(take_pending(g_window->status_line2));
        else if (msg == TMainWindow::msg_bar_position)  // the window moves the bars
            return g_window->user_wnd_proc(hwnd, msg, wparam, lparam);
        else if (msg == TMainWindow::msg_final_result)
            g_recorded->final_results.push_back(wparam);
        else if (msg == TMainWindow::msg_port_failed)
            ++g_recorded->port_failures;
        else if (msg == WM_CLOSE) {
            ++g_recorded->close_requests;
            return 0;
        }
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT CALLBACK bar_recorder_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == PBM_SETPOS && g_recorded) {
        const bool small = GetWindowLongPtrW(hwnd, GWLP_USERDATA) == 1;
        (small ? g_recorded->small_bar : g_recorded->normal_bar).push_back(static_cast<unsigned>(wparam));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

HWND make_recorder(const wchar_t* class_name, WNDPROC proc, LONG_PTR tag)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name;
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowW(class_name, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, tag);
    return hwnd;
}

void set_image(std::uint32_t length)
{
    FirmwareImage& image = firmware_image();
    image.bytes.resize(length);
    for (std::uint32_t i = 0; i < length; ++i)
        image.bytes[i] = static_cast<unsigned char>((i * 31 + i / 128) & 0xFF);
    set_image_length(image, length);
}

Bytes padded_image()
{
    Bytes bytes = firmware_image().bytes;
    bytes.resize(std::size_t{firmware_image().pack_count} * 128, 0x00);
    return bytes;
}

// Every copy of a pack the device received carries the same 128 bytes as the image.
void expect_every_pack_matches_image(const std::vector<ReceivedPayload>& log)
{
    const Bytes image = padded_image();
    for (const auto& r : log) {
        if (r.payload.empty() || r.payload[0] != 0x02)
            continue;
        ASSERT_EQ(r.payload.size(), 131u);
        const unsigned index = r.payload[1] | (r.payload[2] << 8);
        ASSERT_LT(index, firmware_image().pack_count);
        EXPECT_TRUE(std::equal(r.payload.begin() + 3, r.payload.end(), image.begin() + index * 128))
            << "pack " << index;
    }
}

// Packs go out in order: each one is the one before it again or the next one, never an
// earlier one, and none is left out.
void expect_packs_in_order_without_gaps(const std::vector<unsigned>& indices, unsigned pack_count)
{
    ASSERT_FALSE(indices.empty());
    EXPECT_EQ(indices.front(), 0u);
    for (std::size_t i = 1; i < indices.size(); ++i)
        ASSERT_TRUE(indices[i] == indices[i - 1] || indices[i] == indices[i - 1] + 1u)
            << "pack " << indices[i] << " after pack " << indices[i - 1] << " (position " << i << ")";
    EXPECT_EQ(indices.back(), pack_count - 1);
}

std::vector<DeviceAnswer> ack_of(const Bytes& pack, std::chrono::milliseconds delay = 0ms)
{
    return {{{0x02, pack[1], pack[2]}, delay}};
}

void spin_for(std::chrono::microseconds span)
{
    const auto end = DeviceClock::now() + span;
    while (DeviceClock::now() < end) {
    }
}

bool is_pack(const Bytes& p, unsigned index)
{
    return p.size() == 131 && p[0] == 0x02 && static_cast<unsigned>(p[1] | (p[2] << 8)) == index;
}

class EngineOnLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        session_settings() = SessionSettings{};
        window = std::make_shared<TMainWindow>();
        g_window = window.get();
        g_recorded = &recorded;
        window->hwnd = make_recorder(L"kt_engine_main_recorder", main_recorder_proc, 0);
        ASSERT_NE(window->hwnd, nullptr);
        window->ready = true;
        window->process = std::make_shared<MyProcessContainer>();
        window->process->buttons_shown = false;  // the progress column stands in the row
        window->process->progress_column->bar_small->hwnd =
            make_recorder(L"kt_engine_bar_recorder", bar_recorder_proc, 1);
        window->process->progress_column->bar_normal->hwnd =
            make_recorder(L"kt_engine_bar_recorder", bar_recorder_proc, 2);
        window->status_line2.attach(std::make_shared<MyWindowObject::MyLabel>());
        window->timer_list = attach_timer_list(window->hwnd);
    }

    // The engine as the main window's initialisation makes it, with the port chosen and open.
    void start_engine(bool open_port = true)
    {
        engine = std::make_shared<AlgorithmWork>(window.get(), std::make_shared<MyWorkTransport>([](bool) {}));
        window->engine = engine;
        TComPort& port = *engine->port();
        port.port = kUpdaterPort;
        port.use_index = false;
        port.selectors_attached = true;  // the settings group's binding, without its controls
        if (open_port) {
            port.Open();
            ASSERT_TRUE(port.running) << "COM8 did not open: run under the rig (--pair 8:9)";
        }
        engine->start_receiving();
        engine->create_timers();
    }

    void TearDown() override
    {
        device.reset();
        window->engine.reset();
        engine.reset();
        process_timer_list().reset();
        window.reset();
        g_window = nullptr;
        g_recorded = nullptr;
    }

    void pump_for(std::chrono::milliseconds span)
    {
        pump_until([] { return false; }, span);
    }

    template <class Pred>
    bool pump_until(Pred done, std::chrono::milliseconds limit)
    {
        const auto end = DeviceClock::now() + limit;
        while (!done()) {
            if (DeviceClock::now() >= end)
                return false;
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            Sleep(1);
        }
        return true;
    }

    bool pump_until_final_result(std::chrono::milliseconds limit = 20s)
    {
        return pump_until([this] { return !recorded.final_results.empty(); }, limit);
    }

    void run_device(ScriptedDevice::Script script)
    {
        device = std::make_unique<ScriptedDevice>(kDevicePort, std::move(script));
        ASSERT_TRUE(device->is_open()) << "COM9 did not open: run under the rig (--pair 8:9)";
    }

    // Which side stopped, for a transfer that does not end.
    std::string both_sides()
    {
        return device->describe() + "; the engine is in state " + std::to_string(engine->current_state()) +
               (engine->sending() ? ", a send under way" : ", no send under way") + "; the port failed " +
               std::to_string(recorded.port_failures) + " times";
    }

    void expect_successful_transfer()
    {
        ASSERT_TRUE(pump_until_final_result()) << both_sides();
        pump_for(100ms);  // the last status texts
        EXPECT_EQ(recorded.port_failures, 0);
        const auto log = device->received();
        expect_every_pack_matches_image(log);
        EXPECT_EQ(joined_pack_data(log), padded_image());
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().payload, make_gogogo(firmware_image().length));
        EXPECT_EQ(recorded.final_results, std::vector<WPARAM>{0});
        ASSERT_FALSE(recorded.status1.empty());
        EXPECT_EQ(recorded.status1.back(), L"ЗАВЕРШЕНО");
        EXPECT_EQ(window->result_code.load(), 0);
        EXPECT_TRUE(engine->update_succeeded());
        EXPECT_EQ(engine->current_state(), AlgorithmWork::Idle);
    }

    Recorded recorded;
    std::shared_ptr<TMainWindow> window;
    std::shared_ptr<AlgorithmWork> engine;
    std::unique_ptr<ScriptedDevice> device;
};

auto well_behaved = [](const Bytes& p, const std::vector<ReceivedPayload>&) { return ScriptedDevice::well_behaved(p); };

TEST_F(EngineOnLine, OnePackImageGoesStraightToTheGogogoCommand)
{
    set_image(100);
    run_device(well_behaved);
    start_engine();
    engine->start_load();
    expect_successful_transfer();
    const auto log = device->received();
    ASSERT_EQ(log.size(), 2u);  // pack 0, GOGOGO; no request in between
    EXPECT_TRUE(is_pack(log[0].payload, 0));
    EXPECT_EQ(log[1].payload, Bytes({0x03, 100, 0, 0, 0}));
    EXPECT_EQ(recorded.normal_bar, std::vector<unsigned>{0});
    EXPECT_EQ(recorded.small_bar, std::vector<unsigned>{15});
}

TEST_F(EngineOnLine, FortyPackImageInterleavesRequestsAndCyclesTheActivityBar)
{
    set_image(40 * 128 - 5);
    run_device(well_behaved);
    start_engine();
    engine->start_load();
    expect_successful_transfer();

    const auto log = device->received();
    std::vector<unsigned> packs_after_request;
    for (std::size_t i = 0; i + 1 < log.size(); ++i)
        if (log[i].payload == make_request() && log[i + 1].payload.size() == 131)
            packs_after_request.push_back(log[i + 1].payload[1]);
    EXPECT_EQ(packs_after_request, (std::vector<unsigned>{2, 17, 32}));
    EXPECT_EQ(count_of_type(log, 0x01), 3u);
    EXPECT_EQ(pack_indices(log).size(), 40u);  // no repeats on a willing device

    std::vector<unsigned> activity;
    for (unsigned round : {15u, 15u, 9u})
        for (unsigned v = 1; v <= round; ++v)
            activity.push_back(v);
    activity.push_back(15);
    EXPECT_TRUE(shown_in_order_ending_alike(recorded.small_bar, activity));
    std::vector<unsigned> transfer(40);
    for (unsigned i = 0; i < 40; ++i)
        transfer[i] = i;
    EXPECT_TRUE(shown_in_order_ending_alike(recorded.normal_bar, transfer));
    // Once the device has told its version, acknowledgements show it. The line shows the text
    // left last when the window gets to it, so on a busy machine the first "Успешно" may
    // already have been replaced; none may come after the version.
    const auto version = std::find(recorded.status2.begin(), recorded.status2.end(), L"Версия : 2.10");
    ASSERT_NE(version, recorded.status2.end());
    EXPECT_EQ(std::count(version, recorded.status2.end(), L"Успешно"), 0);
}

TEST_F(EngineOnLine, RepeatedAcknowledgementIsIgnored)
{
    set_image(10 * 128);
    run_device([](const Bytes& p, const std::vector<ReceivedPayload>&) {
        if (is_pack(p, 5)) {
            auto answers = ack_of(p);
            answers.push_back({{0x02, 0x05, 0x00}, 50ms});  // arrives after pack 6 went out
            return answers;
        }
        return ScriptedDevice::well_behaved(p);
    });
    start_engine();
    engine->start_load();
    expect_successful_transfer();
    const auto indices = pack_indices(device->received());
    EXPECT_EQ(indices, (std::vector<unsigned>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(EngineOnLine, UnansweredPackIsRepeatedEverySecond)
{
    set_image(12 * 128);
    run_device([](const Bytes& p, const std::vector<ReceivedPayload>& log) {
        if (is_pack(p, 7)) {
            const auto first =
                std::find_if(log.begin(), log.end(), [](const ReceivedPayload& r) { return is_pack(r.payload, 7); });
            if (first == log.end() - 1)  // the first pack 7: answered only 3.5 s later
                return ack_of(p, 3500ms);
            return std::vector<DeviceAnswer>{};
        }
        return ScriptedDevice::well_behaved(p);
    });
    start_engine();
    engine->start_load();
    expect_successful_transfer();

    const auto log = device->received();
    std::vector<DeviceClock::time_point> sent_at;
    for (const auto& r : log)
        if (is_pack(r.payload, 7))
            sent_at.push_back(r.at);
    ASSERT_EQ(sent_at.size(), 4u);
    for (std::size_t i = 1; i < sent_at.size(); ++i) {
        EXPECT_GE(ms_between(sent_at[i - 1], sent_at[i]), 900) << "repeat " << i;
        EXPECT_LE(ms_between(sent_at[i - 1], sent_at[i]), 1400) << "repeat " << i;
    }
    EXPECT_EQ(window->status_line2.shown, L"Нет ответа");
    EXPECT_EQ(pack_indices(log).size(), 12u + 3u);
}

TEST_F(EngineOnLine, PulledLineDuringTransferReachesTheWindowAsAPortFailure)
{
    struct Replug {
        ~Replug() { ktrig::replug(kUpdaterPort); }
    } replug_afterwards;
    set_image(40 * 128);
    run_device([](const Bytes& p, const std::vector<ReceivedPayload>&) {
        if (is_pack(p, 5))  // unanswered: the transfer waits while the line is pulled
            return std::vector<DeviceAnswer>{};
        return ScriptedDevice::well_behaved(p);
    });
    start_engine();
    engine->start_load();
    ASSERT_TRUE(pump_until([this] { return pack_indices(device->received()).size() >= 6; }, 20s)) << both_sides();
    ASSERT_TRUE(ktrig::hang_up(kUpdaterPort)) << "the test runs under the rig";
    EXPECT_TRUE(pump_until([this] { return recorded.port_failures > 0; }, 20s)) << both_sides();
    EXPECT_TRUE(recorded.final_results.empty());
}

TEST_F(EngineOnLine, FinalResultDuringTransferEndsItAtOnce)
{
    set_image(10 * 128);
    run_device([](const Bytes& p, const std::vector<ReceivedPayload>&) {
        if (is_pack(p, 3))  // the result, then an acknowledgement that must be dropped
            return std::vector<DeviceAnswer>{{{0x03, 0x04}}, {{0x02, 0x03, 0x00}}};
        return ScriptedDevice::well_behaved(p);
    });
    start_engine();
    engine->start_load();
    ASSERT_TRUE(pump_until_final_result()) << both_sides();
    pump_for(1300ms);  // past the pack time-out: no repeat may follow
    EXPECT_EQ(pack_indices(device->received()), (std::vector<unsigned>{0, 1, 2, 3}));
    EXPECT_EQ(recorded.final_results, std::vector<WPARAM>{4});
    EXPECT_EQ(recorded.status1.back(), L"ОШИБКА!");
    EXPECT_EQ(window->result_code.load(), 4);
    EXPECT_FALSE(engine->update_succeeded());
    EXPECT_EQ(engine->current_state(), AlgorithmWork::Idle);
    EXPECT_STREQ(engine->result_texts[4], result_text(4));
}

TEST_F(EngineOnLine, VersionQueryShowsTheVersionAndEndsTheQuery)
{
    set_image(128);
    run_device([](const Bytes& p, const std::vector<ReceivedPayload>&) {
        if (p == make_request())  // a second answer must find the query over
            return std::vector<DeviceAnswer>{{{0x01, 0x02, 0x0A, 0x00}}, {{0x01, 0x00}, 30ms}};
        return std::vector<DeviceAnswer>{};
    });
    start_engine();
    engine->query_device();
    ASSERT_TRUE(pump_until([this] { return !recorded.status2.empty(); }, 5s));
    pump_for(800ms);  // past the request time-out: no repeat
    EXPECT_EQ(recorded.status2, std::vector<std::wstring>{L"Версия : 2.10"});
    EXPECT_EQ(recorded.status1, std::vector<std::wstring>{L""});
    EXPECT_EQ(count_of_type(device->received(), 0x01), 1u);
    EXPECT_EQ(engine->current_state(), AlgorithmWork::Idle);
}

// The stand-in itself: a device that stops reading while it answers looks exactly like an
// updater that stops sending (a transfer once stalled so on a busy machine, with the device's
// log ending at its own late answer). Here its answers cannot be written at all: the rig stops
// taking what COM9 sends, and each answer is larger than the line's buffer. The repeated
// requests must still reach the device's log.
TEST_F(EngineOnLine, DeviceKeepsReadingWhileItsAnswerCannotBeWritten)
{
    set_image(128);
    run_device([](const Bytes& p, const std::vector<ReceivedPayload>&) {
        if (p == make_request())
            return std::vector<DeviceAnswer>{{Bytes(256 * 1024, 0x5A)}};
        return std::vector<DeviceAnswer>{};
    });
    ASSERT_TRUE(ktrig::pause(9)) << "run under the rig (--pair 8:9)";
    start_engine();
    engine->query_device();
    const bool read_on = pump_until([this] { return count_of_type(device->received(), 0x01) >= 3; }, 5s);
    engine->stop_exchange();
    ASSERT_TRUE(ktrig::resume(9));
    pump_for(1500ms);  // the answers drain before the device is closed
    EXPECT_TRUE(read_on) << device->describe();
}

TEST_F(EngineOnLine, UnansweredQueryIsRepeatedEveryHalfSecond)
{
    set_image(128);
    run_device([](const Bytes& p, const std::vector<ReceivedPayload>& log) {
        if (p == make_request() && count_of_type(log, 0x01) == 3)
            return std::vector<DeviceAnswer>{{{0x01, 0x00}}};
        return std::vector<DeviceAnswer>{};
    });
    start_engine();
    engine->query_device();
    ASSERT_TRUE(pump_until([this] { return !recorded.status2.empty(); }, 5s));
    const auto log = device->received();
    ASSERT_EQ(count_of_type(log, 0x01), 3u);
    EXPECT_GE(ms_between(log[0].at, log[2].at), 900);
    EXPECT_LE(ms_between(log[0].at, log[2].at), 1500);
    EXPECT_EQ(window->status_line2.shown, L"Нет ответа");
    EXPECT_EQ(recorded.status2.back(), L"Успешно");
}

struct EndCase {
    const char* name;
    bool reset_enabled;
    std::size_t resets;
};

class EndOfUpdate : public EngineOnLine, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndOfUpdate, SendsTheResetUnlessDisabledAndClosesTheWindowAfterTheStep)
{
    set_image(128);
    run_device([](const Bytes&, const std::vector<ReceivedPayload>&) { return std::vector<DeviceAnswer>{}; });
    start_engine();
    window->reset_enabled = GetParam().reset_enabled;
    const auto called = DeviceClock::now();
    engine->end_load();
    EXPECT_EQ(engine->current_state(), AlgorithmWork::Closing);
    ASSERT_TRUE(pump_until([this] { return recorded.close_requests > 0; }, 3s));
    const long long close_after = ms_between(called, DeviceClock::now());
    EXPECT_GE(close_after, 90);
    EXPECT_LE(close_after, 600);
    pump_for(300ms);
    EXPECT_EQ(recorded.close_requests, 1);
    const auto log = device->received();
    EXPECT_EQ(count_of_type(log, 0x04), GetParam().resets);
    EXPECT_EQ(log.size(), GetParam().resets);
}

// A device whose adapter drops the line at the reset makes the window stop the exchange; the
// window must still close at the step.
TEST_F(EngineOnLine, StopAfterTheResultStillClosesTheWindow)
{
    set_image(128);
    run_device([](const Bytes&, const std::vector<ReceivedPayload>&) { return std::vector<DeviceAnswer>{}; });
    start_engine();
    engine->end_load();
    engine->stop_exchange();
    EXPECT_EQ(engine->current_state(), AlgorithmWork::Closing);
    ASSERT_TRUE(pump_until([this] { return recorded.close_requests > 0; }, 3s));
}

INSTANTIATE_TEST_SUITE_P(ResetOption, EndOfUpdate,
                         ::testing::Values(EndCase{"reset", true, 1}, EndCase{"dis_res", false, 0}),
                         [](const ::testing::TestParamInfo<EndCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST_F(EngineOnLine, AutoStartWithTheLineClosedStaysIdleAndSendsNothing)
{
    set_image(128);
    run_device(well_behaved);
    start_engine(false);
    engine->auto_start();
    EXPECT_EQ(engine->current_state(), AlgorithmWork::AutoStartPending);
    pump_for(400ms);
    EXPECT_EQ(engine->current_state(), AlgorithmWork::Idle);
    EXPECT_TRUE(device->received().empty());
}

TEST_F(EngineOnLine, StopDuringTransferCancelsTheTimeOutAndDropsLateAnswers)
{
    set_image(10 * 128);
    run_device([](const Bytes& p, const std::vector<ReceivedPayload>&) {
        if (p.size() == 131)
            return ack_of(p, 300ms);
        return ScriptedDevice::well_behaved(p);
    });
    start_engine();
    engine->start_load();
    ASSERT_TRUE(pump_until([this] { return pack_indices(device->received()).size() == 3; }, 5s));
    engine->stop_exchange();  // the acknowledgement of pack 2 is still on its way
    EXPECT_EQ(engine->current_state(), AlgorithmWork::Idle);
    pump_for(1500ms);  // past the acknowledgement and the pack time-out
    EXPECT_EQ(pack_indices(device->received()), (std::vector<unsigned>{0, 1, 2}));
    EXPECT_TRUE(window->status_line2.shown.empty());
    EXPECT_TRUE(recorded.final_results.empty());
}

TEST_F(EngineOnLine, TestGuiModeDoesNoProtocolWork)
{
    set_image(128);
    session_settings().test_gui = true;
    run_device(well_behaved);
    start_engine();
    engine->query_device();
    engine->stop_exchange();
    pump_for(700ms);
    EXPECT_TRUE(device->received().empty());
    EXPECT_EQ(engine->current_state(), AlgorithmWork::Idle);
    EXPECT_TRUE(recorded.status2.empty());
}

// A time-out and the acknowledgement of the same pack meet on two threads: the device answers
// each pack just when its time-out falls due. Whichever wins, packs must neither be skipped
// nor go out after a later one.
TEST_F(EngineOnLine, AcknowledgementMeetingTheTimeOutKeepsPacksInOrder)
{
    set_image(14 * 128);
    run_device([](const Bytes& p, const std::vector<ReceivedPayload>& log) {
        if (p.size() == 131)
            return ack_of(p, std::chrono::milliseconds(990 + static_cast<int>(log.size() % 5) * 5));
        return ScriptedDevice::well_behaved(p);
    });
    start_engine();
    engine->start_load();
    ASSERT_TRUE(pump_until_final_result(60s)) << both_sides();
    const auto log = device->received();
    expect_every_pack_matches_image(log);
    expect_packs_in_order_without_gaps(pack_indices(log), 14);
    EXPECT_EQ(joined_pack_data(log), padded_image());
    EXPECT_EQ(recorded.final_results, std::vector<WPARAM>{0});
}

// The same meeting driven directly, many times: an acknowledgement handled on one thread while
// the time-out fires on the window's thread, released together.
TEST_F(EngineOnLine, ConcurrentTimeOutAndAcknowledgementNeverReorderPacks)
{
    constexpr unsigned packs = 600;
    set_image(packs * 128);
    run_device([](const Bytes&, const std::vector<ReceivedPayload>&) { return std::vector<DeviceAnswer>{}; });
    start_engine();
    engine->start_load();
    // One acknowledging thread for all rounds, released by a spinning start signal, so both
    // calls begin within a fraction of a microsecond; offsets of a few microseconds each way,
    // swept over the rounds, make them meet at every phase of each other's work.
    std::atomic<unsigned> released{0};
    std::atomic<unsigned> acknowledged{0};
    std::thread acknowledging([&] {
        for (unsigned index = 0; index + 1 < packs; ++index) {
            while (released.load() != index + 1) {
            }
            spin_for(std::chrono::microseconds(index % 8 * 3));
            engine->on_answer({0x02, static_cast<unsigned char>(index & 0xFF), static_cast<unsigned char>(index >> 8)});
            acknowledged = index + 1;
        }
    });
    for (unsigned index = 0; index + 1 < packs; ++index) {
        released = index + 1;
        spin_for(std::chrono::microseconds(index / 8 % 8 * 3));
        engine->on_answer_timeout();
        while (acknowledged.load() != index + 1) {
        }
    }
    acknowledging.join();
    // Repeats count too, so as many packs as the image holds may have come before its last one
    // has: a loaded machine is still sending then.
    ASSERT_TRUE(pump_until(
        [&] {
            const auto indices = pack_indices(device->received());
            return !indices.empty() && indices.back() == packs - 1;
        },
        20s))
        << both_sides();
    pump_for(200ms);
    const auto log = device->received();
    expect_every_pack_matches_image(log);
    expect_packs_in_order_without_gaps(pack_indices(log), packs);
    EXPECT_EQ(joined_pack_data(log), padded_image());
}

}  // namespace
