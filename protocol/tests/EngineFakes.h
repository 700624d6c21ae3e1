// Stand-ins for what surrounds the update engine, for its native tests: a manual clock whose
// timers fire only when a test advances it, a window that records what the engine asks of it,
// and a line that records what the engine sends and lets a test deliver answers.
//
// Threads: the test thread plays the user-interface thread (it advances the clock, so every
// timer callback runs on it); any thread may deliver answers, as the transport's receive thread
// would; the engine's worker posts to the window and sends on the line.
// Locks: ManualClock::mutex is held while callbacks run, so it takes the timer list's place in
// the program's lock order (README, "Threads and locks"); the recorders' locks are leaves.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/AlgorithmWork.h"
#include "protocol/EngineTimer.h"
#include "protocol/EngineWindow.h"
#include "serial/TransportSink.h"
#include "serial/WorkLink.h"

namespace engine_test {

using Bytes = std::vector<unsigned char>;

class ManualClock {
public:
    class Timer : public EngineTimer {
    public:
        void start(Callback new_callback, unsigned period_ms) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            callback = std::move(new_callback);
            period = period_ms;
            due = now_ms() + period_ms;
            armed = true;
            ++starts;
        }
        void stop() override
        {
            std::lock_guard<std::mutex> lock(mutex);
            armed = false;
        }
        bool is_armed()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return armed;
        }
        unsigned period_ms()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return period;
        }
        int start_count()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return starts;
        }

    private:
        friend class ManualClock;
        explicit Timer(ManualClock& owner) : clock(owner) {}
        std::uint64_t now_ms() const { return clock.now.load(); }
        // The callback when the timer is due at `at`; the next period starts then.
        Callback take_due(std::uint64_t at)
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!armed || due > at)
                return {};
            due += period;
            return callback;
        }

        ManualClock& clock;
        std::mutex mutex;
        Callback callback;
        bool armed = false;
        unsigned period = 0;
        std::uint64_t due = 0;
        int starts = 0;
    };

    std::shared_ptr<EngineTimer> create()
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto timer = std::shared_ptr<Timer>(new Timer(*this));
        timers.push_back(timer);
        return timer;
    }

    // Moves time on by `ms`, one millisecond at a time, running every callback that falls due.
    void advance(unsigned ms)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (unsigned i = 0; i < ms; ++i) {
            const std::uint64_t at = ++now;
            for (const auto& timer : timers)
                if (EngineTimer::Callback callback = timer->take_due(at))
                    callback();
        }
    }

    std::shared_ptr<Timer> timer(std::size_t index)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return timers.at(index);
    }

private:
    std::mutex mutex;
    std::vector<std::shared_ptr<Timer>> timers;
    std::atomic<std::uint64_t> now{0};
};

// Waits on a condition of a recorder under its own lock.
class Recorder {
public:
    template <class Pred>
    bool wait_for(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return done(); });
    }

protected:
    template <class Change>
    void record(Change change)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            change();
        }
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
};

class RecordingWindow : public EngineWindow, public Recorder {
public:
    explicit RecordingWindow(ManualClock& timers) : clock(timers) {}

    void post_status1(const std::wstring& text) override
    {
        record([&] { status1.push_back(text); });
    }
    void post_status2(const std::wstring& text) override
    {
        record([&] { status2.push_back(text); });
    }
    void set_status2_now(const std::wstring& text) override
    {
        record([&] { status2_now.push_back(text); });
    }
    void post_bar_position(bool small_bar, unsigned value) override
    {
        record([&] { (small_bar ? small_bar_positions : normal_bar_positions).push_back(value); });
    }
    void report_result(std::uint8_t code) override
    {
        record([&] { results.push_back(code); });
    }
    void report_port_failure() override
    {
        record([&] { ++port_failures; });
    }
    void query_answered() override
    {
        record([&] { ++queries_answered; });
    }
    void report_silence(bool no_device) override
    {
        record([&] { silences.push_back(no_device); });
    }
    bool is_ready() const override { return true; }
    bool reset_wanted() const override { return reset; }
    // As the main window does: show the progress and start the transfer.
    void start_update() override
    {
        record([&] { ++update_starts; });
        if (engine)
            engine->start_load();
    }
    void request_close() override
    {
        record([&] { ++close_requests; });
    }
    std::shared_ptr<EngineTimer> create_timer() override { return clock.create(); }

    template <class T>
    T copy_of(const T& field)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return field;
    }

    ManualClock& clock;
    AlgorithmWork* engine = nullptr;
    bool reset = true;
    std::vector<std::wstring> status1, status2, status2_now;
    std::vector<unsigned> small_bar_positions, normal_bar_positions;
    std::vector<std::uint8_t> results;
    int port_failures = 0;
    int queries_answered = 0;
    std::vector<bool> silences;  // each give-up: whether it found no device
    int update_starts = 0;
    int close_requests = 0;
};

class RecordingLink : public WorkLink, public Recorder {
public:
    void attach_sink(TransportSink* new_sink) override { sink = new_sink; }
    void send(Bytes& payload) override
    {
        if (fail_next_send.exchange(false))
            throw std::runtime_error("send failed");
        if (during_send)
            during_send(payload);
        record([&] { sent.push_back(payload); });
        payload.insert(payload.end(), {0x00, 0x00});  // the CRC bytes the real link appends
    }
    void reset_receiver() override
    {
        record([&] { ++receiver_resets; });
    }
    bool receiving() const override { return true; }
    void start_receiving() override {}
    bool port_open() const override { return open; }
    void notify_port_state() override {}
    TComPort* com_port() override { return nullptr; }
    void attach_port_selector(std::weak_ptr<MyWindowObject::MyComboBox>) override {}

    // As the receive thread does: a good payload from the device.
    void deliver(const Bytes& payload) { sink->enqueue_answer(payload); }

    std::vector<Bytes> sent_payloads()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }
    std::size_t sent_count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.size();
    }
    bool wait_for_sent(std::size_t count)
    {
        return wait_for([&] { return sent.size() >= count; });
    }

    TransportSink* sink = nullptr;
    // Runs inside every send, on the sending thread, before the payload is recorded: a test
    // holds a send there to meet it with a time-out or an answer. Set while no send runs.
    std::function<void(const Bytes&)> during_send;
    bool open = true;
    std::atomic<bool> fail_next_send{false};
    int receiver_resets = 0;
    std::vector<Bytes> sent;
};

}  // namespace engine_test
