// The main window's taskbar progress under Wine: a real window on COM8 and a scripted device on
// COM9, joined back to back by the rig, with a recorder standing in for the shell's taskbar
// object. The test sends the shell's "TaskbarButtonCreated" itself, since Wine need not.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "mainwindow/MyProcessContainer.h"
#include "mainwindow/TMainWindow.h"
#include "mainwindow/tests/WindowTestSession.h"
#include "protocol/AlgorithmWork.h"
#include "protocol/DevicePackets.h"
#include "protocol/tests/ScriptedDevice.h"
#include "startup/FirmwareImage.h"
#include "tests/rig/RigCue.h"

using namespace window_test;
using platform::TaskbarState;

namespace {

constexpr unsigned kUpdaterPort = 8;
constexpr const char* kDevicePort = "COM9";

struct TaskbarCall {
    bool is_value;
    std::uint64_t completed;
    std::uint64_t total;
    TaskbarState state;
    int object;  // which created object took the call, from 1
    DWORD thread;
    HWND window;
};

// What the recorders saw. Calls come on the window's thread, which is the test's; the lock is for
// a wrong call from the engine's worker, which the thread id then shows.
struct TaskbarLog {
    std::mutex lock;
    std::vector<TaskbarCall> calls;
    int created = 0;
    int released = 0;
    bool missing = false;  // the factory finds no taskbar object
    int fail_from = -1;    // the index of the first call that fails, -1 for none

    std::vector<TaskbarCall> copy()
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
};

class RecordingButton : public platform::TaskbarButton {
public:
    RecordingButton(TaskbarLog& shared_log, HWND owner, int number) : log(shared_log), window(owner), object(number) {}
    ~RecordingButton() override
    {
        std::lock_guard<std::mutex> guard(log.lock);
        ++log.released;
    }

    bool set_progress_value(std::uint64_t completed, std::uint64_t total) override
    {
        return record({true, completed, total, TaskbarState::none, object, GetCurrentThreadId(), window});
    }
    bool set_progress_state(TaskbarState state) override
    {
        return record({false, 0, 0, state, object, GetCurrentThreadId(), window});
    }

private:
    bool record(const TaskbarCall& call)
    {
        std::lock_guard<std::mutex> guard(log.lock);
        log.calls.push_back(call);
        return log.fail_from < 0 || static_cast<int>(log.calls.size()) <= log.fail_from;
    }

    TaskbarLog& log;
    const HWND window;
    const int object;
};

std::vector<DeviceAnswer> well_behaved(const Bytes& p, const std::vector<ReceivedPayload>&)
{
    return ScriptedDevice::well_behaved(p);
}

bool is_pack(const Bytes& p, unsigned index)
{
    return p.size() == 131 && p[0] == 0x02 && static_cast<unsigned>(p[1] | (p[2] << 8)) == index;
}

// Every pack acknowledged `delay` late, so a transfer lasts long enough to act during it.
ScriptedDevice::Script slow_device(std::chrono::milliseconds delay)
{
    return [delay](const Bytes& p, const std::vector<ReceivedPayload>&) {
        if (p.size() == 131)
            return std::vector<DeviceAnswer>{{{0x02, p[1], p[2]}, delay}};
        return ScriptedDevice::well_behaved(p);
    };
}

std::vector<std::uint64_t> values_of(const std::vector<TaskbarCall>& calls)
{
    std::vector<std::uint64_t> values;
    for (const TaskbarCall& c : calls)
        if (c.is_value)
            values.push_back(c.completed);
    return values;
}

std::vector<TaskbarState> states_of(const std::vector<TaskbarCall>& calls)
{
    std::vector<TaskbarState> states;
    for (const TaskbarCall& c : calls)
        if (!c.is_value)
            states.push_back(c.state);
    return states;
}

class TaskbarTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        close_and_release(window);
        device.reset();
        if (hung_up) {
            EXPECT_TRUE(ktrig::replug(kUpdaterPort)) << "COM8 back for the next test";
        }
    }

    // A window on COM8 for an image of `packs` packs whose taskbar objects are recorders.
    void open(unsigned packs, bool autostart)
    {
        prepare_session(false, autostart);
        FirmwareImage& image = firmware_image();
        image.bytes.assign(std::size_t{packs} * 128 - 5, 0);
        for (std::size_t i = 0; i < image.bytes.size(); ++i)
            image.bytes[i] = static_cast<unsigned char>(i * 7 + i / 128);
        set_image_length(image, static_cast<std::uint32_t>(image.bytes.size()));
        ASSERT_EQ(image.pack_count, packs);
        set_present_ports({kUpdaterPort});
        window = open_window(kUpdaterPort, [this](TMainWindow& w) {
            w.taskbar_factory = [this](HWND button_window) -> std::unique_ptr<platform::TaskbarButton> {
                std::lock_guard<std::mutex> guard(log.lock);
                ++log.created;
                if (log.missing)
                    return nullptr;
                return std::make_unique<RecordingButton>(log, button_window, log.created);
            };
        });
        ASSERT_TRUE(window->hwnd != nullptr && IsWindow(window->hwnd));
        ASSERT_TRUE(window->engine->port_open()) << "COM8 did not open: run under the rig (--pair 8:9)";
        hwnd = window->hwnd;
    }

    void run_device(ScriptedDevice::Script script)
    {
        device = std::make_unique<ScriptedDevice>(kDevicePort, std::move(script));
        ASSERT_TRUE(device->is_open()) << "COM9 did not open: run under the rig (--pair 8:9)";
    }

    // What the shell sends once the window's button exists.
    void announce_button() const { SendMessageW(hwnd, RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0); }

    void start() const
    {
        click(window->process->button_column->button_start->hwnd);
        ASSERT_FALSE(window->process->buttons_shown) << "the transfer started";
    }

    bool pump_until_closed(std::chrono::milliseconds limit = 20s)
    {
        return pump_until([this] { return !IsWindow(hwnd); }, limit);
    }

    unsigned bar_position() const
    {
        return static_cast<unsigned>(
            SendMessageW(window->process->progress_column->bar_normal->hwnd, PBM_GETPOS, 0, 0));
    }

    // Every call was made on the window's thread, for the window.
    void expect_calls_on_window_thread(const std::vector<TaskbarCall>& calls) const
    {
        for (const TaskbarCall& c : calls) {
            EXPECT_EQ(c.thread, GetCurrentThreadId());
            EXPECT_EQ(c.window, hwnd);
        }
    }

    // The device got the whole image, the GOGOGO command and then the reset.
    void expect_image_delivered() const
    {
        const auto log_of_device = device->received();
        Bytes expected = firmware_image().bytes;
        expected.resize(std::size_t{firmware_image().pack_count} * 128, 0);
        EXPECT_EQ(joined_pack_data(log_of_device), expected);
        ASSERT_GE(log_of_device.size(), 2u);
        EXPECT_EQ(log_of_device[log_of_device.size() - 2].payload, make_gogogo(firmware_image().length));
        EXPECT_EQ(log_of_device.back().payload, make_reset());
    }

    TaskbarLog log;
    std::shared_ptr<TMainWindow> window;
    HWND hwnd = nullptr;
    bool hung_up = false;
    std::unique_ptr<ScriptedDevice> device;
};

TEST_F(TaskbarTest, ButtonAnnouncementMakesTheObjectOnceAndTheWindowReleasesIt)
{
    open(8, false);
    const int before = log.created;  // Wine may or may not have announced the button itself
    EXPECT_LE(before, 1);
    announce_button();
    announce_button();
    EXPECT_EQ(log.created, 1);
    EXPECT_TRUE(log.copy().empty()) << "nothing to show before a transfer";
    close_and_release(window);
    EXPECT_EQ(log.released, 1);
    EXPECT_TRUE(log.copy().empty()) << "nothing shown, nothing to clear";
}

// The button follows the bar in at most 256 steps and ends at the last pack. Positions the worker
// gave while one was still on its way to the window are skipped, so no step size is fixed.
class TransferProgress : public TaskbarTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(TransferProgress, FollowsTheBarInTheNormalStateAndIsClearedAtTheEnd)
{
    const unsigned packs = GetParam();
    open(packs, true);
    announce_button();
    run_device(well_behaved);
    start();
    ASSERT_TRUE(pump_until_closed()) << "a success with autostart closes the window";
    EXPECT_EQ(window->result_code.load(), 0);
    expect_image_delivered();

    const auto calls = log.copy();
    expect_calls_on_window_thread(calls);
    const auto values = values_of(calls);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), packs - 1) << "the bar's last position";
    for (std::size_t i = 1; i < values.size(); ++i)
        EXPECT_GT(values[i], values[i - 1]) << "at " << i;
    EXPECT_LE(values.size(), 257u);
    for (const TaskbarCall& c : calls) {
        if (c.is_value) {
            EXPECT_EQ(c.total, packs) << "the pack count is the total";
        }
    }
    EXPECT_EQ(states_of(calls), (std::vector<TaskbarState>{TaskbarState::normal, TaskbarState::none}));
    ASSERT_GE(calls.size(), 2u);
    EXPECT_TRUE(calls[0].is_value && !calls[1].is_value) << "the first value, then the normal state";
    EXPECT_EQ(log.created, 1);
    EXPECT_EQ(log.released, 1);
}

INSTANTIATE_TEST_SUITE_P(Packs, TransferProgress, ::testing::Values(8u, 300u),
                         [](const ::testing::TestParamInfo<unsigned>& param_info) {
                             return std::to_string(param_info.param);
                         });

TEST_F(TaskbarTest, DeviceErrorShowsTheErrorStateAtTheLastPositionUntilTheWindowCloses)
{
    open(10, false);
    announce_button();
    run_device([](const Bytes& p, const std::vector<ReceivedPayload>&) {
        if (is_pack(p, 3))
            return std::vector<DeviceAnswer>{{{0x03, 0x04}}};
        return ScriptedDevice::well_behaved(p);
    });
    BoxCloser closer(hwnd, 20s);
    start();
    ASSERT_TRUE(pump_until_closed());
    EXPECT_TRUE(closer.seen.load()) << "the device's error text was shown";
    EXPECT_EQ(window->result_code.load(), 4);

    const auto calls = log.copy();
    expect_calls_on_window_thread(calls);
    ASSERT_GE(calls.size(), 3u);
    const TaskbarCall& value = calls[calls.size() - 3];
    EXPECT_TRUE(value.is_value);
    EXPECT_EQ(value.completed, 3u) << "pack 3 was the last one sent";
    EXPECT_EQ(value.total, 10u);
    const auto states = states_of(calls);
    EXPECT_EQ(states, (std::vector<TaskbarState>{TaskbarState::normal, TaskbarState::error, TaskbarState::none}));
    // Up to pack 3 (earlier positions may have been passed over on their way), then the error
    // state at the same position.
    const auto values = values_of(calls);
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values[values.size() - 1], 3u);
    EXPECT_EQ(values[values.size() - 2], 3u);
    for (std::size_t i = 1; i + 1 < values.size(); ++i)
        EXPECT_GT(values[i], values[i - 1]) << "at " << i;
}

TEST_F(TaskbarTest, PortFailureDuringATransferClearsTheProgressWithTheButtons)
{
    open(40, false);
    announce_button();
    run_device(slow_device(50ms));
    start();
    ASSERT_TRUE(pump_until([this] { return bar_position() >= 3; }, 10s));
    hung_up = true;
    ASSERT_TRUE(ktrig::hang_up(kUpdaterPort));
    ASSERT_TRUE(pump_until([this] { return window->process->buttons_shown.load(); }, 5s));
    // A position the worker posted just before the stop reaches the window after it.
    window->bar_normal_position.offer(7);
    PostMessageW(hwnd, TMainWindow::msg_bar_position, 1, 0);
    pump_for(300ms);
    const auto calls = log.copy();
    expect_calls_on_window_thread(calls);
    ASSERT_FALSE(calls.empty());
    EXPECT_FALSE(calls.back().is_value);
    EXPECT_EQ(calls.back().state, TaskbarState::none);
    EXPECT_EQ(states_of(calls), (std::vector<TaskbarState>{TaskbarState::normal, TaskbarState::none}));
    EXPECT_EQ(window->engine->current_state(), AlgorithmWork::Idle);
    close_and_release(window);
    EXPECT_EQ(log.copy().size(), calls.size()) << "cleared once";
}

// The shell announces the button again after it restarted; the new object shows the transfer
// where it stands. The first object here fails at once and is dropped.
TEST_F(TaskbarTest, ButtonAnnouncedDuringATransferShowsWhereItStands)
{
    log.fail_from = 0;
    open(40, true);
    announce_button();
    run_device(slow_device(20ms));
    start();
    ASSERT_TRUE(pump_until([this] { return bar_position() >= 5; }, 10s));
    ASSERT_EQ(log.copy().size(), 1u) << "the failed object took no further call";
    {
        std::lock_guard<std::mutex> guard(log.lock);
        log.fail_from = -1;
    }
    // The bar and the taskbar get each position from two posts in a row, so the taskbar may be
    // one behind the bar when the announcement comes.
    const unsigned bar = bar_position();
    announce_button();
    const auto at_announcement = log.copy();
    ASSERT_EQ(log.created, 2);
    ASSERT_EQ(at_announcement.size(), 3u);
    EXPECT_TRUE(at_announcement[1].is_value);
    EXPECT_EQ(at_announcement[1].object, 2);
    EXPECT_LE(at_announcement[1].completed, bar);
    EXPECT_GE(at_announcement[1].completed + 1, bar);
    EXPECT_EQ(at_announcement[1].total, 40u);
    EXPECT_EQ(at_announcement[2].state, TaskbarState::normal);

    ASSERT_TRUE(pump_until_closed());
    EXPECT_EQ(window->result_code.load(), 0);
    const auto calls = log.copy();
    expect_calls_on_window_thread(calls);
    EXPECT_EQ(values_of(calls).back(), 39u);
    EXPECT_EQ(calls.back().state, TaskbarState::none);
    EXPECT_FALSE(calls.back().is_value);
}

struct BrokenCase {
    const char* name;
    bool missing;
    int fail_from;
    std::size_t calls;  // calls made before the object was dropped
};

class BrokenTaskbar : public TaskbarTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenTaskbar, LeavesTheUpdateAsItWas)
{
    const BrokenCase& c = GetParam();
    log.missing = c.missing;
    log.fail_from = c.fail_from;
    open(20, true);
    announce_button();
    run_device(well_behaved);
    start();
    ASSERT_TRUE(pump_until_closed()) << "a success with autostart closes the window";
    EXPECT_EQ(window->result_code.load(), 0);
    EXPECT_TRUE(window->engine->update_succeeded());
    expect_image_delivered();
    EXPECT_EQ(log.copy().size(), c.calls);
    EXPECT_EQ(log.created, 1) << "no new object without a new announcement";
    EXPECT_EQ(log.released, c.missing ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Shell, BrokenTaskbar,
                         ::testing::Values(BrokenCase{"NoObject", true, -1, 0},
                                           BrokenCase{"FirstCallFails", false, 0, 1},
                                           BrokenCase{"FailsMidTransfer", false, 4, 5}),
                         [](const ::testing::TestParamInfo<BrokenCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

}  // namespace
