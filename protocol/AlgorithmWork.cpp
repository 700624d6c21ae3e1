// The update engine's exchange with the device: states, time-outs, the worker and the reports
// to the main window.
#include "protocol/AlgorithmWork.h"

#include <algorithm>

#include "protocol/DevicePackets.h"
#include "protocol/ExchangeTrace.h"
#include "startup/FirmwareImage.h"
#include "startup/SessionSettings.h"

namespace {

constexpr std::uint8_t kFinalActivity = 15;

}  // namespace

AlgorithmWork::AlgorithmWork(EngineWindow* owner, std::shared_ptr<WorkLink> line)
    : window(owner), transport(std::move(line))
{
    transport->attach_sink(this);
    for (std::size_t code = 0; code < result_texts.size(); ++code)
        result_texts[code] = result_text(static_cast<std::uint8_t>(code));
}

AlgorithmWork::~AlgorithmWork()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        state = Closing;
    }
    if (worker_running) {
        {
            std::lock_guard<platform::HandOffMutex> lock(queue_mutex);
            stop_worker = true;
        }
        queue_signal.notify_all();
        worker.join();
        worker_running = false;
    }
    // The transport's receive thread calls enqueue_answer until the transport is gone, so it
    // goes first, while the engine's own fields still exist.
    transport.reset();
    answer_timer.reset();
    control_timer.reset();
}

void AlgorithmWork::attach_port_selector(std::weak_ptr<MyWindowObject::MyComboBox> port_selector)
{
    transport->attach_port_selector(std::move(port_selector));
}

// ---- timers and the worker ------------------------------------------------------------------

AlgorithmWork::TimerCallback AlgorithmWork::answer_timeout_callback()
{
    return [self = weak_from_this()] {
        if (auto engine = self.lock())
            engine->on_answer_timeout();
    };
}

AlgorithmWork::TimerCallback AlgorithmWork::control_step_callback()
{
    return [self = weak_from_this()] {
        if (auto engine = self.lock())
            engine->on_control_timer();
    };
}

void AlgorithmWork::create_timers()
{
    if (window == nullptr || worker_running || session_settings().test_gui)
        return;
    control_timer = window->create_timer();
    answer_timer = window->create_timer();
    {
        std::lock_guard<platform::HandOffMutex> lock(queue_mutex);
        stop_worker = false;
        queue_ready = false;
    }
    worker_running = true;
    worker = std::thread(&AlgorithmWork::worker_loop, this);
}

void AlgorithmWork::worker_loop()
{
    std::vector<std::vector<unsigned char>> batch;
    for (;;) {
        {
            std::unique_lock<platform::HandOffMutex> lock(queue_mutex);
            queue_signal.wait(lock, [this] { return queue_ready || stop_worker; });
            if (stop_worker)
                return;
            queue_ready = false;
            batch.swap(queue);
        }
        // The state is read again for each payload: a final result ends the exchange and the
        // payloads after it in the same batch are dropped.
        for (const auto& payload : batch)
            if (state.load() > Idle)
                on_answer(payload);
        batch.clear();
    }
}

void AlgorithmWork::enqueue_answer(const std::vector<unsigned char>& payload)
{
    exchange_trace::answer_arrived(payload, state.load() > Idle);
    if (state.load() <= Idle)
        return;
    {
        std::lock_guard<platform::HandOffMutex> lock(queue_mutex);
        queue.push_back(payload);
        queue_ready = true;
    }
    queue_signal.notify_one();
}

// ---- steps started by the user or the start-up ----------------------------------------------

void AlgorithmWork::auto_start()
{
    if (window == nullptr)
        return;
    TimerCallback callback = control_step_callback();
    std::lock_guard<std::mutex> lock(mutex);
    state = AutoStartPending;
    if (control_timer)
        control_timer->start(std::move(callback), step_delay_ms);
}

void AlgorithmWork::on_port_failure()
{
    if (window != nullptr)
        window->report_port_failure();
}

void AlgorithmWork::on_write_late(bool late)
{
    write_late = late;
    if (window == nullptr || state.load() <= Idle)
        return;
    // Back to an empty line once the bytes have left: the device's next answer fills it.
    window->post_status2(late ? write_late_text : L"");
}

void AlgorithmWork::on_control_timer()
{
    control_timer->stop();
    if (window == nullptr)
        return;
    int step;
    {
        std::lock_guard<std::mutex> lock(mutex);
        step = state;
        if (step == AutoStartPending)
            state = Idle;
    }
    if (step == Closing)
        window->request_close();
    else if (step == AutoStartPending && window->is_ready() && port_open())
        window->start_update();
}

void AlgorithmWork::query_device() { start_query(SilenceLimit(session_settings().silence_limit), false); }

void AlgorithmWork::probe_device()
{
    start_query(SilenceLimit(SilenceLimit::Ms(std::uint64_t(kQueryTries) * request_timeout_ms)), true);
}

void AlgorithmWork::start_query(SilenceLimit limit, bool probe)
{
    if (transport->receiving())
        transport->reset_receiver();
    if (session_settings().test_gui)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        state = Query;
        silence = limit;
        probing = probe;
    }
    SendRequest();
}

void AlgorithmWork::start_load()
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        wait_for_send_turn(lock);
        state = Transfer;
        activity = 0;
        pack_index = 0;
        silence = SilenceLimit(session_settings().silence_limit);
    }
    const SendTurn turn(*this);
    if (transport->receiving())
        transport->reset_receiver();
    {
        std::lock_guard<platform::HandOffMutex> lock(queue_mutex);
        queue.clear();
    }
    SendDataPack(0);
}

void AlgorithmWork::stop_exchange()
{
    if (session_settings().test_gui || window == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Once the result has been shown the window closes at the next step whatever happens
        // to the line: a device that drops the line at its reset must not keep it open.
        if (state != Closing)
            state = Idle;
        if (answer_timer)
            answer_timer->stop();
        version_known = false;
    }
    if (transport->receiving())
        transport->reset_receiver();
}

void AlgorithmWork::end_load()
{
    if (window == nullptr)
        return;
    if (window->reset_wanted())
        send_payload(make_reset());
    TimerCallback callback = control_step_callback();
    std::lock_guard<std::mutex> lock(mutex);
    state = Closing;
    if (answer_timer)
        answer_timer->stop();
    if (control_timer)
        control_timer->start(std::move(callback), step_delay_ms);
}

// ---- sends ----------------------------------------------------------------------------------

void AlgorithmWork::send_payload(std::vector<unsigned char> payload)
{
    if (port_open())
        transport->send(payload);
}

// The send turn keeps the pack sends of the worker and of a time-out in order: whoever holds it
// is the only one choosing and sending a pack, and it arms the next time-out before giving the
// turn back. It is a flag under `mutex`, not a lock held across the send; a SendTurn gives it
// back on every way out of the sending scope, so a throw cannot leave the others waiting.
void AlgorithmWork::wait_for_send_turn(std::unique_lock<std::mutex>& lock)
{
    send_turn_free.wait(lock, [this] { return !send_busy; });
    send_busy = true;
}

bool AlgorithmWork::sending()
{
    std::lock_guard<std::mutex> lock(mutex);
    return send_busy;
}

void AlgorithmWork::end_send_turn()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        send_busy = false;
    }
    send_turn_free.notify_all();
}

void AlgorithmWork::SendRequest()
{
    send_payload(make_request());
    TimerCallback callback = answer_timeout_callback();
    std::lock_guard<std::mutex> lock(mutex);
    if (state == Query && answer_timer)
        answer_timer->start(std::move(callback), request_timeout_ms);
}

void AlgorithmWork::SendDataPack(unsigned n)
{
    if (window == nullptr)
        return;
    const FirmwareImage& image = firmware_image();
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(image.length, image.bytes.size()));
    send_payload(make_data_pack(n, image.bytes.data(), length));
    TimerCallback callback = answer_timeout_callback();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (answer_timer)
            answer_timer->start(std::move(callback), pack_timeout_ms);
    }
    // Once the pack is on its way: under Wine a post is a wineserver request, which the write
    // would otherwise wait behind.
    window->post_bar_position(false, n);
}

void AlgorithmWork::SendGOGOGO()
{
    send_payload(make_gogogo(firmware_image().length));
    window->post_status1(L"Обновление");
    std::unique_lock<std::mutex> lock(mutex);
    state = FinalSent;
    result_notice_given = false;
    wait_for_final_result(lock);
}

// The notice is said after result_notice_ms; without a limit that is the last time-out, with one
// the wait goes on in steps up to the limit.
void AlgorithmWork::wait_for_final_result(std::unique_lock<std::mutex>&)
{
    final_wait = silence.next_wait(SilenceLimit::Ms(result_notice_ms));
    if (answer_timer)
        answer_timer->start(answer_timeout_callback(), static_cast<unsigned>(final_wait.count()));
}

// ---- answers --------------------------------------------------------------------------------

void AlgorithmWork::on_answer(const std::vector<unsigned char>& payload)
{
    const Answer answer = parse_answer(payload);
    if (window == nullptr)
        return;
    if (answer.kind != Answer::Kind::Ignored) {
        std::lock_guard<std::mutex> lock(mutex);
        silence.answered();
    }
    switch (answer.kind) {
    case Answer::Kind::Status:
    case Answer::Kind::Version:
        on_status_answer(answer);
        break;
    case Answer::Kind::PackAck:
        on_pack_acknowledged(answer.index);
        break;
    case Answer::Kind::FinalResult:
        on_final_result(answer.code);
        break;
    case Answer::Kind::Ignored:
        exchange_trace::unknown_answer(payload);
        break;
    }
}

void AlgorithmWork::on_status_answer(const Answer& answer)
{
    std::wstring text = L"Успешно";
    bool query_answered;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (answer.kind == Answer::Kind::Version) {
            text = version_text(answer.major, answer.minor);
            version = text;
            version_known = true;
        }
        query_answered = state == Query;
        if (query_answered)
            state = Idle;
    }
    window->post_status2(text);
    if (query_answered) {
        window->post_status1(L"");
        window->query_answered();
    }
}

void AlgorithmWork::on_pack_acknowledged(std::uint16_t index)
{
    std::wstring status;
    bool last_pack;
    bool request_first = false;
    std::uint32_t next = 0;
    std::uint8_t shown_activity = 0;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waiting for the turn first means a repeat of this very pack from a time-out goes out
        // before the next pack; the index is checked only once the turn is ours.
        send_turn_free.wait(lock, [this] { return !send_busy; });
        exchange_trace::acknowledgement(index, pack_index, state.load() > Idle);
        if (state.load() <= Idle || index != pack_index)
            return;
        send_busy = true;
        status = version_known ? version : L"Успешно";
        last_pack = pack_index + 1 >= firmware_image().pack_count;
        if (last_pack) {
            // Set before the GOGOGO command goes out, so a time-out meeting it repeats no pack.
            state = FinalSent;
        } else {
            request_first = activity == 1;
            next = ++pack_index;
            activity = activity >= activity_cycle ? 1 : activity + 1;
            shown_activity = activity;
        }
    }
    const SendTurn turn(*this);
    // The next frame goes first and the window is told after it (SendDataPack).
    if (last_pack) {
        SendGOGOGO();
    } else {
        if (request_first)
            SendRequest();
        SendDataPack(next);
        window->post_status1(L"Обмен информацией");
        window->post_bar_position(true, shown_activity);
    }
    window->post_status2(status);
}

void AlgorithmWork::on_final_result(std::uint8_t code)
{
    exchange_trace::result(code);
    std::wstring status;
    {
        std::lock_guard<std::mutex> lock(mutex);
        state = Idle;
        status = version_known ? version : L"Успешно";
    }
    window->post_bar_position(true, kFinalActivity);
    // An answer: the lower line goes back from a "Нет ответа" the wait for it may have left.
    window->post_status2(status);
    window->post_status1(code == 0 ? L"ЗАВЕРШЕНО" : L"ОШИБКА!");
    if (code == 0)
        succeeded = true;
    window->report_result(code);
}

// Called by a time-out with `mutex` held: while a write to the port is late the time-out arms
// itself again, says why on the lower line and repeats nothing; true then, with `lock` released.
bool AlgorithmWork::hold_timeout_for_late_write(std::unique_lock<std::mutex>& lock, unsigned period_ms)
{
    if (!write_late)
        return false;
    if (answer_timer)
        answer_timer->start(answer_timeout_callback(), period_ms);
    lock.unlock();
    window->set_status2_now(write_late_text);
    exchange_trace::timeout_while_write_pending();
    return true;
}

void AlgorithmWork::on_answer_timeout()
{
    answer_timer->stop();
    if (window == nullptr)
        return;
    std::unique_lock<std::mutex> lock(mutex);
    if (state == Query) {
        if (silence.waited_in_vain(SilenceLimit::Ms(request_timeout_ms)))
            return give_up(lock, probing);
        if (hold_timeout_for_late_write(lock, request_timeout_ms))
            return;
        lock.unlock();
        window->set_status2_now(L"Нет ответа");
        exchange_trace::repeat_request(request_timeout_ms);
        SendRequest();
    } else if (state == Transfer) {
        if (send_busy) {
            // The worker is sending the next pack right now; the pack in flight is about to
            // change, and this firing may just have cancelled the time-out it armed.
            exchange_trace::timeout_deferred();
            if (answer_timer)
                answer_timer->start(answer_timeout_callback(), pack_timeout_ms);
            return;
        }
        if (silence.waited_in_vain(SilenceLimit::Ms(pack_timeout_ms)))
            return give_up(lock, false);
        if (hold_timeout_for_late_write(lock, pack_timeout_ms))
            return;
        send_busy = true;
        const std::uint32_t repeat = pack_index;
        lock.unlock();
        const SendTurn turn(*this);
        window->set_status2_now(L"Нет ответа");
        exchange_trace::repeat_pack(repeat, pack_timeout_ms);
        SendDataPack(repeat);
    } else if (state == FinalSent) {
        if (send_busy) {
            // The GOGOGO command is going out right now and arms the wait for its result.
            if (answer_timer)
                answer_timer->start(answer_timeout_callback(), static_cast<unsigned>(final_wait.count()));
            return;
        }
        const bool given_up = silence.waited_in_vain(final_wait);
        if (!given_up) {
            // A late write still counts as silence, so an unattended run ends even if it never completes.
            final_wait = silence.next_wait(SilenceLimit::Ms(result_notice_ms));
            if (hold_timeout_for_late_write(lock, static_cast<unsigned>(final_wait.count())))
                return;
        }
        const bool notice = !result_notice_given;
        result_notice_given = true;
        if (!given_up && !silence.endless())
            wait_for_final_result(lock);
        const auto waited = static_cast<unsigned>(silence.silence().count());
        lock.unlock();
        // Said once; the wait goes on (up to the limit, if there is one) and a result that comes
        // later is still taken.
        if (notice) {
            window->set_status2_now(L"Нет ответа");
            exchange_trace::no_result(waited);
        }
        if (given_up) {
            lock.lock();
            give_up(lock, false);
        }
    }
}

// The exchange stops as at stop_exchange, and the window decides what follows.
void AlgorithmWork::give_up(std::unique_lock<std::mutex>& lock, bool no_device)
{
    if (state <= Idle)
        return;
    state = Idle;
    if (answer_timer)
        answer_timer->stop();
    const auto waited = static_cast<unsigned>(silence.silence().count());
    lock.unlock();
    exchange_trace::gave_up(waited);
    window->report_silence(no_device);
}
