// The update engine: queries the device, sends the firmware image pack by pack with time-outs
// and repeats, ends the transfer with the GOGOGO command and reports the result to the window.
//
// How it works: received payloads arrive from the work transport's receive thread through
// enqueue_answer, wait in `queue` and are handled one by one on the engine's worker thread
// (on_answer). Time-outs and the start and close steps are timers (EngineTimer) whose callbacks
// run on the user-interface thread. The engine reaches its window only through EngineWindow and
// its line only through WorkLink, so it builds and is tested without Windows. Every send of a
// pack or of the GOGOGO command, whichever thread makes it, first claims the send turn
// (`send_busy`, under `mutex`), so a repeat from a time-out and the next pack after an
// acknowledgement never overtake each other, and the pack number is read only under the lock.
//
// The exchange never waits silently: while the state is Query or Transfer, a send is under way
// or the answer time-out is armed, whatever the order in which an acknowledgement, a time-out, a
// repeat and a timer request meet. Every send arms the next time-out before it gives the send
// turn back; a time-out that finds a send under way arms itself again instead of sending; an
// answer that is not the awaited one leaves the armed time-out alone; only the final result,
// stop_exchange and end_load end the waiting. Nor does it wait silently on the port: while a
// write is late, a time-out repeats nothing (the bytes have not left) and shows write_late_text,
// and the exchange goes on by itself once the write completes; that wait still counts as silence
// towards a give-up limit, so an unattended run ends even when the write never does. (A time-out's
// callback stops its timer before it sends; it has armed it again by the time it returns.)
//
// Threads and locks:
//   user-interface thread: create_timers, auto_start, query_device, start_load, stop_exchange,
//                          end_load, on_answer_timeout, on_control_timer, the port operations,
//                          the destructor
//   worker thread:         on_answer and what it calls (SendRequest, SendDataPack, SendGOGOGO)
//   transport receive thread: enqueue_answer (with the transport's receive lock held)
//   port input-output thread: on_port_failure, on_write_late
// `mutex` and `queue_mutex` are never held together, and no lock is held while sending, posting
// or calling into the window. Their place in the program's one lock order: README, "Threads and
// locks".
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hand_off.h"
#include "protocol/DevicePackets.h"
#include "protocol/EngineTimer.h"
#include "protocol/EngineWindow.h"
#include "protocol/SilenceLimit.h"
#include "serial/TransportSink.h"
#include "serial/WorkLink.h"

class AlgorithmWork : public std::enable_shared_from_this<AlgorithmWork>, public TransportSink {
public:
    // Exchange states; the exchange is active exactly while the state is above Idle.
    enum State : int {
        AutoStartPending = 0,
        Closing = 1,
        Idle = 2,
        Query = 3,
        Transfer = 5,
        FinalSent = 6,
    };

    static constexpr unsigned step_delay_ms = 100;
    static constexpr unsigned request_timeout_ms = 500;
    static constexpr unsigned pack_timeout_ms = 1000;
    // After the GOGOGO command nothing is repeated (what a device does with a second one is not
    // known), but a result missing this long is said: far longer than a device needs to answer,
    // short enough that the user does not give up first.
    static constexpr unsigned result_notice_ms = 10000;
    static constexpr std::uint8_t activity_cycle = 15;
    // The lower line while a write to the port is late: the device cannot have answered what has
    // not left, so no "Нет ответа" and no repeat until the write completes.
    static constexpr const wchar_t* write_late_text = kWriteLateText;

    // Takes the line over and becomes the receiver of its payloads.
    AlgorithmWork(EngineWindow* owner, std::shared_ptr<WorkLink> line);
    virtual ~AlgorithmWork();
    AlgorithmWork(const AlgorithmWork&) = delete;
    AlgorithmWork& operator=(const AlgorithmWork&) = delete;

    // The line's port, for the window (user-interface thread).
    void attach_port_selector(std::weak_ptr<MyWindowObject::MyComboBox> port_selector);
    void start_receiving() { transport->start_receiving(); }
    void notify_port_state() { transport->notify_port_state(); }
    TComPort* port() { return transport->com_port(); }
    bool port_open() const { return transport->port_open(); }

    void create_timers();
    void auto_start();
    void query_device();
    // A query that asks whether a device is there at all before anything of the image is sent:
    // it gives up after a few unanswered requests (kQueryTries) and tells the window so.
    void probe_device();
    void start_load();
    void stop_exchange();
    void end_load();
    void enqueue_answer(const std::vector<unsigned char>& payload) override;
    void on_port_failure() override;
    void on_write_late(bool late) override;

    void SendRequest();
    void SendDataPack(unsigned n);
    void SendGOGOGO();
    void on_answer(const std::vector<unsigned char>& payload);
    void on_answer_timeout();
    void on_control_timer();

    int current_state() const { return state.load(); }
    // Whether some thread holds the send turn (a pack or GOGOGO send is under way).
    bool sending();
    bool update_succeeded() const { return succeeded.load(); }

    EngineWindow* const window;
    std::shared_ptr<WorkLink> transport;
    // The result texts, entries 0-12 for their codes and 13 for every code above 12.
    std::array<const wchar_t*, 14> result_texts;

private:
    using TimerCallback = EngineTimer::Callback;

    TimerCallback answer_timeout_callback();
    TimerCallback control_step_callback();
    void worker_loop();
    void send_payload(std::vector<unsigned char> payload);
    void on_status_answer(const Answer& answer);
    void on_pack_acknowledged(std::uint16_t index);
    void on_final_result(std::uint8_t code);
    void start_query(SilenceLimit limit, bool probe);
    void give_up(std::unique_lock<std::mutex>& lock, bool no_device);
    void wait_for_final_result(std::unique_lock<std::mutex>& lock);
    bool hold_timeout_for_late_write(std::unique_lock<std::mutex>& lock, unsigned period_ms);
    void wait_for_send_turn(std::unique_lock<std::mutex>& lock);
    void end_send_turn();

    // Ends the send turn its owner has taken when it goes out of scope.
    class SendTurn {
    public:
        explicit SendTurn(AlgorithmWork& owner) : engine(owner) {}
        ~SendTurn() { engine.end_send_turn(); }
        SendTurn(const SendTurn&) = delete;
        SendTurn& operator=(const SendTurn&) = delete;

    private:
        AlgorithmWork& engine;
    };

    std::shared_ptr<EngineTimer> control_timer;
    std::shared_ptr<EngineTimer> answer_timer;

    std::thread worker;
    // A wake of the worker per answer: the system's lock and condition on Windows (hand_off.h).
    platform::HandOffMutex queue_mutex;
    platform::HandOffCondition queue_signal;
    bool stop_worker = false;                       // guarded by queue_mutex
    bool queue_ready = false;                       // guarded by queue_mutex
    bool worker_running = false;                    // user-interface thread only
    std::vector<std::vector<unsigned char>> queue;  // guarded by queue_mutex

    // Written under `mutex`; atomic because the worker and enqueue_answer read it without the
    // lock to decide whether a payload is still wanted.
    std::atomic<int> state{Idle};
    std::mutex mutex;
    std::condition_variable send_turn_free;  // waits on `mutex`

    // Guarded by `mutex`:
    std::uint32_t pack_index = 0;
    std::uint8_t activity = 0;
    bool version_known = false;
    std::wstring version;
    bool send_busy = false;          // a pack or GOGOGO send is under way on some thread
    SilenceLimit silence;            // since the last answer
    SilenceLimit::Ms final_wait{0};  // the wait for the result now armed
    bool result_notice_given = false;
    bool probing = false;  // the query is probe_device's

    std::atomic<bool> succeeded{false};
    // A write to the port is pending past TComPort::write_late_after (set on the port's thread).
    std::atomic<bool> write_late{false};
};
