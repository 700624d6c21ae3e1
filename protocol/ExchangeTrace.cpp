// The exchange trace's line format, its pending buffer and its writer thread.
#include "protocol/ExchangeTrace.h"

#include "protocol/DevicePackets.h"
#include "protocol/UpdateOutcome.h"

#include <system_error>

namespace exchange_trace {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Two digits per byte with single spaces between bytes, so {0x01, 0xAF} gives "01 AF". With a size
// of 0 nothing is appended and `bytes` is not read, so a null pointer is fine there.
void append_hex(std::string& out, const unsigned char* bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        if (i > 0)
            out += ' ';
        out += kHexDigits[bytes[i] >> 4];
        out += kHexDigits[bytes[i] & 0x0F];
    }
}

// Milliseconds with three decimals: support compares turnarounds below one millisecond.
void append_time(std::string& out, std::chrono::microseconds t)
{
    // A negative time, which a clock passed in could give, is written as 0.000 instead of wrapping
    // to a huge unsigned number.
    const auto us = static_cast<unsigned long long>(t.count() < 0 ? 0 : t.count());
    out += std::to_string(us / 1000);
    out += '.';
    // The fraction is written digit by digit to keep its leading zeros: 45 microseconds give
    // "0.045", 1234567 give "1234.567".
    const unsigned fraction = static_cast<unsigned>(us % 1000);
    out += static_cast<char>('0' + fraction / 100);
    out += static_cast<char>('0' + fraction / 10 % 10);
    out += static_cast<char>('0' + fraction % 10);
}

// Encodes one code point in one to four bytes; U+0412 becomes D0 92. It checks nothing itself:
// one_line_utf8 has already replaced lone surrogates.
void append_utf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

// Keeps a text on one trace line, since a line break inside it would look like the start of
// another entry. `text` must be a terminated string, not null.
std::string one_line_utf8(const wchar_t* text)
{
    std::string out;
    for (const wchar_t* p = text; *p != 0; ++p) {
        std::uint32_t c = static_cast<std::uint32_t>(*p);
        // Pairs exist only where wchar_t has 16 bits. Reading p[1] stays inside the string,
        // because *p is not the terminator. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(p[1]) - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // a lone surrogate
        }
        if (c == '\r' || c == '\n') {
            // A CR directly before an LF adds nothing and leaves the space to the LF, so CR LF
            // becomes one space, as does a CR or an LF alone.
            if (c == '\n' || p[1] != L'\n')
                out += ' ';
            continue;
        }
        append_utf8(out, c);
    }
    return out;
}

Trace::Trace(Clock clock) : clock_(std::move(clock)) {}

Trace::~Trace()
{
    // A trace that was never finished still writes what it holds; the outcome stays unknown.
    if (thread_.joinable()) {
        {
            // The stop is set under the mutex so that it cannot fall between the writer's test of
            // `stop_` and its wait, where the wake would be lost for a whole interval.
            std::lock_guard<std::mutex> lock(mutex_);
            active_ = false;
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
}

void Trace::start(Writer writer, std::string_view header, std::chrono::milliseconds flush_interval)
{
    // An empty writer leaves the trace off. A thread that has not been joined yet makes a second
    // start do nothing.
    if (!writer || thread_.joinable())
        return;
    // The interval, the start time and the header are all in place before the thread exists, as
    // write_loop and append_locked read them without further checks.
    interval_ = flush_interval;
    started_ = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = "# ";
        pending_ += header;
        pending_ += '\n';
        stop_ = false;
        writer_done_ = false;
        active_ = true;
    }
    try {
        thread_ = std::thread(&Trace::write_loop, this, std::move(writer));
    } catch (const std::system_error&) {
        // No thread, no trace: the session goes on as without the option.
        active_ = false;
    }
}

// Adds the outcome as the last line and waits at most `bound` for the writer to put everything
// out. Without a started thread, or after a finish that joined it, this does nothing.
void Trace::finish(int exit_code, std::chrono::milliseconds bound)
{
    if (!thread_.joinable())
        return;
    const std::string line = update_outcome::line(exit_code, device_result_.load());
    std::unique_lock<std::mutex> lock(mutex_);
    // The outcome line and the end of `active_` share one hold of the mutex, so no other thread's
    // line can follow the outcome.
    if (active_)
        append_locked(line, nullptr, 0, {});
    active_ = false;
    stop_ = true;
    wake_.notify_one();
    // The wait releases the mutex, which the writer needs to take the last batch and to set
    // `writer_done_`.
    if (!written_.wait_for(lock, bound, [this] { return writer_done_; }))
        return;  // still writing: left to itself, joined by the destructor or ended with the process
    lock.unlock();
    thread_.join();
}

// Runs on the trace's own thread and writes the pending lines once per interval, or at once on a
// stop. After a failed write the later batches are dropped, but the loop still runs until it is
// stopped.
void Trace::write_loop(Writer writer)
{
    std::string batch;
    bool failed = false;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, interval_, [this] { return stop_; });
        // The swap is all that happens to the text under the lock, so a slow write never holds up
        // the threads that add lines.
        batch.swap(pending_);
        // Read in the same hold as the swap: when a stop is seen, this batch already holds the
        // last line. A stop that comes later is met on the next round.
        const bool stopping = stop_;
        lock.unlock();
        if (!batch.empty() && !failed && !writer(batch.data(), batch.size())) {
            failed = true;
            // Nothing will reach the file any more: spare the exchange the formatting.
            active_ = false;
        }
        batch.clear();
        if (stopping)
            break;
        lock.lock();
    }
    writer = nullptr;  // closes the file, here and not on the waiting thread: a close can stall too
    // The loop is left with the mutex released, so it is taken again to set the flag that finish
    // tests under it.
    lock.lock();
    writer_done_ = true;
    written_.notify_all();
}

// Called by the hooks with no lock of the trace held.
void Trace::add(std::string_view head, const unsigned char* bytes, std::size_t size, std::string_view tail)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (active_)
        append_locked(head, bytes, size, tail);
}

// The time is read under the lock, so the lines stand in the order of their times whichever
// threads wrote them.
void Trace::append_locked(std::string_view head, const unsigned char* bytes, std::size_t size, std::string_view tail)
{
    const auto now =
        clock_ ? clock_()
               : std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started_);
    // Each line is the time, a space, the head, the bytes in hex and the tail, as in "12.045 sent
    // 01". A head followed by bytes brings its own closing space.
    append_time(pending_, now);
    pending_ += ' ';
    pending_ += head;
    append_hex(pending_, bytes, size);
    pending_ += tail;
    pending_ += '\n';
}

void Trace::remembered_port(std::optional<unsigned> port, unsigned fallback)
{
    if (port)
        add("port COM" + std::to_string(*port) + " remembered");
    else
        add("port COM" + std::to_string(fallback) + " by default: no remembered port could be read");
}

void Trace::port_opened(unsigned port, int error) { port_opened("COM" + std::to_string(port), error); }

void Trace::port_opened(const std::string& name, int error)
{
    {
        // The lock ends with this block because port_label and add take the same mutex, which is
        // not recursive. The name is kept even when the open failed, for the later port lines.
        std::lock_guard<std::mutex> lock(mutex_);
        port_label_ = "port " + name;
    }
    if (error == 0)
        add(port_label() + " open");
    else
        add(port_label() + " open failed, error " + std::to_string(error));
}

// Returns a copy made under the lock, since port_opened may replace the label while another thread
// reports on the port.
std::string Trace::port_label()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return port_label_;
}

void Trace::port_failed(const char* operation, int error, bool port_open)
{
    // The read that Close cancels comes back with the port already closed: not a failure.
    if (!port_open)
        return;
    std::string text = port_label() + " failed on " + operation;
    if (error != 0)
        text += ", error " + std::to_string(error);
    add(text);
}

void Trace::port_closed() { add(port_label() + " closed"); }

void Trace::event_char_refused(const char* call, unsigned long error)
{
    std::string text = port_label() + " event character refused by " + call;
    if (error != 0)
        text += ", error " + std::to_string(error);
    add(text);
}

void Trace::sent(const unsigned char* payload, std::size_t size, bool port_open)
{
    if (port_open)
        add("sent ", payload, size, {});
    else
        add("unsent ", payload, size, " (the port is not open)");
}

void Trace::received(const unsigned char* payload, std::size_t size) { add("received ", payload, size, {}); }

void Trace::written(std::size_t bytes, std::chrono::microseconds took, bool late)
{
    // The duration is given only for a late write, as in "written 131 bytes after 620.250 ms,
    // late".
    std::string text = "written " + std::to_string(bytes) + " bytes";
    if (late) {
        std::string ms;
        append_time(ms, took);
        text += " after " + ms + " ms, late";
    }
    add(text);
}

void Trace::write_pending(std::size_t bytes, unsigned after_ms)
{
    add("write of " + std::to_string(bytes) + " bytes still pending after " + std::to_string(after_ms) + " ms");
}

void Trace::timeout_while_write_pending() { add("timeout while a write to the port is pending, armed again"); }

void Trace::frame_rejected(const char* why, const unsigned char* body, std::size_t size)
{
    // An empty body drops the space after "frame", so the colon follows the word directly.
    add(size ? "rejected frame " : "rejected frame", body, size, std::string(": ") + why);
}

void Trace::repeat_request(unsigned after_ms)
{
    add("repeat request after " + std::to_string(after_ms) + " ms without an answer");
}

void Trace::repeat_pack(unsigned index, unsigned after_ms)
{
    add("repeat pack " + std::to_string(index) + " after " + std::to_string(after_ms) + " ms without an answer");
}

void Trace::timeout_deferred() { add("timeout while the next pack is being sent, armed again"); }

void Trace::no_result(unsigned after_ms)
{
    add("no result " + std::to_string(after_ms) + " ms after the final command, still waiting");
}

void Trace::gave_up(unsigned after_ms) { add("gave up after " + std::to_string(after_ms) + " ms without an answer"); }

void Trace::acknowledgement(unsigned index, unsigned in_flight, bool transfer_active)
{
    // The awaited acknowledgement leaves no line here. With pack 5 in flight, 4 is noted as
    // repeated, 3 as stale and 6 as ahead.
    if (transfer_active && index == in_flight)
        return;
    const std::string flight = ", pack " + std::to_string(in_flight) + " in flight";
    std::string why;
    if (!transfer_active)
        why = ": no transfer under way";
    else if (index + 1 == in_flight)
        why = ": repeated" + flight;
    else if (index < in_flight)
        why = ": stale" + flight;
    else
        why = ": ahead" + flight;
    add("ignored acknowledgement of pack " + std::to_string(index) + why);
}

void Trace::unknown_answer(const unsigned char* payload, std::size_t size)
{
    add("ignored answer ", payload, size, ": not one the engine knows");
}

void Trace::answer_arrived(const unsigned char* payload, std::size_t size, bool exchange_active)
{
    // Writes only what arrives outside an exchange; an answer during one adds nothing here.
    if (!exchange_active)
        add("ignored answer ", payload, size, ": no exchange under way");
}

void Trace::result(std::uint8_t code)
{
    // Kept apart from the text line, for finish to put into the outcome line; it is stored even
    // when the trace is not active.
    device_result_ = code;
    add("result " + std::to_string(code) + ' ' + one_line_utf8(result_text(code)));
}

}  // namespace exchange_trace
