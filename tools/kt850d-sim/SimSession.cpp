// The simulator's session loop.
#include "SimSession.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace ktsim {
namespace {

// Set by the handler and read after each wait. It belongs to the process, not to a session, and is
// not cleared.
volatile sig_atomic_t g_stop_requested = 0;

void on_stop_signal(int) { g_stop_requested = 1; }

// Time the far end gets to read the last answer before the line is closed: closing the master
// of a pty hangs up the slave, and what the slave has not read yet is lost.
constexpr std::chrono::milliseconds kLingerBeforeClose{200};

// How long before a byte may leave the wait stops sleeping and polls instead: a timed sleep ends
// some tens of microseconds late (the timer's interrupt and the wake-up), and a late last byte
// holds the far end's next frame back by as much. Received bytes need no such care, as a frame
// is handled at its last byte's arrival, however late the loop notices it.
constexpr std::chrono::microseconds kPollBeforeDeparture{40};

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b)
{
    if (!a || !b)
        return a ? a : b;
    return std::min(*a, *b);
}

// Two upper-case digits per byte with single spaces between, so bytes 10 and 255 give "0A FF";
// empty input gives an empty string. The buffer just holds a space, two digits and the terminator.
std::string hex(const Bytes& bytes)
{
    std::string out;
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", b);
        out += buf;
    }
    return out;
}

// ppoll refuses a negative timeout, so a deadline already past becomes zero, which polls without
// waiting. The nanosecond part must stay below one second: 1.5 s becomes 1 s and 500000000 ns.
timespec to_timespec(Clock::duration d)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(d, Clock::duration::zero())).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// Blocks SIGTERM and SIGINT outside the wait and makes them end the session; `unblocked` is the
// mask to wait with.
void install_stop_signals(sigset_t& unblocked)
{
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // With SIGPIPE ignored, writing to a reader that has gone returns an error instead of killing
    // the process before the report is written.
    signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    // The handlers are in place before this call, so a signal arriving earlier still sets the
    // flag. The previous mask is stored in `unblocked`, and both signals are then removed from it
    // in case they were already blocked.
    sigprocmask(SIG_BLOCK, &blocked, &unblocked);
    sigdelset(&unblocked, SIGTERM);
    sigdelset(&unblocked, SIGINT);
}

}  // namespace

// last_received_ starts at start_, so the idle time also runs while the far end has not sent
// anything yet.
SimSession::SimSession(const SimOptions& options, std::unique_ptr<SerialLine> line)
    : options_(options), line_(std::move(line)), device_(options.device_config), faults_(options.faults),
      start_(Clock::now()), last_received_(start_)
{
    install_stop_signals(wait_mask_);
    // The wall-clock time of start_ is worked out backwards: the current wall time minus the
    // steady time passed since start_.
    report_.set_start_unix_ms(std::chrono::duration<double, std::milli>(
                                  std::chrono::system_clock::now().time_since_epoch() - (Clock::now() - start_))
                                  .count());
}

double SimSession::ms_since_start(Clock::time_point t) const
{
    return std::chrono::duration<double, std::milli>(t - start_).count();
}

// Each pass uses one `now`: due delayed answers are queued, arrived bytes handled, due bytes
// written, and only then does the loop wait. Answers made in this pass can thus start to leave
// before the wait. The summary is written once, after a reason is set.
std::string SimSession::run()
{
    while (!end_reason_) {
        const auto now = Clock::now();
        release_delayed(now);
        process_arrived(now);
        // A frame can end the session; what is still queued then stays unwritten and shows up in
        // the summary.
        if (end_reason_)
            break;
        if (line_->output_pending()) {
            const auto written = line_->write_due(now);
            if (!written) {
                end_reason_ = "write_failed";
                break;
            }
            report_.count_sent(*written);
            note_written(*written);
        }
        if (options_.exit_after_result && result_fully_sent()) {
            std::this_thread::sleep_for(kLingerBeforeClose);
            end_reason_ = "result";
        } else if (far_hung_up_ && !line_->input_pending()) {
            // Bytes read before the hang-up may still be waiting for their paced arrival, so the
            // session goes on until they are handled. A hang-up after a reset counts as the
            // reset's end.
            end_reason_ = reset_received_ ? "reset" : "far_hangup";
        } else {
            wait_for_line(now);
        }
    }
    write_summary();
    return *end_reason_;
}

// Moves forward with each read that brings bytes; empty without --idle-exit.
std::optional<Clock::time_point> SimSession::idle_deadline() const
{
    if (!options_.idle_exit_s)
        return std::nullopt;
    return last_received_ +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*options_.idle_exit_s));
}

void SimSession::wait_for_line(Clock::time_point now)
{
    std::optional<Clock::time_point> deadline = line_->next_arrival();
    if (const auto departure = line_->next_departure())
        deadline = earliest(deadline, *departure - kPollBeforeDeparture);
    for (const auto& d : delayed_)
        deadline = earliest(deadline, d.due);
    deadline = earliest(deadline, idle_deadline());

    pollfd pfd{far_hung_up_ ? -1 : line_->fd(), static_cast<short>(POLLIN | (line_->output_blocked() ? POLLOUT : 0)),
               0};
    timespec timeout{};
    if (deadline)
        timeout = to_timespec(*deadline - now);
    ppoll(&pfd, 1, deadline ? &timeout : nullptr, &wait_mask_);
    if (g_stop_requested) {
        end_reason_ = "signal";
        return;
    }
    const auto after = Clock::now();
    if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) {
        std::size_t count = 0;
        if (line_->read_available(after, count) == SerialLine::ReadResult::hangup)
            far_hung_up_ = true;
        report_.count_received(count);
        if (count > 0) {
            last_received_ = after;
            note_read(count, after);
        }
    }
    if (const auto idle = idle_deadline(); idle && after >= *idle)
        end_reason_ = "idle";
}

// A frame is handled, and its answer starts to leave, at the arrival of its last byte: the
// loop wakes for that moment somewhat late, and a device has no scheduler to wait for.
void SimSession::process_arrived(Clock::time_point now)
{
    for (const auto& byte : line_->take_arrived(now)) {
        ++bytes_decoded_;
        if (auto frame = decoder_.push(byte.value)) {
            framed_through_ = bytes_decoded_;
            on_frame(*frame, byte.at, read_time_of(bytes_decoded_, byte.at));
        }
        if (end_reason_)
            return;
    }
}

// Stores running totals, not sizes: reads of 5 and 7 bytes give entries 5 and 12, so byte 6
// belongs to the second read.
void SimSession::note_read(std::size_t count, Clock::time_point at)
{
    bytes_read_ += count;
    reads_.emplace_back(bytes_read_, at);
    last_read_ = at;
}

// When the read that brought byte `byte_number` (counted from 1) returned; reads wholly before
// it are forgotten.
Clock::time_point SimSession::read_time_of(std::uint64_t byte_number, Clock::time_point fallback)
{
    // The matching entry is kept because one read can hold several frames. Calls must come with
    // rising byte numbers, as dropped entries cannot be found again.
    while (!reads_.empty() && reads_.front().first < byte_number)
        reads_.pop_front();
    return reads_.empty() ? fallback : reads_.front().second;
}

// Stamps each answer once its last byte is written. With two answers of 8 bytes the marks are 8
// and 16, so after 10 bytes only the first gets its time.
void SimSession::note_written(std::size_t count)
{
    bytes_written_ += count;
    const double t = ms_since_start(Clock::now());
    while (!unwritten_.empty() && unwritten_.front().first <= bytes_written_) {
        report_.event_at(unwritten_.front().second).add("written_ms", t);
        unwritten_.pop_front();
    }
}

// An armed hang-up comes before the frame check, so even a bad frame triggers it, and the device
// does not see that frame.
void SimSession::on_frame(const DecodedFrame& frame, Clock::time_point now, Clock::time_point read_at)
{
    if (hangup_armed_) {
        report_.event(ms_since_start(now), "hangup").add("read_ms", ms_since_start(read_at));
        end_reason_ = "hangup_fault";
        return;
    }
    if (frame.kind != DecodedFrame::Kind::payload) {
        note_violation(std::string("bad frame (") + to_string(frame.kind) + "): " + hex(frame.payload), now);
        // Relies on note_violation having just added its event as the last one.
        report_.event_at(report_.last_event()).add("read_ms", ms_since_start(read_at));
        return;
    }
    on_payload(frame.payload, now, read_at);
}

// The reaction is logged before the problem and the answer, so the report shows cause before
// effect. Withheld and dropped results get an event but do not count in answers_.
void SimSession::on_payload(const Bytes& payload, Clock::time_point now, Clock::time_point read_at)
{
    const Reaction r = device_.handle(payload);
    log_reaction(r, now, read_at);
    if (r.problem)
        note_violation(*r.problem, now);
    if (r.answer) {
        if (silent_)
            report_.event(ms_since_start(now), "answer").add("payload", hex(*r.answer)).add("withheld", true);
        else if (r.kind == Reaction::Kind::gogogo && options_.faults.drop_result)
            report_.event(ms_since_start(now), "answer").add("payload", hex(*r.answer)).add("dropped", true);
        else
            answer(*r.answer, now);
    }
    // Must follow the sending above: set earlier, silent_ would already withhold the answer to
    // pack N itself.
    follow_pack_faults(r);
    // Set even when the result was withheld or dropped, so --exit-after-result still ends the
    // session.
    if (r.kind == Reaction::Kind::gogogo)
        result_answered_ = true;
    if (r.kind == Reaction::Kind::reset) {
        reset_received_ = true;
        if (options_.hangup_on_reset)
            end_reason_ = "reset";
    }
}

// Counts only packs the device answered, including a repeat of pack N, and even if the fault plan
// then drops that answer.
void SimSession::follow_pack_faults(const Reaction& r)
{
    if (r.kind != Reaction::Kind::pack || !r.answer)
        return;
    if (options_.faults.silent_after == r.index)
        silent_ = true;
    if (options_.faults.hangup_after == r.index)
        hangup_armed_ = true;
}

void SimSession::log_reaction(const Reaction& r, Clock::time_point now, Clock::time_point read_at)
{
    const double t = ms_since_start(now);
    switch (r.kind) {
    case Reaction::Kind::request:
        ++requests_;
        report_.event(t, "request");
        break;
    case Reaction::Kind::pack:
        ++pack_frames_;
        if (r.repeat)
            ++pack_repeats_;
        report_.event(t, "pack")
            .add("index", static_cast<long long>(r.index))
            .add("repeat", r.repeat)
            .add("acknowledged", r.answer.has_value());
        break;
    case Reaction::Kind::gogogo:
        // Needs an answer of at least two bytes for this kind, as the result code is read from the
        // second.
        report_.event(t, "gogogo")
            .add("length", static_cast<long long>(r.length))
            .add("length_matches", r.length_matches)
            .add("result", static_cast<long long>((*r.answer)[1]));
        break;
    case Reaction::Kind::reset:
        report_.event(t, "reset");
        break;
    case Reaction::Kind::violation:
        return;  // logged by note_violation
    }
    // Adds to the event made in the switch. The violation case returns before this, or the time
    // would land on an older event.
    report_.event_at(report_.last_event()).add("read_ms", ms_since_start(read_at));
}

// The report keeps the payload as the device gave it, while the fault plan works on the encoded
// frame and may change it. Dropped answers are counted as well.
void SimSession::answer(const Bytes& payload, Clock::time_point now)
{
    Bytes frame = encode_frame(payload);
    const AnswerFate fate = faults_.apply(frame);
    ++answers_;
    auto& e = report_.event(ms_since_start(now), "answer").add("payload", hex(payload));
    if (fate.dropped) {
        e.add("dropped", true);
        return;
    }
    if (fate.corrupted_at)
        e.add("corrupted_at", static_cast<long long>(*fate.corrupted_at));
    if (!fate.noise.empty())
        e.add("noise_bytes", static_cast<long long>(fate.noise.size()));
    if (fate.lone_escape)
        e.add("lone_escape", true);
    Bytes out = fate.noise;
    out.insert(out.end(), frame.begin(), frame.end());
    if (fate.delay_ms) {
        e.add("delay_ms", static_cast<long long>(fate.delay_ms));
        // An answer made at 100 ms with a delay of 1500 ms is due at 1600 ms. It is not queued
        // until then, so a later answer without a delay overtakes it.
        delayed_.push_back({now + std::chrono::milliseconds(fate.delay_ms), std::move(out), report_.last_event()});
    } else {
        put_on_line(out, report_.last_event(), now);
    }
}

// Every send has to go through here: the running total marks where this answer ends in the output,
// and note_written compares against it.
void SimSession::put_on_line(const Bytes& bytes, std::size_t event, Clock::time_point now)
{
    line_->send(bytes, now);
    bytes_queued_ += bytes.size();
    unwritten_.emplace_back(bytes_queued_, event);
}

void SimSession::release_delayed(Clock::time_point now)
{
    // Delays are equal for every answer, so the list is in due order.
    while (!delayed_.empty() && delayed_.front().due <= now) {
        // The entry is passed by reference, so it is erased only after queuing. Its stored event
        // index puts the write time on the original answer event.
        put_on_line(delayed_.front().bytes, delayed_.front().event, now);
        delayed_.erase(delayed_.begin());
    }
}

// The count decides the exit code in main.
void SimSession::note_violation(const std::string& what, Clock::time_point now)
{
    ++violations_;
    report_.event(ms_since_start(now), "violation").add("what", what);
}

// Waits for all answers, not just the result, to leave the delay list and the line.
bool SimSession::result_fully_sent() const { return result_answered_ && delayed_.empty() && !line_->output_pending(); }

void SimSession::write_summary()
{
    // Needs end_reason_ to be set. Delayed answers not yet put on the line are missing from
    // unwritten_bytes, and last_read_ms is -1 if nothing was read.
    report_.summary()
        .add("end", *end_reason_)
        .add("requests", static_cast<long long>(requests_))
        .add("pack_frames", static_cast<long long>(pack_frames_))
        .add("packs_stored", static_cast<long long>(device_.packs_stored()))
        .add("pack_repeats", static_cast<long long>(pack_repeats_))
        .add("answers", static_cast<long long>(answers_))
        .add("violations", static_cast<long long>(violations_))
        .add("image_length", static_cast<long long>(device_.image().size()))
        // What was left in the line at the end: bytes read that closed no frame, bytes of
        // answers not yet written, and when the far end's bytes came last.
        .add("unframed_bytes", static_cast<long long>(bytes_read_ - framed_through_))
        .add("unwritten_bytes", static_cast<long long>(bytes_queued_ - bytes_written_))
        .add("last_read_ms", last_read_ ? ms_since_start(*last_read_) : -1.0);
}

}  // namespace ktsim
