// The update engine's state machine, natively: driven through its seams with a recording window,
// a recording line and a manual clock, so each time-out fires at an exact moment. The last tests
// race acknowledgements against time-outs and a stop against an answer on real threads; the
// ThreadSanitizer build runs this file too.
#include "protocol/AlgorithmWork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "protocol/DevicePackets.h"
#include "protocol/tests/EngineFakes.h"
#include "startup/FirmwareImage.h"
#include "startup/SessionSettings.h"

namespace {

using namespace engine_test;
using State = AlgorithmWork::State;

constexpr std::size_t kControlTimer = 0;  // created first by create_timers
constexpr std::size_t kAnswerTimer = 1;

Bytes ack(unsigned index)
{
    return {0x02, static_cast<unsigned char>(index & 0xFF), static_cast<unsigned char>(index >> 8)};
}

bool is_pack(const Bytes& p) { return p.size() == 131 && p[0] == 0x02; }
unsigned pack_index_of(const Bytes& p) { return p[1] | (p[2] << 8); }

std::vector<unsigned> pack_indices(const std::vector<Bytes>& sent)
{
    std::vector<unsigned> out;
    for (const Bytes& p : sent)
        if (is_pack(p))
            out.push_back(pack_index_of(p));
    return out;
}

// Packs go out in order: each one is the one before it again or the next one, none left out.
void expect_in_order_without_gaps(const std::vector<unsigned>& indices, unsigned pack_count)
{
    ASSERT_FALSE(indices.empty());
    EXPECT_EQ(indices.front(), 0u);
    for (std::size_t i = 1; i < indices.size(); ++i)
        ASSERT_TRUE(indices[i] == indices[i - 1] || indices[i] == indices[i - 1] + 1)
            << "pack " << indices[i] << " after pack " << indices[i - 1];
    EXPECT_EQ(indices.back(), pack_count - 1);
}

class EngineStates : public ::testing::Test {
protected:
    void SetUp() override
    {
        session_settings() = SessionSettings{};
        build(40);
    }
    void TearDown() override
    {
        engine.reset();
        session_settings().silence_limit = SilenceLimit::Ms(0);
    }

    // A new engine on a new clock, window and line, for an image of `packs` packs.
    void build(unsigned packs, bool reset = true)
    {
        engine.reset();
        set_image(packs);
        clock = std::make_unique<ManualClock>();
        window = std::make_unique<RecordingWindow>(*clock);
        window->reset = reset;
        line = std::make_shared<RecordingLink>();
        engine = std::make_shared<AlgorithmWork>(window.get(), line);
        window->engine = engine.get();
        engine->create_timers();
    }

    static void set_image(unsigned packs)
    {
        FirmwareImage& image = firmware_image();
        image.bytes.assign(std::size_t{packs} * 128 - 5, 0x5A);
        set_image_length(image, static_cast<std::uint32_t>(image.bytes.size()));
    }

    State state() const { return static_cast<State>(engine->current_state()); }
    std::shared_ptr<ManualClock::Timer> answer_timer() { return clock->timer(kAnswerTimer); }

    // The engine's promise against a silent stall: while it waits for the device, a send is
    // under way or the answer time-out is armed. Only this thread stops the timer, so a send
    // found over before the timer is looked at cannot hide a time-out that was cancelled.
    void expect_answer_awaited()
    {
        const State now = state();
        if (now != State::Query && now != State::Transfer)
            return;
        const bool send_under_way = engine->sending();
        EXPECT_TRUE(send_under_way || answer_timer()->is_armed())
            << "state " << now << ": no send under way and no time-out armed";
    }

    // One step of the user-interface thread's clock, with the promise checked after it.
    void step_clock(unsigned ms)
    {
        clock->advance(ms);
        expect_answer_awaited();
    }

    // Delivers an answer and waits until the worker has sent `sends_after` payloads in all,
    // armed the answer time-out again and given the send turn back: a time-out meeting a send
    // under way is put off by a period, which a test stepping the clock must not run into.
    void answer_and_wait(const Bytes& answer, std::size_t sends_after)
    {
        const int starts = answer_timer()->start_count();
        line->deliver(answer);
        ASSERT_TRUE(line->wait_for_sent(sends_after)) << "no send after the answer";
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (answer_timer()->start_count() == starts || engine->sending())
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the send did not end";
        expect_answer_awaited();
    }

    // Runs a transfer from its start up to the GOGOGO command, acknowledging every pack.
    void transfer_all_packs()
    {
        engine->start_load();
        for (unsigned index = 0; index < firmware_image().pack_count; ++index) {
            const std::size_t before = line->sent_count();
            answer_and_wait(ack(index), before + 1);
            // A request goes out before some packs; wait until the pack has followed it.
            if (line->sent_payloads().back() == make_request()) {
                ASSERT_TRUE(line->wait_for_sent(before + 2));
            }
        }
    }

    // Until no send is under way: a step onto a time-out must not meet a send still going.
    void wait_for_the_send_to_end()
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (engine->sending())
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the send did not end";
    }

    static void spin_for_microseconds(unsigned us)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
        while (std::chrono::steady_clock::now() < until) {
        }
    }

    // An answer the engine drops leaves nothing to wait for: give the worker a moment.
    static void let_the_worker_run() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<RecordingWindow> window;
    std::shared_ptr<RecordingLink> line;
    std::shared_ptr<AlgorithmWork> engine;
};

// ---- the table of transitions: idle, query, transfer, final, close --------------------------

TEST_F(EngineStates, QueryTransferFinalAndCloseInTurn)
{
    EXPECT_EQ(state(), State::Idle);

    engine->query_device();
    EXPECT_EQ(state(), State::Query);
    expect_answer_awaited();
    EXPECT_EQ(line->sent_payloads(), std::vector<Bytes>{make_request()});
    EXPECT_TRUE(answer_timer()->is_armed());
    EXPECT_EQ(answer_timer()->period_ms(), AlgorithmWork::request_timeout_ms);
    line->deliver({0x01, 0x02, 0x0A, 0x00});
    ASSERT_TRUE(window->wait_for([&] { return !window->status2.empty(); }));
    EXPECT_EQ(window->copy_of(window->status2).back(), L"Версия : 2.10");
    EXPECT_EQ(state(), State::Idle);

    transfer_all_packs();
    EXPECT_EQ(state(), State::FinalSent);
    EXPECT_EQ(line->sent_payloads().back(), make_gogogo(firmware_image().length));
    EXPECT_EQ(window->copy_of(window->status1).back(), L"Обновление");
    EXPECT_EQ(window->copy_of(window->status2).back(), L"Версия : 2.10") << "the version is shown while packs go";

    line->deliver({0x03, 0x00});
    ASSERT_TRUE(window->wait_for([&] { return !window->results.empty(); }));
    EXPECT_EQ(window->copy_of(window->results), std::vector<std::uint8_t>{0});
    EXPECT_EQ(window->copy_of(window->status1).back(), L"ЗАВЕРШЕНО");
    EXPECT_EQ(state(), State::Idle);
    EXPECT_TRUE(engine->update_succeeded());

    engine->end_load();
    EXPECT_EQ(state(), State::Closing);
    EXPECT_EQ(line->sent_payloads().back(), make_reset());
    step_clock(AlgorithmWork::step_delay_ms - 1);
    EXPECT_EQ(window->copy_of(window->close_requests), 0);
    step_clock(1);
    EXPECT_EQ(window->copy_of(window->close_requests), 1);
}

TEST_F(EngineStates, AutomaticStartBeginsTheTransferAfterItsStep)
{
    engine->auto_start();
    EXPECT_EQ(state(), State::AutoStartPending);
    step_clock(AlgorithmWork::step_delay_ms - 1);
    EXPECT_TRUE(line->sent_payloads().empty());
    step_clock(1);
    EXPECT_EQ(window->copy_of(window->update_starts), 1);
    EXPECT_EQ(state(), State::Transfer);
    EXPECT_EQ(pack_indices(line->sent_payloads()), std::vector<unsigned>{0});
}

TEST_F(EngineStates, RequestsGoBeforePacks2And17And32)
{
    transfer_all_packs();
    const std::vector<Bytes> sent = line->sent_payloads();
    std::vector<unsigned> requested_before;
    for (std::size_t i = 0; i + 1 < sent.size(); ++i)
        if (sent[i] == make_request()) {
            ASSERT_TRUE(is_pack(sent[i + 1]));
            requested_before.push_back(pack_index_of(sent[i + 1]));
        }
    EXPECT_EQ(requested_before, (std::vector<unsigned>{2, 17, 32}));
    expect_in_order_without_gaps(pack_indices(sent), 40);
}

// ---- time-outs -------------------------------------------------------------------------------

TEST_F(EngineStates, UnansweredPackIsRepeatedAfterEachSecond)
{
    engine->start_load();
    answer_and_wait(ack(0), 2);
    for (int repeat = 1; repeat <= 3; ++repeat) {
        step_clock(AlgorithmWork::pack_timeout_ms - 1);
        EXPECT_EQ(line->sent_count(), std::size_t(1 + repeat)) << "not before the second is over";
        step_clock(1);
        ASSERT_EQ(line->sent_count(), std::size_t(2 + repeat));
        EXPECT_EQ(pack_indices(line->sent_payloads()).back(), 1u);
        EXPECT_EQ(window->copy_of(window->status2_now), std::vector<std::wstring>(repeat, L"Нет ответа"));
    }
    answer_and_wait(ack(1), 6);
    EXPECT_EQ(pack_indices(line->sent_payloads()).back(), 2u);
}

TEST_F(EngineStates, UnansweredQueryIsRepeatedEveryHalfSecond)
{
    engine->query_device();
    step_clock(AlgorithmWork::request_timeout_ms);
    step_clock(AlgorithmWork::request_timeout_ms);
    EXPECT_EQ(line->sent_payloads(), std::vector<Bytes>(3, make_request()));
    EXPECT_EQ(window->copy_of(window->status2_now), std::vector<std::wstring>(2, L"Нет ответа"));
}

// The final command is never repeated; a result missing for 10 s is said once on the lower line,
// and one that comes after that is still taken and puts the lower line back, as an answer does
// (it stayed on "Нет ответа" beside the result).
TEST_F(EngineStates, UnansweredGogogoIsNotRepeatedButSaidOnceAndALateResultIsTaken)
{
    transfer_all_packs();
    const std::size_t sent = line->sent_count();
    step_clock(AlgorithmWork::result_notice_ms - 1);
    EXPECT_TRUE(window->copy_of(window->status2_now).empty());
    step_clock(1);
    EXPECT_EQ(window->copy_of(window->status2_now), std::vector<std::wstring>{L"Нет ответа"});
    step_clock(3 * AlgorithmWork::result_notice_ms);
    EXPECT_EQ(window->copy_of(window->status2_now).size(), 1u);
    EXPECT_EQ(line->sent_count(), sent);
    EXPECT_EQ(state(), State::FinalSent);

    const std::size_t lower_lines = window->copy_of(window->status2).size();
    line->deliver({0x03, 0x00});
    ASSERT_TRUE(window->wait_for([&] { return !window->results.empty(); }));
    EXPECT_EQ(window->copy_of(window->results), std::vector<std::uint8_t>{0});
    EXPECT_EQ(window->copy_of(window->status1).back(), L"ЗАВЕРШЕНО");
    const auto lower = window->copy_of(window->status2);
    ASSERT_EQ(lower.size(), lower_lines + 1);
    EXPECT_EQ(lower.back(), L"Успешно");
    EXPECT_EQ(state(), State::Idle);
}

// ---- giving up on a silent device (protocol/SilenceLimit.h) -----------------------------------

// Once a silent port (a kernel console) got pack 0 for ever: the probe asks first, and no answer
// to its few requests ends it with nothing of the image sent.
TEST_F(EngineStates, ProbeWithoutAnAnswerGivesUpBeforeAnyPack)
{
    engine->probe_device();
    for (unsigned tries = 1; tries < kQueryTries; ++tries)
        step_clock(AlgorithmWork::request_timeout_ms);
    EXPECT_TRUE(window->copy_of(window->silences).empty());
    step_clock(AlgorithmWork::request_timeout_ms);
    EXPECT_EQ(window->copy_of(window->silences), std::vector<bool>{true});
    EXPECT_EQ(line->sent_payloads(), std::vector<Bytes>(kQueryTries, make_request()));
    EXPECT_EQ(state(), State::Idle);
    EXPECT_FALSE(answer_timer()->is_armed());
    step_clock(10 * AlgorithmWork::request_timeout_ms);
    EXPECT_EQ(line->sent_count(), std::size_t{kQueryTries});
}

TEST_F(EngineStates, AnsweredProbeIsToldToTheWindow)
{
    engine->probe_device();
    step_clock(AlgorithmWork::request_timeout_ms);
    line->deliver({0x01, 0x02, 0x0A, 0x00});
    ASSERT_TRUE(window->wait_for([&] { return window->queries_answered == 1; }));
    step_clock(10 * AlgorithmWork::request_timeout_ms);
    EXPECT_TRUE(window->copy_of(window->silences).empty());
    EXPECT_EQ(line->sent_count(), 2u);
}

// The silence adds up over repeats; an answer starts it again, so a device that answers now and
// then is never given up on.
TEST_F(EngineStates, TransferGivesUpOnlyAfterTheLimitWithoutAnyAnswer)
{
    session_settings().silence_limit = SilenceLimit::Ms(3 * AlgorithmWork::pack_timeout_ms);
    engine->start_load();
    step_clock(AlgorithmWork::pack_timeout_ms);
    step_clock(AlgorithmWork::pack_timeout_ms);
    answer_and_wait(ack(0), 4);
    step_clock(AlgorithmWork::pack_timeout_ms);
    step_clock(AlgorithmWork::pack_timeout_ms);
    EXPECT_TRUE(window->copy_of(window->silences).empty());
    const std::size_t sent = line->sent_count();
    step_clock(AlgorithmWork::pack_timeout_ms);
    EXPECT_EQ(window->copy_of(window->silences), std::vector<bool>{false});
    EXPECT_EQ(line->sent_count(), sent) << "no repeat once given up";
    EXPECT_EQ(state(), State::Idle);
    step_clock(5 * AlgorithmWork::pack_timeout_ms);
    EXPECT_EQ(line->sent_count(), sent);
}

// A lost result used to be waited for without end: with a limit the wait ends there, the 10 s
// notice still said once on the way.
TEST_F(EngineStates, LostFinalAnswerGivesUpAtTheLimit)
{
    for (const unsigned limit_ms : {25000u, 4000u}) {
        SCOPED_TRACE(limit_ms);
        build(3);
        session_settings().silence_limit = SilenceLimit::Ms(limit_ms);
        transfer_all_packs();
        step_clock(limit_ms - 1);
        EXPECT_TRUE(window->copy_of(window->silences).empty());
        EXPECT_EQ(window->copy_of(window->status2_now).size(), limit_ms > AlgorithmWork::result_notice_ms ? 1u : 0u);
        step_clock(1);
        EXPECT_EQ(window->copy_of(window->silences), std::vector<bool>{false});
        EXPECT_EQ(window->copy_of(window->status2_now), std::vector<std::wstring>{L"Нет ответа"});
        EXPECT_EQ(state(), State::Idle);
    }
}

// Nobody watches an unattended run: a write that never completes still ends it at the silence
// limit, in the transfer and after the final command.
TEST_F(EngineStates, LateWriteStillEndsAnUnattendedRunAtTheLimit)
{
    for (const bool final_sent : {false, true}) {
        SCOPED_TRACE(final_sent ? "final command" : "transfer");
        build(3);
        session_settings().silence_limit = SilenceLimit::Ms(3 * AlgorithmWork::pack_timeout_ms);
        if (final_sent)
            transfer_all_packs();
        else
            engine->start_load();
        line->sink->on_write_late(true);
        const std::size_t sent = line->sent_count();
        for (int period = 0; period < 3; ++period)
            step_clock(AlgorithmWork::pack_timeout_ms);
        EXPECT_EQ(window->copy_of(window->silences), std::vector<bool>{false});
        EXPECT_EQ(state(), State::Idle);
        EXPECT_EQ(line->sent_count(), sent) << "nothing repeated behind the late write";
    }
}

// A write to the port that does not complete (flow control held, an adapter that stopped): the
// bytes have not left, so a time-out repeats nothing and says why on the lower line instead of
// "Нет ответа", in the query, in the transfer and after the final command; once the write
// completes the line is cleared and the next time-out repeats as before.
TEST_F(EngineStates, LateWriteHoldsRepeatsBackAndSaysSoUntilItCompletes)
{
    const std::wstring late = AlgorithmWork::write_late_text;
    struct Case {
        const char* what;
        std::function<void()> begin;  // leaves the engine waiting for an answer
        unsigned period_ms;
    };
    const Case cases[] = {
        {"query", [this] { engine->query_device(); }, AlgorithmWork::request_timeout_ms},
        {"transfer",
         [this] {
             engine->start_load();
             answer_and_wait(ack(0), 2);
         },
         AlgorithmWork::pack_timeout_ms},
        {"final command", [this] { transfer_all_packs(); }, AlgorithmWork::result_notice_ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build(3);
        c.begin();
        const std::size_t sent = line->sent_count();
        line->sink->on_write_late(true);
        EXPECT_EQ(window->copy_of(window->status2).back(), late);
        for (int period = 0; period < 3; ++period)
            step_clock(c.period_ms);
        EXPECT_EQ(line->sent_count(), sent) << "a repeat queued behind a write that has not left";
        EXPECT_EQ(window->copy_of(window->status2_now), std::vector<std::wstring>(3, late));
        EXPECT_TRUE(answer_timer()->is_armed()) << "nothing left to end the wait";

        line->sink->on_write_late(false);
        EXPECT_EQ(window->copy_of(window->status2).back(), L"");
        step_clock(c.period_ms);
        if (state() == State::FinalSent) {
            EXPECT_EQ(window->copy_of(window->status2_now).back(), L"Нет ответа");
            EXPECT_EQ(line->sent_count(), sent);
        } else {
            EXPECT_EQ(line->sent_count(), sent + 1) << "no repeat once the write completed";
            EXPECT_EQ(window->copy_of(window->status2_now).back(), L"Нет ответа");
        }
    }
}

// ---- answers that must not move the transfer ---------------------------------------------------

TEST_F(EngineStates, RepeatedOrStaleAcknowledgementIsIgnored)
{
    engine->start_load();
    answer_and_wait(ack(0), 2);
    line->deliver(ack(0));  // the same acknowledgement again (after a repeat crossed it)
    line->deliver(ack(7));  // one for a pack not in flight
    answer_and_wait(ack(1), 3);
    // The worker takes answers in order, so both were handled before the last one.
    EXPECT_EQ(pack_indices(line->sent_payloads()), (std::vector<unsigned>{0, 1, 2}));
}

TEST_F(EngineStates, FinalResultForSuccessAndForADeviceError)
{
    struct Case {
        std::uint8_t code;
        const wchar_t* status;
        bool succeeded;
    };
    for (const Case& c : {Case{0, L"ЗАВЕРШЕНО", true}, Case{9, L"ОШИБКА!", false}}) {
        SCOPED_TRACE(int(c.code));
        build(40);
        transfer_all_packs();
        line->deliver({0x03, c.code});
        ASSERT_TRUE(window->wait_for([&] { return !window->results.empty(); }));
        EXPECT_EQ(window->copy_of(window->results), std::vector<std::uint8_t>{c.code});
        EXPECT_EQ(window->copy_of(window->status1).back(), c.status);
        EXPECT_EQ(window->copy_of(window->small_bar_positions).back(), 15u);
        EXPECT_EQ(engine->update_succeeded(), c.succeeded);
        EXPECT_EQ(state(), State::Idle);
        line->deliver({0x03, 0x00});  // a second result after the end changes nothing
        let_the_worker_run();
        EXPECT_EQ(window->copy_of(window->results).size(), 1u);
    }
}

TEST_F(EngineStates, EndLoadSendsTheResetUnlessDisabledAndClosesAfterTheStep)
{
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset);
        build(40, reset);
        engine->end_load();
        EXPECT_EQ(line->sent_payloads(), reset ? std::vector<Bytes>{make_reset()} : std::vector<Bytes>{});
        step_clock(AlgorithmWork::step_delay_ms);
        EXPECT_EQ(window->copy_of(window->close_requests), 1);
    }
}

// A send that throws must not keep the send turn: the next start would wait for it for ever and
// block the window. Regression: the turn was given back only on the normal way out.
TEST_F(EngineStates, SendThatThrowsGivesTheSendTurnBack)
{
    line->fail_next_send = true;
    EXPECT_THROW(engine->start_load(), std::runtime_error);
    auto again = std::async(std::launch::async, [this] { engine->start_load(); });
    ASSERT_EQ(again.wait_for(std::chrono::seconds(2)), std::future_status::ready)
        << "the send turn was never given back";
    again.get();
    EXPECT_EQ(pack_indices(line->sent_payloads()), std::vector<unsigned>{0});
}

// ---- stop in each state --------------------------------------------------------------------------

TEST_F(EngineStates, StopInEachStateEndsTheExchangeAndItsTimeOuts)
{
    struct Case {
        const char* name;
        std::function<void()> reach;
        State after;
    };
    const Case cases[] = {
        {"query", [this] { engine->query_device(); }, State::Idle},
        {"transfer", [this] { engine->start_load(); }, State::Idle},
        {"final", [this] { transfer_all_packs(); }, State::Idle},
        // Once the result has been shown the window closes at the step whatever the line does.
        {"closing", [this] { engine->end_load(); }, State::Closing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build(40);
        c.reach();
        const int resets_before = line->receiver_resets;
        engine->stop_exchange();
        EXPECT_EQ(state(), c.after);
        EXPECT_EQ(line->receiver_resets, resets_before + 1);
        const std::size_t sent = line->sent_count();
        step_clock(3000);
        EXPECT_EQ(line->sent_count(), sent) << "a time-out sent something after the stop";
        line->deliver(ack(0));
        let_the_worker_run();
        EXPECT_EQ(line->sent_count(), sent) << "an answer after the stop moved the exchange";
        EXPECT_EQ(window->copy_of(window->close_requests), c.after == State::Closing ? 1 : 0);
    }
}

// ---- threads: the worker, a receive thread and the clock at once -----------------------------------

// A device that acknowledges each pack as soon as it sees it, while the user-interface thread
// fires the answer time-out again and again: the time-outs repeat packs, the acknowledgements
// move on, and no pack is ever sent out of order or left out.
TEST_F(EngineStates, AcknowledgementsRacingTimeOutsNeverReorderPacks)
{
    constexpr unsigned packs = 300;
    build(packs);
    std::atomic<bool> done{false};
    std::thread device([&] {
        std::size_t seen = 0;
        while (!done.load()) {
            const std::vector<Bytes> sent = line->sent_payloads();
            for (; seen < sent.size(); ++seen)
                if (is_pack(sent[seen]))
                    line->deliver(ack(pack_index_of(sent[seen])));
            std::this_thread::yield();
        }
    });
    engine->start_load();
    while (state() == State::Transfer)
        step_clock(AlgorithmWork::pack_timeout_ms);
    done = true;
    device.join();
    EXPECT_EQ(state(), State::FinalSent);
    expect_in_order_without_gaps(pack_indices(line->sent_payloads()), packs);
}

// A device that answers a pack only after it has been repeated, its answer racing the next
// repeat: the receive thread is released together with the clock's step onto the time-out, a
// few microseconds apart either way, swept over the packs. Whichever wins, the transfer moves
// on to the next pack (a time-out that met the send is put off by one period at most) and never
// ends up without a send under way or a time-out armed.
TEST_F(EngineStates, LateAcknowledgementRacingTheThirdAndFourthRepeatsMovesOn)
{
    // The timing of a stall once seen on a busy two-core machine: pack 7 of 12 answered 3.5 s
    // late, between its third and fourth repeat.
    for (unsigned round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        build(12);
        engine->start_load();
        for (unsigned index = 0; index < 7; ++index)
            answer_and_wait(ack(index), line->sent_count() + 1);
        ASSERT_EQ(pack_indices(line->sent_payloads()).back(), 7u);
        for (int repeat = 1; repeat <= 2; ++repeat)
            step_clock(AlgorithmWork::pack_timeout_ms);
        ASSERT_EQ(pack_indices(line->sent_payloads()), (std::vector<unsigned>{0, 1, 2, 3, 4, 5, 6, 7, 7, 7}));
        step_clock(AlgorithmWork::pack_timeout_ms - 1);
        std::atomic<bool> go{false};
        std::thread receive([&] {
            while (!go.load()) {
            }
            line->deliver(ack(7));
        });
        go = true;
        spin_for_microseconds(round * 5);
        step_clock(1);  // the third repeat falls due as the answer arrives
        receive.join();
        ASSERT_TRUE(line->wait_for([&] {
            return !pack_indices(line->sent).empty() && pack_indices(line->sent).back() == 8;
        })) << "no pack 8 after the late acknowledgement";
        wait_for_the_send_to_end();
        step_clock(AlgorithmWork::pack_timeout_ms);  // the fourth: now a repeat of pack 8
        const std::vector<unsigned> indices = pack_indices(line->sent_payloads());
        EXPECT_EQ(indices.back(), 8u);
        EXPECT_LE(std::count(indices.begin(), indices.end(), 7u), 4);
        expect_in_order_without_gaps(indices, 9);
    }
}

// The two ways a late acknowledgement and a time-out can overlap, each held in place: the
// time-out falls due while the worker is sending the next pack (it is put off by one period),
// and the acknowledgement arrives while the time-out's repeat is being sent (the next pack
// follows the repeat). Either way the next pack goes out and the engine keeps waiting.
TEST_F(EngineStates, LateAcknowledgementOverlappingARepeatMovesOnAndKeepsWaiting)
{
    struct Case {
        const char* name;
        bool hold_the_next_pack;  // else the repeat is held
        std::vector<unsigned> packs_after;
    };
    const Case cases[] = {
        {"time-out during the next pack's send", true, {7, 7, 7, 8, 8}},
        {"acknowledgement during the repeat's send", false, {7, 7, 7, 7, 8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build(12);
        engine->start_load();
        for (unsigned index = 0; index < 7; ++index)
            answer_and_wait(ack(index), line->sent_count() + 1);
        step_clock(AlgorithmWork::pack_timeout_ms);
        step_clock(AlgorithmWork::pack_timeout_ms);
        step_clock(AlgorithmWork::pack_timeout_ms - 1);

        std::promise<void> held, released;
        auto released_signal = released.get_future().share();
        const unsigned held_pack = c.hold_the_next_pack ? 8 : 7;
        line->during_send = [&, once = std::make_shared<std::once_flag>()](const Bytes& p) {
            if (is_pack(p) && pack_index_of(p) == held_pack)
                std::call_once(*once, [&] {
                    held.set_value();
                    released_signal.wait();
                });
        };
        std::thread releasing;
        if (c.hold_the_next_pack) {
            line->deliver(ack(7));
            ASSERT_EQ(held.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
            step_clock(1);  // falls due while pack 8 is being sent
            released.set_value();
        } else {
            releasing = std::thread([&] {
                held.get_future().wait();
                line->deliver(ack(7));
                let_the_worker_run();  // the worker now waits for the repeat's send to end
                released.set_value();
            });
            step_clock(1);  // the repeat of pack 7, held until the acknowledgement is in
            releasing.join();
        }
        ASSERT_TRUE(line->wait_for([&] { return pack_indices(line->sent).back() == 8; })) << "no pack 8";
        wait_for_the_send_to_end();
        line->during_send = nullptr;
        expect_answer_awaited();
        step_clock(AlgorithmWork::pack_timeout_ms);
        const std::vector<unsigned> indices = pack_indices(line->sent_payloads());
        ASSERT_GE(indices.size(), c.packs_after.size());
        EXPECT_EQ(std::vector<unsigned>(indices.end() - static_cast<long>(c.packs_after.size()), indices.end()),
                  c.packs_after);
    }
}

TEST_F(EngineStates, LateAcknowledgementsRacingRepeatsNeverStall)
{
    constexpr unsigned packs = 3000;
    build(packs);
    engine->start_load();
    for (unsigned index = 0; index + 1 < packs; ++index) {
        // Answered after one, two or three repeats.
        for (unsigned repeat = 0; repeat < index % 3; ++repeat)
            step_clock(AlgorithmWork::pack_timeout_ms);
        step_clock(AlgorithmWork::pack_timeout_ms - 1);
        std::atomic<bool> go{false};
        std::thread receive([&] {
            while (!go.load()) {
            }
            line->deliver(ack(index));
        });
        go = true;
        spin_for_microseconds(index % 50 * 5);
        step_clock(1);
        receive.join();
        ASSERT_TRUE(line->wait_for([&] {
            const std::vector<unsigned> sent = pack_indices(line->sent);
            return !sent.empty() && sent.back() == index + 1;
        })) << "pack "
            << index + 1 << " never went out";
        wait_for_the_send_to_end();
        expect_answer_awaited();
        if (HasFailure())
            return;
    }
    answer_and_wait(ack(packs - 1), line->sent_count() + 1);
    EXPECT_EQ(state(), State::FinalSent);
    expect_in_order_without_gaps(pack_indices(line->sent_payloads()), packs);
}

// The user stops while an acknowledgement is being handled: whichever comes first, no time-out
// armed by the late acknowledgement may send anything after the stop.
TEST_F(EngineStates, StopRacingAnAnswerLeavesNothingToRepeat)
{
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        engine->start_load();
        std::thread receive([&] { line->deliver(ack(0)); });
        engine->stop_exchange();
        receive.join();
        let_the_worker_run();
        const std::size_t sent = line->sent_count();
        step_clock(2 * AlgorithmWork::pack_timeout_ms);
        ASSERT_EQ(line->sent_count(), sent);
        ASSERT_EQ(state(), State::Idle);
    }
}

}  // namespace
