// The window timers on a real (hidden) window under the test's own message loop: ids, firing
// on the window's thread, re-arming, stopping, and a list that is gone.
#include "protocol/MyListWindowTimer.h"
#include "protocol/MyWindowTimer.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What a window procedure must do for its window's timers: hand on the requests of other threads.
LRESULT CALLBACK timer_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (handle_timer_request(hwnd, msg, wparam))
        return 0;
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// A bare top-level window: the timers only need a window whose thread runs a message loop.
class TimerWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = timer_window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"kt_timer_test_window";
        RegisterClassW(&wc);
        window = CreateWindowW(L"kt_timer_test_window", L"timers", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr,
                               wc.hInstance, nullptr);
        ASSERT_NE(window, nullptr);
        list = attach_timer_list(window).lock();
        ASSERT_TRUE(list);
    }

    void TearDown() override
    {
        list.reset();
        process_timer_list().reset();
        DestroyWindow(window);
    }

    void pump_for(int ms)
    {
        const auto start = Clock::now();
        while (ms_since(start) < ms) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            Sleep(1);
        }
    }

    // Pumps until `done` holds or `limit_ms` has passed; returns the time it took.
    template <class Pred>
    long long pump_until(Pred done, int limit_ms)
    {
        const auto start = Clock::now();
        while (!done() && ms_since(start) < limit_ms) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            Sleep(1);
        }
        return ms_since(start);
    }

    HWND window = nullptr;
    std::shared_ptr<MyListWindowTimer> list;
};

TEST_F(TimerWindow, FirstTwoTimersGetIdsOneAndTwo)
{
    auto control = list->create_timer();
    auto answer = list->create_timer();
    ASSERT_TRUE(control && answer);
    EXPECT_EQ(control->timer_id(), 1u);
    EXPECT_EQ(answer->timer_id(), 2u);
    EXPECT_EQ(GetPropW(window, kTimerListProperty), list.get());
}

TEST(TimerList, WithoutAWindowMakesNoTimer)
{
    MyListWindowTimer detached;
    EXPECT_FALSE(detached.create_timer());
}

TEST_F(TimerWindow, ArmedFromAnotherThreadFiresOnTheWindowThread)
{
    auto timer = list->create_timer();
    int calls = 0;
    DWORD callback_thread = 0;
    std::thread arming([&] {
        timer->start(
            [&](MyWindowTimer* t) {
                t->stop();
                ++calls;
                callback_thread = GetCurrentThreadId();
            },
            50);
    });
    arming.join();
    pump_for(400);
    EXPECT_EQ(calls, 1);  // the callback stopped its own timer: one call per start
    EXPECT_EQ(callback_thread, GetCurrentThreadId());
}

// Windows arms a window's timers only for the window's own thread, so a start or stop made on
// another thread reaches the platform through the window's queue. Whichever thread makes the
// calls, the last one decides: the engine's worker arms a time-out and the user-interface
// thread may stop it before the worker's request has been handled.
TEST_F(TimerWindow, LastStartOrStopWinsWhicheverThreadMadeIt)
{
    struct Case {
        const char* name;
        bool start_elsewhere;
        bool stop_elsewhere;
    };
    for (const Case& c :
         {Case{"start on the worker, stop here", true, false}, Case{"start here, stop on the worker", false, true},
          Case{"both on the worker", true, true}}) {
        SCOPED_TRACE(c.name);
        auto timer = list->create_timer();
        int calls = 0;
        auto on = [&] { timer->start([&](MyWindowTimer*) { ++calls; }, 30); };
        auto off = [&] { timer->stop(); };
        auto run = [](bool elsewhere, const std::function<void()>& step) {
            if (elsewhere)
                std::thread(step).join();
            else
                step();
        };
        run(c.start_elsewhere, on);
        run(c.stop_elsewhere, off);
        pump_for(250);
        EXPECT_EQ(calls, 0);
        // The timer still works afterwards: the requests left nothing behind.
        run(c.start_elsewhere, on);
        pump_until([&] { return calls > 0; }, 1000);
        EXPECT_GE(calls, 1);
        timer->stop();
    }
}

TEST_F(TimerWindow, RearmRestartsThePeriodAndReplacesTheCallback)
{
    auto timer = list->create_timer();
    std::vector<long long> second_calls;
    int first_calls = 0;
    timer->start([&](MyWindowTimer*) { ++first_calls; }, 1000);
    pump_for(200);
    const auto rearmed = Clock::now();
    timer->start([&](MyWindowTimer*) { second_calls.push_back(ms_since(rearmed)); }, 500);
    pump_until([&] { return second_calls.size() >= 2; }, 3000);
    timer->stop();
    EXPECT_EQ(first_calls, 0);
    ASSERT_EQ(second_calls.size(), 2u);
    // Restarted at the second start: 500 ms from then, not 800 ms as the first period would give.
    EXPECT_GE(second_calls[0], 450);
    EXPECT_LT(second_calls[0], 780);
    EXPECT_GE(second_calls[1] - second_calls[0], 400);  // keeps firing every period
}

// A notification already taken from the queue belongs to the arming before it. The worker
// re-arms the answer timer right after a send; a notification of the old period dispatched
// then must not run the new callback at once (it would repeat the pack just sent).
TEST_F(TimerWindow, NotificationTakenBeforeARearmFromAnotherThreadWaitsForTheNewPeriod)
{
    auto timer = list->create_timer();
    int stale_calls = 0;
    std::vector<long long> calls_after_rearm;
    timer->start([&](MyWindowTimer*) { ++stale_calls; }, 100);
    MSG expired{};
    const auto armed = Clock::now();
    while (!PeekMessageW(&expired, window, WM_TIMER, WM_TIMER, PM_REMOVE))
        ASSERT_LT(ms_since(armed), 5000) << "the 100 ms timer never expired";
    Clock::time_point rearmed;
    std::thread([&] {
        rearmed = Clock::now();
        timer->start(
            [&](MyWindowTimer* t) {
                t->stop();
                calls_after_rearm.push_back(ms_since(rearmed));
            },
            1000);
    }).join();
    DispatchMessageW(&expired);
    pump_until([&] { return !calls_after_rearm.empty(); }, 5000);
    EXPECT_EQ(stale_calls, 0);
    ASSERT_EQ(calls_after_rearm.size(), 1u);
    EXPECT_GE(calls_after_rearm[0], 900) << "the new callback ran on the old period's notification";
}

TEST_F(TimerWindow, StopRightAfterStartPreventsTheCall)
{
    auto timer = list->create_timer();
    int calls = 0;
    timer->stop();  // unarmed: nothing happens
    timer->start([&](MyWindowTimer*) { ++calls; }, 30);
    timer->stop();
    pump_for(250);
    EXPECT_EQ(calls, 0);
}

TEST_F(TimerWindow, NotificationForAStoppedOrUnknownIdCallsNothing)
{
    auto timer = list->create_timer();
    int calls = 0;
    timer->start([&](MyWindowTimer*) { ++calls; }, 100000);
    timer_proc(window, WM_TIMER, timer->timer_id(), 0);
    EXPECT_EQ(calls, 1);  // an armed timer's notification is delivered
    timer_proc(window, WM_TIMER, timer->timer_id() + 1, 0);
    EXPECT_EQ(calls, 1);
    timer->stop();
    timer_proc(window, WM_TIMER, timer->timer_id(), 0);  // as if queued before the stop
    EXPECT_EQ(calls, 1);
}

// The engine re-arms its answer timer from the worker while the window thread may be running
// that timer's callback. The callback that runs must stay alive until it returns, although
// the one installed is replaced meanwhile: each call has the other thread replace it midway.
TEST_F(TimerWindow, CallbackReplacedByAnotherThreadStaysAliveWhileItRuns)
{
    constexpr int rounds = 500;
    auto timer = list->create_timer();
    std::atomic<bool> destroyed_while_running{false};
    std::atomic<int> calls{0};
    std::atomic<int> replacements_asked{0};
    std::atomic<int> replacements_made{0};
    struct Probe {
        std::atomic<bool>* destroyed_while_running;
        std::atomic<bool> running{false};
        ~Probe()
        {
            if (running.load())
                *destroyed_while_running = true;
        }
    };
    std::function<MyWindowTimer::Callback()> make_callback = [&] {
        auto probe = std::make_shared<Probe>();
        probe->destroyed_while_running = &destroyed_while_running;
        return [probe, &calls, &replacements_asked, &replacements_made](MyWindowTimer*) {
            Probe* self = probe.get();  // the capture itself is what a replacement would free
            self->running = true;
            const int asked = ++replacements_asked;
            const auto limit = Clock::now() + std::chrono::seconds(5);
            while (replacements_made.load() < asked && Clock::now() < limit) {
            }
            ++calls;
            self->running = false;
        };
    };
    timer->start(make_callback(), 100000);
    std::atomic<bool> done{false};
    std::thread rearming([&] {
        while (!done.load())
            if (replacements_made.load() < replacements_asked.load()) {
                timer->start(make_callback(), 100000);
                ++replacements_made;
            }
    });
    for (int i = 0; i < rounds; ++i) {
        timer_proc(window, WM_TIMER, timer->timer_id(), 0);
        // The replacement's request; until it is applied the timer runs no callback.
        MSG request;
        while (PeekMessageW(&request, window, kTimerRequestMessage, kTimerRequestMessage, PM_REMOVE))
            DispatchMessageW(&request);
    }
    done = true;
    rearming.join();
    timer->stop();
    EXPECT_EQ(calls.load(), rounds);
    EXPECT_EQ(replacements_made.load(), rounds);
    EXPECT_FALSE(destroyed_while_running.load());
}

TEST_F(TimerWindow, ArmedTimerWithoutCallbackIsIgnored)
{
    auto silent = list->create_timer();
    auto other = list->create_timer();
    int calls = 0;
    other->start([&](MyWindowTimer*) { ++calls; }, 100000);
    silent->start(nullptr, 100000);
    timer_proc(window, WM_TIMER, silent->timer_id(), 0);
    EXPECT_EQ(calls, 0);
    other->stop();
    silent->stop();
}

TEST_F(TimerWindow, TwoTimersWithOnePeriodEachCallTheirOwnCallback)
{
    auto a = list->create_timer();
    auto b = list->create_timer();
    std::vector<MyWindowTimer*> fired_a, fired_b;
    a->start(
        [&](MyWindowTimer* t) {
            t->stop();
            fired_a.push_back(t);
        },
        60);
    b->start(
        [&](MyWindowTimer* t) {
            t->stop();
            fired_b.push_back(t);
        },
        60);
    pump_until([&] { return !fired_a.empty() && !fired_b.empty(); }, 2000);
    pump_for(150);
    ASSERT_EQ(fired_a.size(), 1u);
    ASSERT_EQ(fired_b.size(), 1u);
    EXPECT_EQ(fired_a[0], a.get());
    EXPECT_EQ(fired_b[0], b.get());
}

TEST_F(TimerWindow, FiringAfterTheListIsReleasedCallsNothing)
{
    auto survivor = list->create_timer();
    int calls = 0;
    survivor->start([&](MyWindowTimer*) { ++calls; }, 40);
    list.reset();
    process_timer_list().reset();
    EXPECT_EQ(GetPropW(window, kTimerListProperty), nullptr);
    pump_for(300);
    timer_proc(window, WM_TIMER, survivor->timer_id(), 0);
    EXPECT_EQ(calls, 0);
}

TEST_F(TimerWindow, DestroyedTimerFreesItsIdAndFiresNoMore)
{
    auto first = list->create_timer();
    const UINT_PTR first_id = first->timer_id();
    int calls = 0;
    first->start([&](MyWindowTimer*) { ++calls; }, 40);
    list.reset();  // the fixture's own reference; the process-wide owner keeps the list
    process_timer_list().reset();
    first.reset();  // last reference: kills the platform timer and frees the id
    list = attach_timer_list(window).lock();
    auto next = list->create_timer();
    EXPECT_EQ(next->timer_id(), first_id);
    // Armed far in the future: a platform timer of the old timer left running would fire
    // with the same id and reach this callback.
    int next_calls = 0;
    next->start([&](MyWindowTimer*) { ++next_calls; }, 100000);
    pump_for(250);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(next_calls, 0);
    next->stop();
}

}  // namespace
