// The exchange trace for support: with --log PATH the updater keeps one UTF-8 line per event of
// its exchange with the device (what went out and came in, in hex; the engine's repeats and the
// answers it ignored, with the reason; the port's opening and failures; the device's result)
// and ends the file with the outcome, the exit code and its meaning. Without the option nothing
// is started and every hook is one load of a flag.
//
// A line is "<time> <event> <details>", the time in milliseconds with three decimals since the
// trace began (the first line, starting with "#", gives that moment in local time). Payloads are
// written in hex, "02 05 00", without frame and CRC, as the device simulator's report writes
// them. The events:
//   port COM5 remembered | port COM1 by default: no remembered port could be read   (at start)
//   port COM5 open | port COM5 open failed, error E | port COM5 failed on read, error E |
//   port COM5 failed on write | port COM5 closed |
//   port COM5 event character refused by SetCommState, error E (GetCommState, the mask calls)
//   sent HEX | unsent HEX (the port is not open) | received HEX
//   written N bytes                 (a write to the port completed: the bytes of the "sent" lines
//                                    before it left for the line; writes queued meanwhile go together)
//   write of N bytes still pending after 500 ms | written N bytes after T ms, late
//   timeout while a write to the port is pending, armed again
//   rejected frame HEX: bad CRC | rejected frame HEX: shorter than 4 bytes |
//   rejected frame: longer than 256 bytes      (the body as collected, escapes removed)
//   repeat request after 500 ms without an answer | repeat pack N after 1000 ms without an answer
//   timeout while the next pack is being sent, armed again
//   no result 10000 ms after the final command, still waiting
//   gave up after 30000 ms without an answer     (only with a silence limit)
//   ignored acknowledgement of pack N: repeated | stale | ahead, pack M in flight
//   ignored acknowledgement of pack N: no transfer under way
//   ignored answer HEX: not one the engine knows | no exchange under way
//   result CODE <the device's text>
//   outcome CODE <meaning>       (always the last line)
//
// Threads and locks: the hooks run on the threads where the events happen (the user-interface
// thread, the engine's worker, the transport's receive thread, the port's input-output thread),
// some of them with an engine or transport lock held. A hook formats its line into the pending
// buffer under `mutex_` and returns; it never writes to the file and never waits for the writer.
// `mutex_` is a leaf lock: nothing else is ever taken while it is held, so it comes last in every
// lock order of the program. The trace's own writer thread wakes every flush interval, swaps the
// pending buffer out under `mutex_` and writes it with the lock released. start and finish run
// on the session's main thread (the user-interface thread); finish appends the outcome and ends
// the writer, which writes what is left and closes the file. finish waits for that only so long:
// a file on a stalled network share must not hold back the exit code the parent program waits
// for. A writer still busy then goes on by itself (the process-wide trace is never destroyed,
// and the process's end stops it).
//
// No Windows header: the file is reached through the Writer handed to start (see
// platform/log_file.h), so the core builds and is tested natively.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace exchange_trace {

// Called on the writer thread only, with whole lines; false when the write failed, after which
// nothing more is written (the file then lacks its outcome line, which tells the reader).
// Destroyed on the writer thread too, when the trace ends.
using Writer = std::function<bool(const char* text, std::size_t size)>;
// Time since the trace began.
using Clock = std::function<std::chrono::microseconds()>;

class Trace {
public:
    // Without a clock the trace measures time from start with the steady clock.
    explicit Trace(Clock clock = {});
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Begins buffering and starts the writer thread; `header` (without "# " and line end) goes
    // first. Does nothing when already started or when `writer` is empty.
    void start(Writer writer, std::string_view header,
               std::chrono::milliseconds flush_interval = std::chrono::milliseconds(100));
    bool active() const { return active_.load(std::memory_order_relaxed); }
    // How long finish waits for the last write: far longer than a write to any working disk.
    static constexpr std::chrono::milliseconds kFinalWriteBound{2000};

    // Appends the outcome line for `exit_code`, and waits up to `bound` for the writer to write
    // everything and close the file. Events after it are dropped.
    void finish(int exit_code, std::chrono::milliseconds bound = kFinalWriteBound);

    // The port number read at start as the one of the last successful update, or none (the
    // window then starts on `fallback`): a window on a port other than the one remembered tells
    // by this line whether the registry or the port list gave it.
    void remembered_port(std::optional<unsigned> port, unsigned fallback);
    void port_opened(unsigned port, int error);
    // A port known by its name (a tty path) rather than a COM number.
    void port_opened(const std::string& name, int error);
    void port_failed(const char* operation, int error, bool port_open);
    void port_closed();
    // The driver refused the event character (the port works, answers may come later).
    void event_char_refused(const char* call, unsigned long error);
    void sent(const unsigned char* payload, std::size_t size, bool port_open);
    void received(const unsigned char* payload, std::size_t size);
    // A write to the port completed, `took` after it began; `late` once it was said pending.
    void written(std::size_t bytes, std::chrono::microseconds took, bool late);
    void write_pending(std::size_t bytes, unsigned after_ms);
    void timeout_while_write_pending();
    void frame_rejected(const char* why, const unsigned char* body, std::size_t size);
    void repeat_request(unsigned after_ms);
    void repeat_pack(unsigned index, unsigned after_ms);
    void timeout_deferred();
    void no_result(unsigned after_ms);
    void gave_up(unsigned after_ms);
    // An acknowledgement the engine has checked against the pack in flight; only one it does
    // not take is traced.
    void acknowledgement(unsigned index, unsigned in_flight, bool transfer_active);
    void unknown_answer(const unsigned char* payload, std::size_t size);
    // A payload the transport hands on; traced only when no exchange wants it.
    void answer_arrived(const unsigned char* payload, std::size_t size, bool exchange_active);
    void result(std::uint8_t code);

private:
    void add(std::string_view head, const unsigned char* bytes, std::size_t size, std::string_view tail);
    void add(std::string_view text) { add(text, nullptr, 0, {}); }
    void append_locked(std::string_view head, const unsigned char* bytes, std::size_t size, std::string_view tail);
    void write_loop(Writer writer);
    std::string port_label();

    Clock clock_;
    std::chrono::steady_clock::time_point started_;
    std::atomic<bool> active_{false};
    std::string port_label_ = "port COM0";  // guarded by mutex_
    std::atomic<int> device_result_{-1};

    std::mutex mutex_;
    std::condition_variable wake_;     // the writer waits on it, with mutex_
    std::condition_variable written_;  // finish waits on it, with mutex_
    std::string pending_;              // guarded by mutex_
    bool stop_ = false;                // guarded by mutex_
    bool writer_done_ = false;         // guarded by mutex_: the file is written and closed

    // Started by start on the session's main thread; it owns the Writer.
    std::thread thread_;
    std::chrono::milliseconds interval_{100};
};

// The UTF-8 form of a wide text (UTF-16 or UTF-32, whichever wchar_t holds), line breaks made
// spaces so it fits on one trace line.
std::string one_line_utf8(const wchar_t* text);

// The process-wide trace the hooks below feed; never destroyed, so a hook at process exit finds
// it in place.
inline Trace& process_trace()
{
    static Trace* trace = new Trace;
    return *trace;
}

inline bool on() { return process_trace().active(); }

// The hooks, one line at each decision point of the port, the transport and the engine.
inline void remembered_port(std::optional<unsigned> port, unsigned fallback)
{
    if (on())
        process_trace().remembered_port(port, fallback);
}
inline void port_opened(unsigned port, int error)
{
    if (on())
        process_trace().port_opened(port, error);
}
inline void port_opened(const std::string& name, int error)
{
    if (on())
        process_trace().port_opened(name, error);
}
inline void port_failed(const char* operation, int error, bool port_open)
{
    if (on())
        process_trace().port_failed(operation, error, port_open);
}
inline void port_closed()
{
    if (on())
        process_trace().port_closed();
}
inline void event_char_refused(const char* call, unsigned long error)
{
    if (on())
        process_trace().event_char_refused(call, error);
}
inline void sent(const std::vector<unsigned char>& payload, bool port_open)
{
    if (on())
        process_trace().sent(payload.data(), payload.size(), port_open);
}
inline void received(const std::vector<unsigned char>& payload)
{
    if (on())
        process_trace().received(payload.data(), payload.size());
}
inline void written(std::size_t bytes, std::chrono::microseconds took, bool late)
{
    if (on())
        process_trace().written(bytes, took, late);
}
inline void write_pending(std::size_t bytes, unsigned after_ms)
{
    if (on())
        process_trace().write_pending(bytes, after_ms);
}
inline void timeout_while_write_pending()
{
    if (on())
        process_trace().timeout_while_write_pending();
}
inline void frame_rejected(const char* why, const std::vector<unsigned char>& body)
{
    if (on())
        process_trace().frame_rejected(why, body.data(), body.size());
}
inline void repeat_request(unsigned after_ms)
{
    if (on())
        process_trace().repeat_request(after_ms);
}
inline void repeat_pack(unsigned index, unsigned after_ms)
{
    if (on())
        process_trace().repeat_pack(index, after_ms);
}
inline void timeout_deferred()
{
    if (on())
        process_trace().timeout_deferred();
}
inline void no_result(unsigned after_ms)
{
    if (on())
        process_trace().no_result(after_ms);
}
inline void gave_up(unsigned after_ms)
{
    if (on())
        process_trace().gave_up(after_ms);
}
inline void acknowledgement(unsigned index, unsigned in_flight, bool transfer_active)
{
    if (on())
        process_trace().acknowledgement(index, in_flight, transfer_active);
}
inline void unknown_answer(const std::vector<unsigned char>& payload)
{
    if (on())
        process_trace().unknown_answer(payload.data(), payload.size());
}
inline void answer_arrived(const std::vector<unsigned char>& payload, bool exchange_active)
{
    if (on())
        process_trace().answer_arrived(payload.data(), payload.size(), exchange_active);
}
inline void result(std::uint8_t code)
{
    if (on())
        process_trace().result(code);
}

}  // namespace exchange_trace
