// The exchange trace: the text of each event line and of the outcome, the buffering that keeps
// the file away from the threads of the exchange, and the first and last lines that tell a trace
// from another file and a whole trace from a cut one.
#include "protocol/ExchangeTrace.h"
#include "protocol/ExchangeTraceFile.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <set>
#include <sstream>

namespace {

using exchange_trace::Trace;
using Bytes = std::vector<unsigned char>;

// What reached the writer, and on which threads.
struct Sink {
    // Lets a test poll lines() while the trace's own thread is still appending. Code that reads
    // text or threads directly does so only after finish.
    std::mutex mutex;
    std::string text;
    std::set<std::thread::id> threads;
    int calls = 0;

    // The function holds a plain pointer to this Sink, so the Sink has to outlive the trace that
    // writes through it. The tests declare the Sink before the Trace, which destroys the Trace
    // first, or let the writer share ownership of the Sink.
    exchange_trace::Writer writer()
    {
        return [this](const char* data, std::size_t size) {
            std::lock_guard<std::mutex> lock(mutex);
            text.append(data, size);
            threads.insert(std::this_thread::get_id());
            ++calls;
            return true;
        };
    }
    // Splits a snapshot of the text taken under the lock. A last piece without a line break still
    // counts as a line, and empty text gives an empty vector.
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
};

// A clock that moves on by `step` microseconds at each reading, from `first`.
exchange_trace::Clock stepping_clock(long long first, long long step)
{
    // The counter sits behind a shared pointer so that copies of the clock advance together. It
    // has no lock, so readings must not overlap. With first 5 and step 10 the readings are 5, 15,
    // 25.
    auto next = std::make_shared<long long>(first);
    return [next, step] {
        const long long now = *next;
        *next += step;
        return std::chrono::microseconds(now);
    };
}

// One scenario: the calls made on a started trace and the event lines they must leave. An empty
// list means that the calls must write nothing.
struct LineCase {
    const char* what;
    std::function<void(Trace&)> events;
    std::vector<std::string> lines;  // between the header and the outcome, without the time
};

// The zero in the middle shows that the given size, not a terminator, ends the hex text, and the
// small values show that each byte takes two digits. Cases use slices of it: data() + 3 with size
// 2 is 7E 65.
const Bytes kPack = {0x02, 0x05, 0x00, 0x7E, 0x65, 0xFF};

// Each case runs on a fresh trace, so one that needs earlier state, such as an open port, has to
// set it up itself and list the lines which that produces.
const LineCase kLineCases[] = {
    {"remembered port", [](Trace& t) { t.remembered_port(5, 1); }, {"port COM5 remembered"}},
    {"no remembered port",
     [](Trace& t) { t.remembered_port(std::nullopt, 1); },
     {"port COM1 by default: no remembered port could be read"}},
    {"port opened", [](Trace& t) { t.port_opened(5, 0); }, {"port COM5 open"}},
    {"port that cannot be opened", [](Trace& t) { t.port_opened(7, 5); }, {"port COM7 open failed, error 5"}},
    {"read failure names the open port",
     [](Trace& t) {
         // port_failed and port_closed take no port number. The COM5 in their lines comes from
         // this earlier port_opened.
         t.port_opened(5, 0);
         t.port_failed("read", 995, true);
         t.port_closed();
     },
     {"port COM5 open", "port COM5 failed on read, error 995", "port COM5 closed"}},
    {"event character refused",
     [](Trace& t) { t.port_opened(5, 0), t.event_char_refused("SetCommState", 87); },
     {"port COM5 open", "port COM5 event character refused by SetCommState, error 87"}},
    {"write failure without a code",
     [](Trace& t) { t.port_opened(3, 0), t.port_failed("write", 0, true); },
     {"port COM3 open", "port COM3 failed on write"}},
    // The read that Close cancels comes back after the port is marked closed.
    {"cancelled read is no failure", [](Trace& t) { t.port_failed("read", 995, false); }, {}},
    {"sent payload in hex, escapes and all",
     [](Trace& t) { t.sent(kPack.data(), kPack.size(), true); },
     {"sent 02 05 00 7E 65 FF"}},
    {"send with the port closed",
     [](Trace& t) { t.sent(kPack.data(), 1, false); },
     {"unsent 02 (the port is not open)"}},
    {"received", [](Trace& t) { t.received(kPack.data(), 3); }, {"received 02 05 00"}},
    {"writes: in time, pending, late",
     [](Trace& t) {
         // The flag decides whether the duration is shown: 1234 microseconds with false leaves
         // only the byte count, while 2345678 microseconds with true becomes "2345.678 ms, late".
         t.written(137, std::chrono::microseconds(1234), false);
         t.write_pending(9, 500);
         t.timeout_while_write_pending();
         t.written(9, std::chrono::microseconds(2345678), true);
     },
     {"written 137 bytes", "write of 9 bytes still pending after 500 ms",
      "timeout while a write to the port is pending, armed again", "written 9 bytes after 2345.678 ms, late"}},
    {"frame with a bad CRC",
     [](Trace& t) { t.frame_rejected("bad CRC", kPack.data(), 5); },
     {"rejected frame 02 05 00 7E 65: bad CRC"}},
    {"over-long frame keeps no body",
     [](Trace& t) { t.frame_rejected("longer than 256 bytes", nullptr, 0); },
     {"rejected frame: longer than 256 bytes"}},
    {"repeats",
     [](Trace& t) { t.repeat_request(500), t.repeat_pack(9, 1000), t.timeout_deferred(), t.no_result(10000); },
     {"repeat request after 500 ms without an answer", "repeat pack 9 after 1000 ms without an answer",
      "timeout while the next pack is being sent, armed again",
      "no result 10000 ms after the final command, still waiting"}},
    {"acknowledgement of the pack in flight is taken", [](Trace& t) { t.acknowledgement(5, 5, true); }, {}},
    {"acknowledgements the engine does not take",
     [](Trace& t) {
         // With pack 5 in flight, 4 is the one just before it and counts as repeated, 2 is older
         // and stale, and 6 is ahead. In the last call the numbers match, but the false flag means
         // that no transfer runs, and that decides the text.
         t.acknowledgement(4, 5, true);
         t.acknowledgement(2, 5, true);
         t.acknowledgement(6, 5, true);
         t.acknowledgement(3, 3, false);
     },
     {"ignored acknowledgement of pack 4: repeated, pack 5 in flight",
      "ignored acknowledgement of pack 2: stale, pack 5 in flight",
      "ignored acknowledgement of pack 6: ahead, pack 5 in flight",
      "ignored acknowledgement of pack 3: no transfer under way"}},
    {"answers nobody wants",
     [](Trace& t) {
         // Three calls, two lines: an answer that arrives during an exchange is wanted and leaves
         // no trace here.
         t.unknown_answer(kPack.data() + 3, 2);
         t.answer_arrived(kPack.data(), 2, true);
         t.answer_arrived(kPack.data(), 2, false);
     },
     {"ignored answer 7E 65: not one the engine knows", "ignored answer 02 05: no exchange under way"}},
    {"device result in UTF-8 on one line",
     [](Trace& t) { t.result(4); },
     {"result 4 Ошибка в принятых данных. Ошибка проверки crc. Обновление не произведено."}},
};

// The clock stands still at zero, so each line after the header begins with the same six
// characters, "0.000 ", which can be checked and cut off before the texts are compared.
TEST(ExchangeTrace, EachEventHasItsLine)
{
    for (const LineCase& c : kLineCases) {
        Sink sink;
        Trace trace(stepping_clock(0, 0));
        trace.start(sink.writer(), "header");
        c.events(trace);
        trace.finish(127);
        std::vector<std::string> lines = sink.lines();
        // Stops here on fewer than two lines, because front(), back() and the range that drops the
        // header and the outcome below all rely on both being there.
        ASSERT_GE(lines.size(), 2u) << c.what;
        EXPECT_EQ(lines.front(), "# header") << c.what;
        // rfind with start position 0 can match only at the beginning, so this is a "starts with"
        // test. The rest of the outcome text has its own test.
        EXPECT_EQ(lines.back().rfind("0.000 outcome 127 ", 0), 0u) << c.what << ": " << lines.back();
        std::vector<std::string> events(lines.begin() + 1, lines.end() - 1);
        for (std::string& line : events) {
            EXPECT_EQ(line.rfind("0.000 ", 0), 0u) << c.what << ": " << line;
            line.erase(0, 6);
        }
        EXPECT_EQ(events, c.lines) << c.what;
    }
}

// The first event shows the clock's first reading, so start must not use one up, and each line
// takes exactly one. The readings are 5, 5 + 1234562 = 1234567 and 2469129 microseconds, printed
// as 0.005, 1234.567 and 2469.129.
TEST(ExchangeTrace, TimeIsMillisecondsWithThreeDecimals)
{
    Sink sink;
    Trace trace(stepping_clock(5, 1234562));
    trace.start(sink.writer(), "h");
    trace.repeat_request(500);
    trace.repeat_request(500);
    trace.finish(127);
    const auto lines = sink.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].substr(0, 6), "0.005 ");
    EXPECT_EQ(lines[2].substr(0, 9), "1234.567 ");
    EXPECT_EQ(lines[3].substr(0, 9), "2469.129 ");
}

struct OutcomeCase {
    // Empty means that finish is called without a result before it. Code 127 is listed both ways
    // too: with a result it is the device's error, without one it is the closed window.
    std::optional<std::uint8_t> device_result;
    int exit_code;
    const char* line;
};

// 1 is both the device's "data error" and the updater's "could not start": only a result that
// came tells them apart.
const OutcomeCase kOutcomeCases[] = {
    {0, 0, "outcome 0 success: Обновление ПО произведено успешно."},
    {1, 1, "outcome 1 the device's error: Ошибка в принятых данных. Большая прошивка. Обновление не произведено."},
    {std::nullopt, 1, "outcome 1 not started: no usable hand-over block, or the window could not be created"},
    {std::nullopt, 127, "outcome 127 no result: the window was closed before the device's result came"},
    {127, 127, "outcome 127 the device's error: Ошибка загрузки прошивки. Обновление не произведено."},
};

TEST(ExchangeTrace, OutcomeIsTheLastLineWithTheMeaningOfTheExitCode)
{
    for (const OutcomeCase& c : kOutcomeCases) {
        Sink sink;
        Trace trace(stepping_clock(0, 0));
        trace.start(sink.writer(), "h");
        if (c.device_result)
            trace.result(*c.device_result);
        trace.finish(c.exit_code);
        trace.received(kPack.data(), 3);  // after the outcome: dropped
        ASSERT_FALSE(sink.lines().empty());
        EXPECT_EQ(sink.lines().back(), std::string("0.000 ") + c.line) << c.exit_code;
    }
}

TEST(ExchangeTrace, WithoutAWriterNothingRunsAndNothingIsKept)
{
    Trace never;
    never.received(kPack.data(), 3);
    never.finish(0);
    EXPECT_FALSE(never.active());

    Trace no_writer;
    // Starting with an empty writer must leave the trace as inactive as one never started, and
    // finish must still return.
    no_writer.start({}, "h");
    EXPECT_FALSE(no_writer.active());
    no_writer.finish(0);

    // The process-wide trace is not started by anything in this program: every hook is idle.
    EXPECT_FALSE(exchange_trace::on());
}

TEST(ExchangeTrace, FinishClosesTheWriter)
{
    // The counter stands in for an open file. Two owners after start are the test and the trace's
    // single writer, so no stray copy may remain. One owner after finish shows that the writer is
    // destroyed while the Trace object still lives.
    auto file = std::make_shared<int>(0);
    Trace trace;
    trace.start([file](const char*, std::size_t) { return true; }, "h");
    EXPECT_EQ(file.use_count(), 2);
    trace.finish(0);
    EXPECT_EQ(file.use_count(), 1);
}

// The exchange never waits for the file: with the writer stuck in a write, every thread still
// gets its lines in at once, and they all arrive whole once the writer moves again.
TEST(ExchangeTrace, ExchangeThreadsNeverWaitForTheFile)
{
    std::promise<void> release;
    // A shared future can be waited on for each write: the first blocks until release is set, and
    // those after it pass straight through.
    std::shared_future<void> released = release.get_future().share();
    Sink sink;
    const exchange_trace::Writer inner = sink.writer();
    std::atomic<bool> writing{false};
    Trace trace;
    trace.start(
        [&](const char* data, std::size_t size) {
            // Set before the wait, so once the test sees it, the writer is already inside its call
            // and stays there until the release.
            writing = true;
            released.wait();
            return inner(data, size);
        },
        "h", std::chrono::milliseconds(1));
    while (!writing)  // the header is being written, and the writer is stuck in it
        std::this_thread::yield();

    constexpr int kThreads = 4;
    constexpr int kPerThread = 5000;
    std::vector<std::thread::id> recorders;
    // Recording runs on a separate thread so that the test thread can put a time limit on it
    // instead of hanging along with it.
    auto recorded = std::async(std::launch::async, [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&trace, t] {
                for (int i = 0; i < kPerThread; ++i)
                    trace.repeat_pack(static_cast<unsigned>(t * kPerThread + i), 1000);
            });
        // The ids are collected before the joins because a joined thread no longer reports its own
        // id.
        for (auto& thread : threads)
            recorders.push_back(thread.get_id());
        for (auto& thread : threads)
            thread.join();
    });
    const std::future_status status = recorded.wait_for(std::chrono::seconds(20));
    // Must come before the ASSERT, which leaves the function on failure: the destructors would
    // then wait for threads that are themselves waiting for this release.
    release.set_value();
    ASSERT_EQ(status, std::future_status::ready) << "a recording thread waited for the writer";
    trace.finish(127);

    const auto lines = sink.lines();
    // Header, 4 * 5000 events and outcome: 20002 lines.
    ASSERT_EQ(lines.size(), 1u + kThreads * kPerThread + 1u);
    std::set<unsigned> packs;
    double previous = 0;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        double t;
        std::string repeat, pack, after, ms;
        unsigned index, timeout;
        in >> t >> repeat >> pack >> index >> after >> timeout >> ms;
        // Lines mixed together or torn by concurrent recording would not parse into these words
        // and numbers.
        ASSERT_TRUE(in && repeat == "repeat" && pack == "pack" && timeout == 1000) << lines[i];
        // Times may not go back from one line to the next, so reading the clock and queueing the
        // line have to happen in the same order across threads.
        EXPECT_GE(t, previous) << lines[i];
        previous = t;
        packs.insert(index);
    }
    // The indexes t * 5000 + i run from 0 to 19999 without overlap. As many distinct values as
    // event lines means that nothing was lost or written twice.
    EXPECT_EQ(packs.size(), std::size_t(kThreads * kPerThread));
    // The outcome must follow the first space, directly after the time. If both searches failed,
    // npos + 1 would wrap to 0 and differ from npos, so a missing outcome fails as well.
    EXPECT_EQ(lines.back().find("outcome 127"), lines.back().find(' ') + 1);
    // Only the trace's own thread wrote.
    ASSERT_EQ(sink.threads.size(), 1u);
    EXPECT_NE(*sink.threads.begin(), std::this_thread::get_id());
    for (const auto& id : recorders)
        EXPECT_NE(*sink.threads.begin(), id);
}

// A file that stops taking lines (a stalled network share) must not hold back the exit code: finish
// gives up waiting, and the writer ends by itself once the file moves again.
TEST(ExchangeTrace, FinishWaitsOnlySoLongForAStalledFile)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The writer shares ownership of the Sink, so a write still stuck after finish has given up
    // has a valid target. The owner count also shows at the end whether the writer was destroyed.
    auto file = std::make_shared<Sink>();
    std::atomic<bool> writing{false};
    // Held by pointer so that the test can run the destructor at a chosen moment and look at the
    // file afterwards.
    auto trace = std::make_unique<Trace>();
    trace->start(
        [file, released, &writing](const char* data, std::size_t size) {
            writing = true;
            released.wait();
            return file->writer()(data, size);
        },
        "h", std::chrono::milliseconds(1));
    while (!writing)
        std::this_thread::yield();
    trace->port_opened(5, 0);

    auto finished = std::async(std::launch::async, [&] { trace->finish(0, std::chrono::milliseconds(50)); });
    // The writer is still blocked during this wait, so finish can be ready only by giving up after
    // its 50 ms. The 20 seconds merely bound a failing run.
    const std::future_status status = finished.wait_for(std::chrono::seconds(20));
    release.set_value();
    ASSERT_EQ(status, std::future_status::ready) << "finish waited for the stalled file";

    trace.reset();  // waits for the writer, which now writes all it had
    const auto lines = file->lines();
    // Header, event and outcome: what was buffered during the stall, including the outcome of a
    // finish that stopped waiting, is still written.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("port COM5 open"), std::string::npos);
    EXPECT_NE(lines[2].find("outcome 0 "), std::string::npos);
    EXPECT_EQ(file.use_count(), 1) << "the file was not closed";
}

// Lines reach the file while the session runs, not only at its end: a process that is killed
// keeps all but the last moments.
TEST(ExchangeTrace, LinesAreWrittenWithinTheFlushInterval)
{
    Sink sink;
    Trace trace;
    trace.start(sink.writer(), "h", std::chrono::milliseconds(20));
    trace.port_opened(5, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls up to a generous deadline rather than sleeping for one interval, so a slow machine
    // does not fail the test. finish is not called until after the checks, so it cannot be what
    // pushed the lines out.
    while (sink.lines().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(sink.lines().size(), 2u);
    EXPECT_NE(sink.lines()[1].find("port COM5 open"), std::string::npos);
    trace.finish(0);
}

TEST(ExchangeTrace, FailedWriteEndsTheTraceQuietly)
{
    std::atomic<int> calls{0};
    Trace trace;
    // The comma expression counts the call and then returns false, which reports a failed write.
    trace.start([&](const char*, std::size_t) { return ++calls, false; }, "h", std::chrono::milliseconds(1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The failure is noticed on the trace's own thread some time after start returns, so the test
    // has to wait for active() to change.
    while (trace.active() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(trace.active());
    trace.received(kPack.data(), 3);
    trace.finish(0);
    // The single call is the failed header write. Neither the later event nor the outcome from
    // finish may reach the writer again.
    EXPECT_EQ(calls.load(), 1);
}

struct Utf8Case {
    const wchar_t* text;
    const char* utf8;
};

// A carriage return with its line feed becomes one space, not two, and either one alone also
// becomes a space. The euro sign shows the three-byte form: 0x20AC splits into the bits 0010,
// 000010 and 101100, giving E2 82 AC.
const Utf8Case kUtf8Cases[] = {
    {L"plain", "plain"},
    {L"Ёж", "\xD0\x81\xD0\xB6"},
    {L"a\r\nb\nc\rd", "a b c d"},
    {L"\u20AC", "\xE2\x82\xAC"},
    // Outside the BMP: one wchar_t on Linux, a surrogate pair on Windows; the same bytes.
    {L"\U0001F600", "\xF0\x9F\x98\x80"},
};

TEST(ExchangeTrace, TextsBecomeOneLineOfUtf8)
{
    for (const Utf8Case& c : kUtf8Cases)
        EXPECT_EQ(exchange_trace::one_line_utf8(c.text), c.utf8);
}

// Holds the bare header text. The leading "# " and the line break are added by start, so cases
// that imitate a file's contents add them by hand.
const std::string kHeader =
    exchange_trace::header_text(exchange_trace::kUpdaterProgram, "1.4.0", "2026-12-21 04:10:00.123", true, false);
const std::string kFlashHeader =
    exchange_trace::header_text(exchange_trace::kFlashProgram, "1.4.0", "2026-12-21 04:10:00.123", true, true);

TEST(TraceFile, HeaderNamesVersionStartAndSettings)
{
    EXPECT_EQ(kHeader, "kt850d-updater 1.4.0 exchange trace, started 2026-12-21 04:10:00.123 local time; times in ms "
                       "since then; autostart on, reset off");
    // Fields are padded to a fixed width: month 1 becomes 01 and 7 milliseconds become 007.
    EXPECT_EQ(exchange_trace::local_time_text({2026, 1, 2, 3, 4, 5, 7}), "2026-01-02 03:04:05.007");
}

struct StartCase {
    const char* what;
    std::string start;
    bool replaceable;
};

// A wrong yes would cost the user a file. The first line itself must carry the mark, a known
// program's full name and the trace wording: a longer name that merely begins the same, or wording
// found only on the second line, does not count. The header's line break may be missing.
TEST(TraceFile, OnlyAnEmptyFileOrAnEarlierTraceIsReplaced)
{
    // The image is built with an explicit length of 6, since a plain literal would end at its
    // first zero byte.
    const StartCase cases[] = {
        {"empty file", "", true},
        {"earlier trace", "# " + kHeader + "\n0.013 port COM5 open\n", true},
        // kt850d-flash wrote its own first line once, which no rule knew: its traces were kept.
        {"kt850d-flash's trace", "# " + kFlashHeader + "\n0.013 port /dev/ttyUSB0 open\n", true},
        {"another program's trace", "# kt850d-flasher 1.4.0 exchange trace, started \n", false},
        {"trace cut after its header line", "# " + kHeader, true},
        {"firmware image", std::string("\x7E\x02\x00\x00\xC6\x7E", 6), false},
        {"zeros", std::string(64, '\0'), false},
        {"a note that begins like a trace", "# kt850d-updater notes\nexchange trace, started in May\n", false},
        {"trace header below other text", "my notes\n# " + kHeader + "\n", false},
        {"header mark on the second line", "# kt850d-updater 1.4.0\n exchange trace, started \n", false},
    };
    for (const StartCase& c : cases)
        EXPECT_EQ(exchange_trace::may_overwrite(c.start), c.replaceable) << c.what;
}

struct EndCase {
    const char* what;
    std::string end;
    std::optional<long long> outcome;
};

// A reader may hold only the tail of a long file, so a partial first line is fine, but the outcome
// line needs a line break before it to prove that its own start is there. That is why the same
// line yields 0 after other text and nothing when alone. It must also be last, end in a line break
// and have "outcome" directly after the time.
TEST(TraceFile, OutcomeIsReadFromTheLastWholeLine)
{
    const std::string head = "# " + kHeader + "\n81.483 port COM5 open\n";
    const std::string success = "4039.210 outcome 0 success: Обновление ПО произведено успешно.\n";
    const EndCase cases[] = {
        {"whole trace", head + success, 0},
        {"the end of a long trace", success.substr(3) + success, 0},
        {"no result", head + "9.000 outcome 127 no result: the window was closed\n", 127},
        {"a Windows status as exit code", head + "9.000 outcome -1073741819 exit code without a device result\n",
         -1073741819LL},
        {"cut inside the outcome line", head + success.substr(0, success.size() - 5), std::nullopt},
        {"cut after an event", head + "279.797 sent 01\n", std::nullopt},
        {"a line after the outcome", head + success + "4040.001 port COM5 closed\n", std::nullopt},
        {"an outcome line alone", success, std::nullopt},
        {"the word in an event", head + "12.000 ignored answer 05: outcome 3\n", std::nullopt},
        {"nothing", "", std::nullopt},
        {"zeros", std::string(64, '\0'), std::nullopt},
    };
    for (const EndCase& c : cases)
        EXPECT_EQ(exchange_trace::final_outcome(c.end), c.outcome) << c.what;
}

// What the trace writes at its end is what a reader of the file finds there.
TEST(TraceFile, ReaderFindsTheExitCodeTheTraceEndedWith)
{
    // No result is recorded here, so the number must be read back whatever meaning text follows
    // it.
    for (int exit_code : {0, 4, 127}) {
        Sink sink;
        Trace trace;
        trace.start(sink.writer(), kHeader);
        trace.port_opened(5, 0);
        trace.finish(exit_code);
        EXPECT_TRUE(exchange_trace::may_overwrite(sink.text)) << exit_code;
        EXPECT_EQ(exchange_trace::final_outcome(sink.text), exit_code);
    }
}

}  // namespace
