// The exchange started and stopped a thousand times in one process, the way the main window
// drives it: choose the port (open), query, stop, start the update, stop, close the port. The
// device is a scripted one on COM9, the updater's port COM8 (joined by the rig). A watchdog ends
// the process when one cycle takes too long, so a deadlock fails the run instead of hanging it;
// handle and thread counts must come back to where they were.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <mutex>
#include <thread>

#include "MyWindowObject/Controls.h"
#include "mainwindow/MyProcessContainer.h"
#include "mainwindow/TMainWindow.h"
#include "protocol/AlgorithmWork.h"
#include "protocol/ExchangeTrace.h"
#include "protocol/MyListWindowTimer.h"
#include "protocol/tests/ScriptedDevice.h"
#include "serial/MyWorkTransport.h"
#include "serial/TComPort.h"
#include "startup/FirmwareImage.h"
#include "startup/SessionSettings.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned kUpdaterPort = 8;
constexpr const char* kDevicePort = "COM9";

int cycle_count()
{
    const char* text = std::getenv("KT_STRESS_CYCLES");
    return text != nullptr ? std::atoi(text) : 1000;
}

struct Counts {
    unsigned handles = 0;
    unsigned threads = 0;      // all threads of the process
    unsigned own_threads = 0;  // not started by the system's thread pool (ntdll)
    std::string modules;       // where each thread started, for a failure message
};

// Wine answers GetProcessHandleCount with 0, so the handle table is probed instead: every
// value a handle can take, asked whether it names an open object.
unsigned open_handles()
{
    unsigned count = 0;
    for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++count;
    }
    return count;
}

std::string start_module(DWORD thread_id)
{
    using QueryThread = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    static const auto query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, thread_id);
    void* start = nullptr;
    if (thread != nullptr) {
        query(thread, 9 /* ThreadQuerySetWin32StartAddress */, &start, sizeof start, nullptr);
        CloseHandle(thread);
    }
    HMODULE module = nullptr;
    char name[MAX_PATH] = "?";
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(start), &module))
        GetModuleFileNameA(module, name, MAX_PATH);
    const char* base = std::strrchr(name, '\\');
    char address[32];
    std::snprintf(address, sizeof address, "@%p", start);
    return std::string(base ? base + 1 : name) + address;
}

Counts counts_now()
{
    Counts c;
    c.handles = open_handles();
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId())
            continue;
        ++c.threads;
        const std::string module = start_module(entry.th32ThreadID);
        c.modules += module + ":" + std::to_string(entry.th32ThreadID) + " ";
        if (module.rfind("ntdll.dll@", 0) != 0)
            ++c.own_threads;
    }
    CloseHandle(snap);
    return c;
}

// Ends the whole process when no cycle has finished for `limit`: a deadlocked engine never
// returns to the test, so only another thread can turn the hang into a failure.
class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds limit) : limit_(limit), thread_([this] { watch(); }) {}
    ~Watchdog()
    {
        done_ = true;
        thread_.join();
    }
    void cycle_done(int cycle)
    {
        cycle_ = cycle;
        last_ = Clock::now().time_since_epoch().count();
    }
    void step(const char* what) { step_ = what; }

private:
    void watch()
    {
        while (!done_) {
            Sleep(100);
            const auto since = Clock::now() - Clock::time_point(Clock::duration(last_.load()));
            if (since > limit_) {
                std::fprintf(
                    stderr, "watchdog: cycle %d stuck for %lld ms at \"%s\"\n", cycle_.load() + 1,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()),
                    step_.load());
                std::fflush(stderr);
                TerminateProcess(GetCurrentProcess(), 3);
            }
        }
    }
    std::chrono::milliseconds limit_;
    std::atomic<bool> done_{false};
    std::atomic<int> cycle_{-1};
    std::atomic<Clock::rep> last_{Clock::now().time_since_epoch().count()};
    std::atomic<const char*> step_{"start"};
    std::thread thread_;
};

// The end of the exchange trace, kept in memory for a failure message: which side stopped
// (the port's opening and its errors, what went out, what came back, the repeats) shows there.
class TraceTail {
public:
    exchange_trace::Writer writer()
    {
        return [this](const char* text, std::size_t size) {
            std::lock_guard<std::mutex> lock(mutex_);
            tail_.append(text, size);
            if (tail_.size() > 2 * kKept)
                tail_.erase(0, tail_.size() - kKept);
            return true;
        };
    }
    std::string last_lines()
    {
        std::this_thread::sleep_for(300ms);  // the writer hands its buffer over every 100 ms
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t from = tail_.size() > kShown ? tail_.find('\n', tail_.size() - kShown) : 0;
        return "\nthe end of the exchange trace:\n" + tail_.substr(from == std::string::npos ? 0 : from);
    }

private:
    static constexpr std::size_t kKept = 64 * 1024;
    static constexpr std::size_t kShown = 6 * 1024;
    std::mutex mutex_;
    std::string tail_;
};

// What the engine posted to the window: the lower status texts and the pack bar.
struct Seen {
    unsigned versions = 0;
    unsigned highest_pack = 0;
};
Seen* g_seen = nullptr;
TMainWindow* g_window = nullptr;

LRESULT CALLBACK main_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (handle_timer_request(hwnd, msg, wparam))
        return 0;
    if (g_seen && g_window && msg == TMainWindow::msg_status_text && wparam == 1) {
        if (g_window->status_line2.take_pending() == L"Версия : 2.10")
            ++g_seen->versions;
        return 0;
    }
    if (g_window && msg == TMainWindow::msg_bar_position)  // the window moves the bars
        return g_window->user_wnd_proc(hwnd, msg, wparam, lparam);
    if (msg == WM_CLOSE)
        return 0;
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT CALLBACK bar_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == PBM_SETPOS && g_seen) {
        if (GetWindowLongPtrW(hwnd, GWLP_USERDATA) == 2)
            g_seen->highest_pack = std::max<unsigned>(g_seen->highest_pack, unsigned(wparam));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

HWND make_window(const wchar_t* cls, WNDPROC proc, LONG_PTR tag)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = cls;
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowW(cls, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, tag);
    return hwnd;
}

template <class Done>
bool pump_until(Done done, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        Sleep(1);
    }
    return true;
}

void set_image(std::uint32_t length)
{
    FirmwareImage& image = firmware_image();
    image.bytes.assign(length, 0x5A);
    set_image_length(image, length);
}

// One cycle as the main window drives it. Empty when every step came through; otherwise what
// went wrong, with both sides of the exchange, so the caller can stop and still tear down in order
// (a test left with its engine running and its globals set crashes at exit and hides the failure).
struct CycleRig {
    TMainWindow& window;
    AlgorithmWork& engine;
    TComPort& port;
    ScriptedDevice& device;
    Seen& seen;
    TraceTail& trace;
    Watchdog& watchdog;

    std::string run(int cycle)
    {
        const std::string name = "cycle " + std::to_string(cycle) + ": ";
        watchdog.step("open");
        port.Open();
        if (!port.running)
            return name + "COM8 did not open" + trace.last_lines();

        watchdog.step("query");
        const unsigned versions = seen.versions;
        // The line no longer shows the version, so this cycle's answer posts it again (the same
        // text as the one shown is not posted).
        window.status_line2.set_now(std::wstring());
        engine.query_device();
        if (!pump_until([&] { return seen.versions > versions && engine.current_state() == AlgorithmWork::Idle; }, 5s))
            return name + "no version; " + device.describe() + trace.last_lines();
        engine.stop_exchange();

        watchdog.step("transfer");
        seen.highest_pack = 0;
        window.start_update();
        if (!pump_until([&] { return seen.highest_pack >= 3; }, 5s))
            return name + "the transfer did not reach pack 3 (the bar shows " + std::to_string(seen.highest_pack) +
                   "); " + device.describe() + "; the engine is in state " + std::to_string(engine.current_state()) +
                   (engine.sending() ? ", a send under way" : ", no send under way") +
                   (port.running ? ", COM8 open" : ", COM8 closed") + trace.last_lines();
        engine.stop_exchange();
        if (engine.current_state() != AlgorithmWork::Idle)
            return name + "the engine was in state " + std::to_string(engine.current_state()) + " after a stop";

        watchdog.step("close");
        port.Close(true);
        if (port.running)
            return name + "COM8 still open after the close";
        return {};
    }
};

TEST(ExchangeCycles, StartAndStopAThousandTimesWithoutDeadlockOrLeak)
{
    session_settings() = SessionSettings{};
    set_image(20 * 128);
    Seen seen;
    g_seen = &seen;
    auto window = std::make_shared<TMainWindow>();
    g_window = window.get();
    window->hwnd = make_window(L"kt_stress_main", main_proc, 0);
    window->ready = true;
    window->process = std::make_shared<MyProcessContainer>();
    window->process->buttons_shown = false;
    window->process->progress_column->bar_small->hwnd = make_window(L"kt_stress_bar", bar_proc, 1);
    window->process->progress_column->bar_normal->hwnd = make_window(L"kt_stress_bar", bar_proc, 2);
    window->status_line2.attach(std::make_shared<MyWindowObject::MyLabel>());
    window->timer_list = attach_timer_list(window->hwnd);

    auto device =
        std::make_unique<ScriptedDevice>(kDevicePort, [](const Bytes& p, const std::vector<ReceivedPayload>&) {
            return ScriptedDevice::well_behaved(p);
        });
    const bool device_open = device->is_open();

    TraceTail trace;
    exchange_trace::process_trace().start(trace.writer(), "exchange cycles");

    // Every count is taken before the first check: a failed check makes the test framework start
    // a thread of its own, which would be counted against the program.
    Watchdog watchdog(15s);
    const Counts before = counts_now();
    auto engine = std::make_shared<AlgorithmWork>(window.get(), std::make_shared<MyWorkTransport>([](bool) {}));
    window->engine = engine;
    TComPort& port = *engine->port();
    port.port = kUpdaterPort;
    port.selectors_attached = true;
    engine->start_receiving();
    engine->create_timers();

    CycleRig rig{*window, *engine, port, *device, seen, trace, watchdog};
    const int cycles = device_open ? cycle_count() : 0;
    const int warm = std::min(20, cycles - 1);
    Counts warmed;
    std::string failure;
    long long slowest_ms = 0;
    const auto started = Clock::now();
    for (int cycle = 0; cycle < cycles && failure.empty(); ++cycle) {
        const auto cycle_start = Clock::now();
        failure = rig.run(cycle);
        pump_until([] { return false; }, 0ms);
        slowest_ms = std::max<long long>(
            slowest_ms, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cycle_start).count());
        watchdog.cycle_done(cycle);
        if (cycle == warm)
            warmed = counts_now();
    }
    const long long total_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    const Counts after_cycles = counts_now();

    watchdog.step("destroy the engine");
    port.Close(true);
    window->engine.reset();
    engine.reset();
    const Counts gone = counts_now();
    watchdog.cycle_done(cycles);
    device.reset();
    exchange_trace::process_trace().finish(0);
    process_timer_list().reset();
    g_window = nullptr;
    g_seen = nullptr;

    ASSERT_TRUE(device_open) << "COM9 did not open: run under the rig (--pair 8:9)";
    ASSERT_TRUE(failure.empty()) << failure;
    std::printf("%d cycles in %lld ms, slowest %lld ms\n", cycles, total_ms, slowest_ms);
    for (const auto& [label, c] : {std::pair<const char*, const Counts&>{"before", before},
                                   {"warm", warmed},
                                   {"after", after_cycles},
                                   {"gone", gone}})
        std::printf("%-7s handles %u, threads %u (own %u): %s\n", label, c.handles, c.threads, c.own_threads,
                    c.modules.c_str());
    // The thread library makes an event or a semaphore for a lock or a condition the first time
    // two threads meet on it, and keeps it for the lock's life: one per long-lived lock at most,
    // whenever that first meeting comes (6-9 events and semaphores after 1000 cycles, and as
    // many after 3000). A close that gave up on an operation that never came back keeps that
    // port's machinery, and its event loop's handles, for good. Nothing else may grow.
    const std::size_t abandoned = TComPort::abandoned_io_count();
    const unsigned allowed = 24 + 8 * static_cast<unsigned>(abandoned);
    std::printf("closes that gave up on their operations: %zu\n", abandoned);
    // With the port closed again a cycle leaves nothing behind: no thread, and no handle beyond
    // those (the margin is far below one per cycle).
    EXPECT_EQ(after_cycles.own_threads, warmed.own_threads);
    EXPECT_LE(after_cycles.handles, warmed.handles + allowed);
    // The engine's worker, the receive thread and the port's thread are all joined.
    EXPECT_EQ(gone.own_threads, before.own_threads);
    EXPECT_LE(gone.handles, before.handles + allowed);
}

}  // namespace
