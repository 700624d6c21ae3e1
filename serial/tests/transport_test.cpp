// MyWorkTransport with its real port over a back-to-back pair (ktrig.py run --pair 8:9): frames
// on the line, payloads handed to the engine (a recording stand-in), the receive thread's
// restart and reset, and the port-failure notice.
#include "serial/MyWorkTransport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "serial/tests/FarEndPort.h"
#include "serial/tests/RecordingSink.h"
#include "tests/rig/RigCue.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Bytes = std::vector<unsigned char>;

constexpr unsigned port_under_test = 8;
constexpr unsigned far_end_port = 9;

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(ktrig::cue_folder().empty()) << "run through ktrig.py";
        ASSERT_TRUE(peer.is_open());
        transport.attach_sink(&sink);
    }

    void TearDown() override
    {
        transport.port->Close(false);
        // The tests share this port, so one that was hung up is plugged in again for the next.
        if (pulled) {
            EXPECT_TRUE(ktrig::replug(port_under_test));
        }
    }

    // Opening starts no delivery: payloads reach the sink only after the test also calls
    // set_comport.
    void open_port()
    {
        transport.port->selectors_attached = true;
        transport.port->port = port_under_test;
        transport.port->baud_index = 11;
        transport.port->Open();
        ASSERT_TRUE(transport.port->running);
    }

    // Returns a copy of everything received so far, not just count payloads, so a surplus shows in
    // the caller's matcher. The copy is made under the lock because the receive thread may add
    // payloads meanwhile.
    std::vector<Bytes> payloads_after(std::size_t count)
    {
        sink.wait_for([&] { return sink.payloads.size() >= count; });
        std::lock_guard<std::mutex> lock(sink.m);
        return sink.payloads;
    }

    // Gives the receive thread time to take what the far end sent.
    static void let_bytes_arrive() { std::this_thread::sleep_for(300ms); }

    FarEndPort peer{far_end_port};
    RecordingSink sink;
    bool pulled = false;
    std::vector<bool> port_states;
    // Declared last so that it is destroyed first, while the sink it points to and the port_states
    // its callback fills still exist.
    MyWorkTransport transport{[this](bool open) { port_states.push_back(open); }};
};

TEST_F(TransportTest, SendPutsTheFrameOnTheLineAndExtendsThePayload)
{
    open_port();
    Bytes request = {0x01};
    transport.send(request);
    EXPECT_EQ(request, (Bytes{0x01, 0x21, 0x10}));
    Bytes escaped = {0x02, 0x7E, 0x65};
    transport.send(escaped);
    // The 14 bytes are two frames of 5 and 9. In the second, the payload bytes 7E and 65 each go
    // out behind an extra 65, and 35 79 is the CRC.
    EXPECT_EQ(peer.read(14, 5s),
              (Bytes{0x7E, 0x01, 0x21, 0x10, 0x7E, 0x7E, 0x02, 0x65, 0x7E, 0x65, 0x65, 0x35, 0x79, 0x7E}));
}

TEST_F(TransportTest, SendWhileClosedPutsNothingOnTheLine)
{
    Bytes reset = {0x04};
    transport.send(reset);
    open_port();
    Bytes request = {0x01};
    transport.send(request);
    // Ten bytes are asked for where five are due, so a reset frame kept from before the opening
    // would show up; the read therefore runs into its one-second limit.
    EXPECT_EQ(peer.read(10, 1s), (Bytes{0x7E, 0x01, 0x21, 0x10, 0x7E}));
}

TEST_F(TransportTest, FramesFromTheLineReachTheEngineInOrder)
{
    open_port();
    transport.set_comport(true, true);
    ASSERT_TRUE(peer.write({0x7E, 0x03, 0x00}));
    // The pause lets the pieces arrive as separate blocks, so the receiver has to keep its
    // unfinished frame between them.
    let_bytes_arrive();
    ASSERT_TRUE(peer.write({0x53}));
    let_bytes_arrive();
    ASSERT_TRUE(peer.write(
        {0x55, 0x7E, 0x02, 0x00, 0x00, 0x60, 0x6E, 0x7E, 0x7E, 0x02, 0x65, 0x7E, 0x65, 0x65, 0x35, 0x79, 0x7E}));
    EXPECT_THAT(payloads_after(3), ElementsAre(Bytes{0x03, 0x00}, Bytes{0x02, 0x00, 0x00}, Bytes{0x02, 0x7E, 0x65}));
}

TEST_F(TransportTest, NothingIsDeliveredBeforeTheReceiveThreadStarts)
{
    open_port();
    ASSERT_TRUE(peer.write({0x7E, 0x03, 0x00, 0x53, 0x55, 0x7E}));
    let_bytes_arrive();
    EXPECT_THAT(payloads_after(0), IsEmpty());
    // The receive thread takes what has waited since.
    transport.set_comport(true, true);
    EXPECT_THAT(payloads_after(1), ElementsAre(Bytes{0x03, 0x00}));
}

TEST_F(TransportTest, ResetInTheMiddleOfAFrameDropsThatFrame)
{
    open_port();
    transport.set_comport(true, true);
    ASSERT_TRUE(peer.write({0x7E, 0x02, 0x00}));
    // Without this pause the reset could come before the three bytes are taken in, and the frame
    // would then be delivered whole.
    let_bytes_arrive();
    transport.reset_receiver();
    ASSERT_TRUE(peer.write({0x00, 0x60, 0x6E, 0x7E, 0x03, 0x00, 0x53, 0x55, 0x7E}));
    EXPECT_THAT(payloads_after(1), ElementsAre(Bytes{0x03, 0x00}));
    // The check above returns as soon as one payload is there; this second look catches another
    // that comes late.
    let_bytes_arrive();
    EXPECT_THAT(payloads_after(1), ElementsAre(Bytes{0x03, 0x00}));
}

TEST_F(TransportTest, SetComportAgainRestartsWithAnEmptyReceiveState)
{
    open_port();
    transport.set_comport(true, true);
    ASSERT_TRUE(peer.write({0x7E, 0x02, 0x00}));
    let_bytes_arrive();
    // Called while the receive thread runs. The 02 00 collected so far must be gone, or the next
    // bytes would complete the frame 02 00 00.
    transport.set_comport(true, true);
    EXPECT_TRUE(transport.rx_started);
    ASSERT_TRUE(peer.write({0x00, 0x60, 0x6E, 0x7E, 0x03, 0x00, 0x53, 0x55, 0x7E}));
    EXPECT_THAT(payloads_after(1), ElementsAre(Bytes{0x03, 0x00}));
}

TEST_F(TransportTest, WithoutAnEngineGoodFramesAreDropped)
{
    // No sink is ever attached to this one. The fixture's own transport stays closed, which leaves
    // the port free to open here.
    MyWorkTransport orphan({});
    orphan.port->selectors_attached = true;
    orphan.port->port = port_under_test;
    orphan.port->Open();
    ASSERT_TRUE(orphan.port->running);
    orphan.set_comport(true, true);
    ASSERT_TRUE(peer.write({0x7E, 0x03, 0x00, 0x53, 0x55, 0x7E}));
    let_bytes_arrive();
    EXPECT_THAT(payloads_after(0), IsEmpty());
}

TEST_F(TransportTest, PortStateIsReportedAsTheOpenFlag)
{
    transport.notify_port_state();
    open_port();
    transport.notify_port_state();
    // Exactly two entries, so opening the port makes no report by itself.
    EXPECT_THAT(port_states, ElementsAre(false, true));
}

TEST_F(TransportTest, PortFailureIsNoticedOnceAndTheReceiverGoesOn)
{
    open_port();
    transport.set_comport(true, true);
    // Set before the hang-up so that TearDown plugs the port in again even if an ASSERT below ends
    // the test.
    pulled = true;
    ASSERT_TRUE(ktrig::hang_up(port_under_test));
    ASSERT_TRUE(sink.wait_for([&] { return sink.port_failures > 0; }));
    std::this_thread::sleep_for(300ms);
    std::lock_guard<std::mutex> lock(sink.m);
    EXPECT_EQ(sink.port_failures, 1);
    EXPECT_TRUE(transport.rx_started);
}

// Regression: the port's thread, still delivering blocks, outlived the receive state it appends
// to, because the port was released last.
TEST_F(TransportTest, DestroyingTheTransportWhileBytesStreamIn)
{
    std::atomic<bool> stop{false};
    std::thread streamer([&] {
        const Bytes noise(200, 0x02);
        while (!stop)
            peer.write(noise);
    });
    std::unique_ptr<MyWorkTransport> t;
    for (int i = 0; i < 30; ++i) {
        // The moment under test: the previous transport goes while the streamer is still writing.
        // In the first round the pointer is empty and nothing happens.
        t.reset();
        t = std::make_unique<MyWorkTransport>(std::function<void(bool)>{});
        t->attach_sink(&sink);
        t->port->selectors_attached = true;
        t->port->port = port_under_test;
        t->port->Open();
        // Not an ASSERT: returning early would destroy the streamer thread while it is still
        // joinable, which ends the program.
        EXPECT_TRUE(t->port->running);
        t->set_comport(true, true);
        std::this_thread::sleep_for(20ms);
    }
    // The last transport keeps reading until the streamer has stopped: with nobody reading, the
    // line fills up and the streamer's write would never return.
    stop = true;
    streamer.join();
}

}  // namespace
