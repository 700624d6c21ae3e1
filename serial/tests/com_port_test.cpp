// TComPort over real pseudo-terminals under Wine. Run by `ktrig.py run --pair 8:9 --absent 250`:
// the port under test is COM8, its far end COM9 is played here with plain Win32 calls, and the
// rig hangs up or pauses COM8 on cue. Another updater is played by a thread holding a port's
// claim; the event character is checked at the platform seam with a stand-in driver as well,
// since Wine's driver reports none back.
#include "serial/TComPort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/comm_event_char.h"
#include "protocol/tests/TraceText.h"
#include "serial/PortIo.h"
#include "serial/tests/FarEndPort.h"
#include "tests/rig/RigCue.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

constexpr unsigned port_under_test = 8;
constexpr unsigned far_end_port = 9;
constexpr unsigned absent_port = 250;

// Earlier tests may leave bytes on COM8's line, so a test checks what came last.
bool ends_with(const Bytes& all, const Bytes& tail)
{
    return all.size() >= tail.size() && std::equal(tail.begin(), tail.end(), all.end() - tail.size());
}

// What the port's callbacks saw, written on its input-output thread.
struct Recorder {
    std::mutex m;
    std::condition_variable changed;
    Bytes received;
    std::vector<int> block_sizes;
    int errors = 0;
    std::vector<bool> late_notices;  // on_write_late, in order

    TComPort::ReceiveCallback receive()
    {
        return [this](void* data, int n) {
            std::lock_guard<std::mutex> lock(m);
            const auto* p = static_cast<const unsigned char*>(data);
            received.insert(received.end(), p, p + n);
            block_sizes.push_back(n);
            changed.notify_all();
        };
    }
    TComPort::ErrorCallback error()
    {
        return [this] {
            std::lock_guard<std::mutex> lock(m);
            ++errors;
            changed.notify_all();
        };
    }
    TComPort::WriteLateCallback write_late()
    {
        return [this](bool late) {
            std::lock_guard<std::mutex> lock(m);
            late_notices.push_back(late);
            changed.notify_all();
        };
    }
    std::vector<bool> late_so_far()
    {
        std::lock_guard<std::mutex> lock(m);
        return late_notices;
    }
    template <class Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock(m);
        return changed.wait_for(lock, timeout, pred);
    }
};

// Runs `step` over and over on a thread of its own until destroyed, so a failed check that ends
// the test early still stops it.
class Repeating {
public:
    explicit Repeating(std::function<void()> step)
        : thread_([this, step = std::move(step)] {
              while (!stop_)
                  step();
          })
    {}
    ~Repeating()
    {
        stop_ = true;
        thread_.join();
    }
    Repeating(const Repeating&) = delete;
    Repeating& operator=(const Repeating&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ComPortTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(ktrig::cue_folder().empty()) << "run through ktrig.py"; }

    void TearDown() override
    {
        port.Close(false);
        if (pulled) {
            EXPECT_TRUE(ktrig::replug(port_under_test));
        }
    }

    // Pulls the adapter of the port under test; it is plugged in again after the test.
    bool pull_adapter()
    {
        pulled = true;
        return ktrig::hang_up(port_under_test);
    }

    void open(unsigned number)
    {
        port.selectors_attached = true;
        port.use_index = false;
        port.port = number;
        port.baud_index = 11;
        port.Open();
    }

    // Opens the port under test, watched for late writes, with a first write that goes out at
    // once (the far end takes it), as an exchange begins.
    void open_with_a_first_write(FarEndPort& peer)
    {
        port.on_write_late = rec.write_late();
        ASSERT_TRUE(peer.is_open());
        open(port_under_test);
        ASSERT_TRUE(port.running);
        port.Write({0x51, 0x52});
        EXPECT_EQ(peer.read(2, 5s), (Bytes{0x51, 0x52}));
    }

    // Whether what the far end sends now reaches the receive callback.
    bool far_end_reaches_port(FarEndPort& far_end, unsigned char marker)
    {
        if (!far_end.write({marker}))
            return false;
        return rec.wait_for([&] { return !rec.received.empty() && rec.received.back() == marker; }, 500ms);
    }

    Recorder rec;
    bool pulled = false;
    TComPort port{rec.receive(), rec.error()};
};

TEST_F(ComPortTest, OpenDoesNothingBeforeTheSelectorsAreAttached)
{
    FarEndPort far_end(far_end_port);
    ASSERT_TRUE(far_end.is_open());
    port.port = port_under_test;
    port.Open();
    EXPECT_FALSE(port.running);
    EXPECT_FALSE(port.io->serial.is_open());
    EXPECT_FALSE(far_end_reaches_port(far_end, 0x01));
}

TEST_F(ComPortTest, AbsentPortStaysClosedAndAPresentOneOpensAfterIt)
{
    FarEndPort far_end(far_end_port);
    ASSERT_TRUE(far_end.is_open());
    open(absent_port);
    EXPECT_FALSE(port.running);
    EXPECT_FALSE(port.io->serial.is_open());
    open(port_under_test);
    EXPECT_TRUE(port.running);
    EXPECT_TRUE(far_end_reaches_port(far_end, 0x01));
    port.Close(false);
    EXPECT_FALSE(port.running);
    EXPECT_FALSE(far_end_reaches_port(far_end, 0x02));
}

// COM8 and COM9 are joined: bytes written on COM9 arrive on COM8 and the other way round.
TEST_F(ComPortTest, ReopenOnAnotherPortReleasesTheFirst)
{
    FarEndPort far_end_of_8(far_end_port);
    ASSERT_TRUE(far_end_of_8.is_open());
    open(port_under_test);
    ASSERT_TRUE(port.running);
    ASSERT_TRUE(far_end_reaches_port(far_end_of_8, 0x01));

    open(far_end_port);
    EXPECT_TRUE(port.running);
    EXPECT_FALSE(far_end_reaches_port(far_end_of_8, 0x02)) << "COM8 still read";
    FarEndPort far_end_of_9(port_under_test);
    ASSERT_TRUE(far_end_of_9.is_open());
    EXPECT_TRUE(far_end_reaches_port(far_end_of_9, 0x03)) << "COM9 not read";
}

TEST_F(ComPortTest, PortNumberReadsThroughTheIndexWhenAsked)
{
    port.ports = {3, 8, 200};
    port.use_index = true;
    port.port = 2;
    EXPECT_EQ(port.PortNumber(), 200u);
    port.use_index = false;
    EXPECT_EQ(port.PortNumber(), 2u);
}

TEST_F(ComPortTest, LineSettingsReachTheDriver)
{
    open(port_under_test);
    ASSERT_TRUE(port.running);
    boost::asio::serial_port_base::baud_rate baud;
    boost::asio::serial_port_base::character_size size;
    boost::asio::serial_port_base::parity parity;
    boost::asio::serial_port_base::stop_bits stop;
    port.io->serial.get_option(baud);
    port.io->serial.get_option(size);
    port.io->serial.get_option(parity);
    port.io->serial.get_option(stop);
    EXPECT_EQ(baud.value(), 57600u);
    EXPECT_EQ(size.value(), 8u);
    EXPECT_EQ(parity.value(), boost::asio::serial_port_base::parity::none);
    EXPECT_EQ(stop.value(), boost::asio::serial_port_base::stop_bits::one);
}

// ---- the event character ------------------------------------------------------------------

TEST_F(ComPortTest, OpenAsksForEveryAnswersLastByteToBeHandedOverAtOnce)
{
    open(port_under_test);
    ASSERT_TRUE(port.running);
    DCB state{};
    state.DCBlength = sizeof state;
    ASSERT_TRUE(GetCommState(port.io->serial.native_handle(), &state));
    EXPECT_EQ(state.BaudRate, 57600u);
    EXPECT_EQ(state.ByteSize, 8);
    EXPECT_EQ(state.Parity, NOPARITY);
    EXPECT_EQ(state.StopBits, ONESTOPBIT);
    EXPECT_FALSE(state.fOutxCtsFlow || state.fOutxDsrFlow || state.fOutX || state.fInX);
    DWORD mask = 0;
    ASSERT_TRUE(GetCommMask(port.io->serial.native_handle(), &mask));
    EXPECT_TRUE(mask & EV_RXFLAG);
}

// A driver's line state and event mask; the step under test may change only what it names.
namespace stand_in_driver {
DCB state;
DWORD mask;
bool refuses_reads;
bool refuses_state;  // SetCommState fails, as a driver without an event character may
int writes;
DCB written_state;
DWORD written_mask;

BOOL WINAPI get_state(HANDLE, LPDCB to)
{
    if (refuses_reads)
        return FALSE;
    *to = state;
    return TRUE;
}
BOOL WINAPI set_state(HANDLE, LPDCB from)
{
    if (refuses_state) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ++writes;
    written_state = *from;
    return TRUE;
}
BOOL WINAPI get_mask(HANDLE, LPDWORD to)
{
    *to = mask;
    return TRUE;
}
BOOL WINAPI set_mask(HANDLE, DWORD from)
{
    ++writes;
    written_mask = from;
    return TRUE;
}

platform::CommStateCalls calls() { return {get_state, set_state, get_mask, set_mask}; }

void reset()
{
    // A byte pattern in every field, so a field the step rewrites from its own idea shows.
    std::memset(&state, 0xA5, sizeof state);
    state.DCBlength = sizeof state;
    state.EvtChar = 0;
    mask = EV_RXCHAR | EV_ERR;
    refuses_reads = false;
    refuses_state = false;
    writes = 0;
    written_mask = 0;
}
}  // namespace stand_in_driver

TEST(EventCharacter, OnlyTheEventCharacterAndTheRxFlagEventChange)
{
    stand_in_driver::reset();
    DCB expected = stand_in_driver::state;
    expected.EvtChar = 0x7E;
    EXPECT_FALSE(platform::set_event_char(nullptr, 0x7E, stand_in_driver::calls()).has_value());
    EXPECT_EQ(std::memcmp(&stand_in_driver::written_state, &expected, sizeof expected), 0);
    EXPECT_EQ(stand_in_driver::written_mask, DWORD{EV_RXCHAR | EV_ERR | EV_RXFLAG});
}

// A refusal names the call and its error, for the trace; nothing after it is written.
TEST(EventCharacter, ARefusalNamesTheCallAndItsError)
{
    const struct {
        const char* what;
        bool refuses_reads, refuses_state;
        const char* call;
        unsigned long error;
    } cases[] = {
        {"the line state cannot be read", true, false, "GetCommState", 0},
        {"the line state is refused", false, true, "SetCommState", ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        stand_in_driver::reset();
        stand_in_driver::refuses_reads = c.refuses_reads;
        stand_in_driver::refuses_state = c.refuses_state;
        const auto refusal = platform::set_event_char(nullptr, 0x7E, stand_in_driver::calls());
        ASSERT_TRUE(refusal.has_value()) << c.what;
        EXPECT_STREQ(refusal->call, c.call) << c.what;
        EXPECT_EQ(refusal->error, c.error) << c.what;
        EXPECT_EQ(stand_in_driver::writes, 0) << c.what;
    }
}

// ---- one updater per port -----------------------------------------------------------------

std::wstring claim_name(unsigned number) { return L"Local\\kt850d-updater-COM" + std::to_wstring(number); }

// Another updater, on a thread of its own (a mutex is its owning thread's), holding a port.
class OtherUpdater {
public:
    explicit OtherUpdater(unsigned number)
    {
        std::promise<bool> taken;
        result = taken.get_future();
        holder = std::thread([this, number, taken = std::move(taken)]() mutable {
            HANDLE mutex = CreateMutexW(nullptr, FALSE, claim_name(number).c_str());
            taken.set_value(mutex != nullptr && WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0);
            release_signal.get_future().wait();
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        });
    }
    ~OtherUpdater() { release(); }
    bool holds() { return result.get(); }
    void release()
    {
        if (!holder.joinable())
            return;
        release_signal.set_value();
        holder.join();
    }

private:
    std::future<bool> result;
    std::promise<void> release_signal;
    std::thread holder;
};

// Whether another updater could take the port now.
bool free_for_another_updater(unsigned number)
{
    OtherUpdater other(number);
    return other.holds();
}

TEST_F(ComPortTest, APortAnotherUpdaterHoldsStaysClosedUntilItLetsGo)
{
    FarEndPort peer(far_end_port);
    ASSERT_TRUE(peer.is_open());
    OtherUpdater other(port_under_test);
    ASSERT_TRUE(other.holds());
    open(port_under_test);
    EXPECT_FALSE(port.running);
    EXPECT_FALSE(port.io->serial.is_open());
    port.Write({0x5A});
    EXPECT_EQ(peer.read(1, 300ms), Bytes{});

    other.release();
    open(port_under_test);
    EXPECT_TRUE(port.running);
    port.Write({0x5B});
    EXPECT_EQ(peer.read(1, 1s), Bytes{0x5B});
}

TEST_F(ComPortTest, TheClaimIsHeldExactlyWhileThePortIsOpen)
{
    EXPECT_TRUE(free_for_another_updater(port_under_test));
    open(port_under_test);
    ASSERT_TRUE(port.running);
    EXPECT_FALSE(free_for_another_updater(port_under_test));

    open(far_end_port);  // the user picks another port
    ASSERT_TRUE(port.running);
    EXPECT_TRUE(free_for_another_updater(port_under_test));
    EXPECT_FALSE(free_for_another_updater(far_end_port));

    port.Close(true);  // as after a port failure
    EXPECT_TRUE(free_for_another_updater(far_end_port));

    open(absent_port);
    EXPECT_FALSE(port.running);
    EXPECT_TRUE(free_for_another_updater(absent_port));
}

// ---- writes and reads ---------------------------------------------------------------------

TEST_F(ComPortTest, WritesReachTheLineInQueueOrder)
{
    FarEndPort peer(far_end_port);
    ASSERT_TRUE(peer.is_open());
    open(port_under_test);
    ASSERT_TRUE(port.running);
    Bytes expected;
    for (unsigned char i = 0; i < 50; ++i) {
        const Bytes chunk(1 + i % 7, i);
        expected.insert(expected.end(), chunk.begin(), chunk.end());
        port.Write(chunk);
    }
    EXPECT_EQ(peer.read(expected.size(), 5s), expected);
}

// With the far end not reading, the first write stays in progress; whatever is queued meanwhile
// waits in one queue and goes out together, behind it, once the line moves again.
TEST_F(ComPortTest, WritesQueuedDuringAWriteGoOutTogetherInTheNext)
{
    FarEndPort peer(far_end_port);
    ASSERT_TRUE(peer.is_open());
    open(port_under_test);
    ASSERT_TRUE(port.running);
    ASSERT_TRUE(ktrig::pause(port_under_test));

    // Far more than a pty buffers, so the write cannot complete while nobody reads.
    Bytes first(1 << 20);
    for (std::size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<unsigned char>(i * 7);
    port.Write(first);
    std::this_thread::sleep_for(300ms);
    const Bytes a = {0xA1}, b = {0xB1, 0xB2}, c = {0xC1, 0xC2, 0xC3};
    port.Write(a);
    port.Write(b);
    port.Write(c);
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard<std::mutex> lock(port.io->out_lock);
        EXPECT_EQ(port.io->in_flight_size, first.size());
        EXPECT_EQ(port.io->out_queue, (Bytes{0xA1, 0xB1, 0xB2, 0xC1, 0xC2, 0xC3}));
    }

    ASSERT_TRUE(ktrig::resume(port_under_test));
    Bytes expected = first;
    for (const Bytes* part : {&a, &b, &c})
        expected.insert(expected.end(), part->begin(), part->end());
    const Bytes got = peer.read(expected.size(), 20s);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    std::this_thread::sleep_for(100ms);
    std::lock_guard<std::mutex> lock(port.io->out_lock);
    EXPECT_FALSE(port.io->in_flight);
    EXPECT_TRUE(port.io->out_queue.empty());
}

// Writes have no time-out: one the line does not take (here the far end stops reading, as a
// line whose flow control is held) stays pending. It is said late once, write_late_after after it
// began, and said again when it completes after all; writes that go out at once say nothing.
TEST_F(ComPortTest, AWriteThatStaysPendingIsSaidLateOnceAndItsCompletionToo)
{
    FarEndPort peer(far_end_port);
    ASSERT_NO_FATAL_FAILURE(open_with_a_first_write(peer));
    std::this_thread::sleep_for(TComPort::write_late_after + 200ms);
    EXPECT_TRUE(rec.late_so_far().empty()) << "a write that went out at once was said late";

    ASSERT_TRUE(ktrig::pause(port_under_test));
    const Bytes big(256 * 1024, 0x6C);  // far more than a pty buffers
    const auto began = std::chrono::steady_clock::now();
    port.Write(big);
    ASSERT_TRUE(rec.wait_for([&] { return !rec.late_notices.empty(); }, 5s)) << "a stuck write went unsaid";
    // The clocks of the two threads differ by a tick at most.
    EXPECT_GE(std::chrono::steady_clock::now() - began, TComPort::write_late_after - 20ms);
    std::this_thread::sleep_for(2 * TComPort::write_late_after);
    EXPECT_EQ(rec.late_so_far(), std::vector<bool>{true});

    ASSERT_TRUE(ktrig::resume(port_under_test));
    // Drained by the far end; the rig drops what it does not take in time, so only the end of
    // the write is checked here.
    peer.read(big.size(), 5s);
    EXPECT_TRUE(rec.wait_for([&] { return rec.late_notices.size() == 2; }, 20s));
    EXPECT_EQ(rec.late_so_far(), (std::vector<bool>{true, false}));
    EXPECT_EQ(rec.errors, 0) << "the write failed instead of completing";
    std::lock_guard<std::mutex> lock(port.io->out_lock);
    EXPECT_FALSE(port.io->in_flight);
}

// The watch stays armed from one write to the next: a write stuck soon after another went out is
// said late a whole write_late_after after it began, not when the watch armed for the write
// before it fires. (On a slow machine the first watch may have run out before the second write;
// the check holds either way.)
TEST_F(ComPortTest, AWriteStuckSoonAfterAnotherIsSaidLateOnlyAfterItsOwnWait)
{
    FarEndPort peer(far_end_port);
    ASSERT_NO_FATAL_FAILURE(open_with_a_first_write(peer));
    std::this_thread::sleep_for(TComPort::write_late_after / 2);
    ASSERT_TRUE(ktrig::pause(port_under_test));
    const Bytes big(256 * 1024, 0x6C);  // far more than a pty buffers
    const auto began = std::chrono::steady_clock::now();
    port.Write(big);
    ASSERT_TRUE(rec.wait_for([&] { return !rec.late_notices.empty(); }, 5s)) << "a stuck write went unsaid";
    // The clocks of the two threads differ by a tick at most.
    EXPECT_GE(std::chrono::steady_clock::now() - began, TComPort::write_late_after - 20ms)
        << "said late when the watch of the write before it fired";
    ASSERT_TRUE(ktrig::resume(port_under_test));
    peer.read(big.size(), 5s);
    EXPECT_TRUE(rec.wait_for([&] { return rec.late_notices.size() == 2; }, 20s));
    EXPECT_EQ(rec.late_so_far(), (std::vector<bool>{true, false}));
}

// A port closed while its write is late (the user picks another port) ends the lateness too:
// whoever waited for that write must not go on waiting on the next port.
TEST_F(ComPortTest, ClosingAPortWhoseWriteIsLateEndsTheLateness)
{
    port.on_write_late = rec.write_late();
    FarEndPort peer(far_end_port);
    ASSERT_TRUE(peer.is_open());
    open(port_under_test);
    ASSERT_TRUE(port.running);
    ASSERT_TRUE(ktrig::pause(port_under_test));
    port.Write(Bytes(256 * 1024, 0x3C));
    ASSERT_TRUE(rec.wait_for([&] { return !rec.late_notices.empty(); }, 5s));
    port.Close(false);
    EXPECT_EQ(rec.late_so_far(), (std::vector<bool>{true, false}));
    ASSERT_TRUE(ktrig::resume(port_under_test));
    peer.read(256 * 1024, 2s);  // what the rig still passes on, so the next test starts clean
}

// Regression: bytes written while the port was closed waited in the queue and went out on the
// next port opened.
TEST_F(ComPortTest, BytesWrittenWhileClosedNeverReachALaterPort)
{
    FarEndPort peer(far_end_port);
    ASSERT_TRUE(peer.is_open());
    port.Write({0x11, 0x22});
    open(port_under_test);
    ASSERT_TRUE(port.running);
    port.Write({0x33});
    EXPECT_EQ(peer.read(3, 1s), (Bytes{0x33}));
}

TEST_F(ComPortTest, ThousandBytesAtOnceArriveInBlocksOfAtMost512)
{
    FarEndPort peer(far_end_port);
    ASSERT_TRUE(peer.is_open());
    open(port_under_test);
    ASSERT_TRUE(port.running);
    Bytes burst(1000);
    for (std::size_t i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<unsigned char>(i);
    ASSERT_TRUE(peer.write(burst));
    ASSERT_TRUE(rec.wait_for([&] { return rec.received.size() >= burst.size(); }));
    std::lock_guard<std::mutex> lock(rec.m);
    EXPECT_TRUE(ends_with(rec.received, burst));
    EXPECT_GE(rec.block_sizes.size(), 2u);
    for (int n : rec.block_sizes) {
        EXPECT_GE(n, 1);
        EXPECT_LE(n, 512);
    }
}

// CPU time of this process so far, all threads.
double process_cpu_seconds()
{
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    const auto ticks = [](const FILETIME& t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 1e7;
}

// The read pending on a silent line neither completes nor spins; bytes are handed over as soon
// as they arrive, not after a millisecond of silence. The far end is a relay over two
// pseudo-terminals, so a delivery here costs a few tenths of a millisecond on its own.
TEST_F(ComPortTest, AReadWaitsThroughSilenceAndReturnsAsSoonAsBytesArrive)
{
    FarEndPort peer(far_end_port);
    ASSERT_TRUE(peer.is_open());
    open(port_under_test);
    ASSERT_TRUE(port.running);
    std::this_thread::sleep_for(200ms);  // what earlier tests left on the line comes in now
    std::size_t blocks_before;
    {
        std::lock_guard<std::mutex> lock(rec.m);
        blocks_before = rec.block_sizes.size();
    }
    const double cpu_before = process_cpu_seconds();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(process_cpu_seconds() - cpu_before, 0.1);
    {
        std::lock_guard<std::mutex> lock(rec.m);
        EXPECT_EQ(rec.block_sizes.size(), blocks_before);
        EXPECT_EQ(rec.errors, 0);
    }

    std::vector<double> delays_ms;
    for (unsigned char marker = 1; marker <= 41; ++marker) {
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(peer.write({0x7E, 0x20, marker}));
        ASSERT_TRUE(rec.wait_for([&] { return !rec.received.empty() && rec.received.back() == marker; }));
        delays_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
    }
    // With Boost's read time-outs not one of these came under 1.35 ms on this rig; with reads
    // that complete on arrival most take 0.2-0.4 ms, and load only ever makes some slower.
    EXPECT_LT(*std::min_element(delays_ms.begin(), delays_ms.end()), 1.0);
}

TEST_F(ComPortTest, ReadErrorWhenTheFarEndVanishesIsReportedOnceAndLeavesTheFlagSet)
{
    open(port_under_test);
    ASSERT_TRUE(port.running);
    ASSERT_TRUE(pull_adapter());
    ASSERT_TRUE(rec.wait_for([&] { return rec.errors > 0; }));
    std::this_thread::sleep_for(500ms);
    {
        std::lock_guard<std::mutex> lock(rec.m);
        EXPECT_EQ(rec.errors, 1);
    }
    EXPECT_TRUE(port.running);
    // The loop has ended, so what is written now only waits in the queue until Close.
    port.Write({0x01, 0x02});
    port.Write({0x03});
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard<std::mutex> lock(port.io->out_lock);
        EXPECT_EQ(port.io->out_queue, (Bytes{0x01, 0x02, 0x03}));
    }
    port.Close(false);
    EXPECT_FALSE(port.running);
    {
        std::lock_guard<std::mutex> lock(port.io->out_lock);
        EXPECT_TRUE(port.io->out_queue.empty());
    }
    std::lock_guard<std::mutex> lock(rec.m);
    EXPECT_EQ(rec.errors, 1);
}

TEST_F(ComPortTest, CloseWhileClosedKeepsTheMachinery)
{
    const PortIo* before = port.io.get();
    port.Close(true);
    EXPECT_EQ(port.io.get(), before);
}

TEST_F(ComPortTest, CloseWithRebuildGivesFreshMachineryThatStillReceives)
{
    FarEndPort peer(far_end_port);
    ASSERT_TRUE(peer.is_open());
    open(port_under_test);
    ASSERT_TRUE(port.running);
    const PortIo* before = port.io.get();
    port.Close(true);
    EXPECT_NE(port.io.get(), before);
    open(port_under_test);
    ASSERT_TRUE(port.running);
    ASSERT_TRUE(peer.write({0x42, 0x43}));
    ASSERT_TRUE(rec.wait_for([&] { return rec.received.size() >= 2; }));
    std::lock_guard<std::mutex> lock(rec.m);
    EXPECT_TRUE(ends_with(rec.received, {0x42, 0x43}));
}

// Regression: Close cancelled and closed the port from the user-interface thread while the port's
// thread could be starting the next read. Such a read stayed pending on the closed port, the
// close waited its whole grace for it and gave the machinery up. Bytes arriving all the time
// make a read complete, and the next start, at every moment a close may come.
TEST_F(ComPortTest, CloseWhileBytesKeepArrivingGivesUpOnNothing)
{
    FarEndPort peer(far_end_port);
    ASSERT_TRUE(peer.is_open());
    const std::size_t abandoned_before = TComPort::abandoned_io_count();
    {
        const Repeating flood([&] { peer.write(Bytes(16, 0x33)); });
        for (int i = 0; i < 100; ++i) {
            open(port_under_test);
            ASSERT_TRUE(port.running);
            std::this_thread::sleep_for(2ms);
            port.Close(true);
        }
    }
    EXPECT_EQ(TComPort::abandoned_io_count(), abandoned_before);
    open(port_under_test);
    ASSERT_TRUE(port.running);
    EXPECT_TRUE(far_end_reaches_port(peer, 0x44));
}

// The trace's "port ... closed" is the port's last line: what the port's thread was still
// handing on when the close began (the transport traces each answer there) stands before it.
TEST_F(ComPortTest, TheCloseIsTracedAfterWhatThePortsThreadStillHandsOn)
{
    TraceText trace("close order");
    std::promise<void> entered, released;
    const std::shared_future<void> release = released.get_future().share();
    bool first = true;
    TComPort held(
        [&](void* data, int n) {
            const auto* p = static_cast<const unsigned char*>(data);
            if (std::exchange(first, false)) {
                entered.set_value();
                release.wait();
            }
            exchange_trace::received(Bytes(p, p + n));
        },
        rec.error());
    FarEndPort peer(far_end_port);
    ASSERT_TRUE(peer.is_open());
    held.selectors_attached = true;
    held.use_index = false;
    held.port = port_under_test;
    held.baud_index = 11;
    held.Open();
    ASSERT_TRUE(held.running);

    ASSERT_TRUE(peer.write({0x61}));
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
    std::thread closer([&] { held.Close(false); });
    std::this_thread::sleep_for(200ms);  // the close is under way, waiting for the port's thread
    released.set_value();
    closer.join();

    const std::string trace_text = trace.finish();
    const auto closed = trace_text.find(" closed");
    ASSERT_NE(closed, std::string::npos) << trace_text;
    EXPECT_NE(trace_text.rfind("received 61", closed), std::string::npos) << trace_text;
    EXPECT_EQ(trace_text.find("received", closed), std::string::npos) << trace_text;
}

// Regression: a Write on another thread while Close(true) replaced the machinery could run on
// the destroyed PortIo.
TEST_F(ComPortTest, WritesFromAnotherThreadSurviveRebuilds)
{
    // The far end drains the line, so no write is left waiting on a full pseudo-terminal.
    FarEndPort peer(far_end_port);
    ASSERT_TRUE(peer.is_open());
    {
        const Repeating drain([&] { peer.read(4096, 50ms); });
        const Repeating writer([&] { port.Write({0x55}); });
        for (int i = 0; i < 20; ++i) {
            open(port_under_test);
            port.Close(true);
        }
    }
    EXPECT_FALSE(port.running);
}

}  // namespace
