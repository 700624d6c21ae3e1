// kt850d-sim as a process on its pseudo-terminal, driven by a small client playing the updater:
// the protocol, the faults (repeatable with the seed), the pacing, the ways a session ends and
// the command-line errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "SimProcess.h"

namespace ktsim::testing {
namespace {

using Clock = std::chrono::steady_clock;

Bytes pack(unsigned index, std::uint8_t fill)
{
    Bytes p = {0x02, static_cast<std::uint8_t>(index & 0xFF), static_cast<std::uint8_t>(index >> 8)};
    p.resize(131, fill);
    return p;
}

Bytes gogogo(std::uint32_t length)
{
    return {0x03, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

Bytes ack(unsigned index) { return {0x02, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8)}; }

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

const Ms kAnswerWait{2000};  // generous: only a missing answer ever waits this long
const Ms kNoAnswerWait{300};

class SimSessionTest : public ::testing::Test {
protected:
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string dir = make_temp_dir();
    std::string report = dir + "/report.json";
    std::string image = dir + "/image.bin";

    std::vector<std::string> with_outputs(std::vector<std::string> args) const
    {
        args.insert(args.end(), {"--report", report, "--image", image});
        return args;
    }
};

TEST_F(SimSessionTest, RequestIsAnsweredWithTheVersionOrTheShortForm)
{
    SimProcess versioned(with_outputs({"--version", "2.10"}));
    versioned.open_line();
    versioned.send({0x01});
    EXPECT_EQ(versioned.receive(kAnswerWait), (Bytes{0x01, 0x02, 0x0A, 0x00}));

    SimProcess short_form({"--short-status"});
    short_form.open_line();
    short_form.send({0x01});
    EXPECT_EQ(short_form.receive(kAnswerWait), (Bytes{0x01, 0x00}));
}

TEST_F(SimSessionTest, FullUpdateWithARepeatedPackStoresTheImageAndEndsOnReset)
{
    SimProcess sim(with_outputs({}));
    sim.open_line();
    Bytes last = pack(2, 0);
    last[3] = 0x5A;  // a 257-byte image: the last pack holds one byte
    for (const Bytes& p : {pack(0, 0x11), pack(1, 0x22), pack(1, 0x22), last}) {
        sim.send(p);
        EXPECT_EQ(sim.receive(kAnswerWait), ack(p[1]));
    }
    sim.send(gogogo(257));
    EXPECT_EQ(sim.receive(kAnswerWait), (Bytes{0x03, 0x00}));
    sim.send({0x04});
    // A device keeps its line after the reset; the session ends when the far end lets go.
    EXPECT_FALSE(sim.wait_exit(Ms(300)));
    sim.close_line();
    ASSERT_EQ(sim.wait_exit(kAnswerWait), 0);

    Bytes expected(128, 0x11);
    expected.resize(256, 0x22);
    expected.push_back(0x5A);
    const std::string written = read_file(image);
    EXPECT_EQ(Bytes(written.begin(), written.end()), expected);

    const std::string r = read_file(report);
    EXPECT_EQ(count(r, "\"type\": \"pack\""), 4u);
    EXPECT_EQ(count(r, "\"index\": 1, \"repeat\": true"), 1u);
    EXPECT_EQ(count(r, "\"type\": \"gogogo\", \"length\": 257, \"length_matches\": true, \"result\": 0"), 1u);
    EXPECT_EQ(count(r, "\"type\": \"reset\""), 1u);
    EXPECT_NE(r.find("\"end\": \"reset\""), std::string::npos);
    // 4 packs of 137 bytes, GOGOGO 9 (its CRC bytes need no escape here), reset 5; 4 acks and a result.
    const std::size_t received =
        4 * encode_frame(pack(0, 0x11)).size() + encode_frame(gogogo(257)).size() + encode_frame({0x04}).size();
    EXPECT_NE(r.find("\"bytes_received\": " + std::to_string(received)), std::string::npos) << r;
    EXPECT_EQ(count(r, "\"violations\": 0"), 1u);
}

// The number after `"key": ` in `text`, or nothing.
std::optional<double> number_after(const std::string& text, const std::string& key)
{
    const std::string mark = "\"" + key + "\": ";
    const auto at = text.find(mark);
    if (at == std::string::npos)
        return std::nullopt;
    return std::stod(text.substr(at + mark.size()));
}

// The field `key` of each event of `type` in the report, in order (one event a line).
std::vector<double> field_of(const std::string& report, const std::string& type, const std::string& key)
{
    std::vector<double> out;
    std::size_t begin = 0;
    for (std::size_t end; (end = report.find('\n', begin)) != std::string::npos; begin = end + 1) {
        const std::string line = report.substr(begin, end - begin);
        if (line.find("\"type\": \"" + type + "\"") == std::string::npos)
            continue;
        if (const auto value = number_after(line, key))
            out.push_back(*value);
    }
    return out;
}

// The device's half of the record of an exchange: when each frame's bytes were read, when each
// answer's last byte was written (here held back 300 ms, so queueing and writing differ), and
// what was left on the line at the end (half a command read, nothing unwritten).
TEST_F(SimSessionTest, ReportTimesEveryReadAndWriteAndWhatTheLineHeldAtTheEnd)
{
    const auto wall_before = std::chrono::system_clock::now();
    SimProcess sim(with_outputs({"--delay", "1", "--delay-ms", "300"}));
    sim.open_line();
    sim.send({0x01});
    EXPECT_TRUE(sim.receive(kAnswerWait));
    sim.send(pack(0, 0x11));
    EXPECT_EQ(sim.receive(kAnswerWait), ack(0));
    const Bytes command = encode_frame(gogogo(128));
    sim.send_raw(Bytes(command.begin(), command.begin() + 4));
    EXPECT_FALSE(sim.receive(kNoAnswerWait));
    sim.terminate();
    ASSERT_EQ(sim.wait_exit(kAnswerWait), 0);

    const std::string r = read_file(report);
    const auto read = field_of(r, "request", "read_ms"), handled = field_of(r, "request", "t_ms");
    ASSERT_EQ(read.size(), 1u) << r;
    EXPECT_LE(read[0], handled[0]);
    const auto pack_read = field_of(r, "pack", "read_ms");
    ASSERT_EQ(pack_read.size(), 1u) << r;
    const auto queued = field_of(r, "answer", "t_ms"), written = field_of(r, "answer", "written_ms");
    ASSERT_EQ(written.size(), 2u) << r;
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_GE(written[i] - queued[i], 300.0) << r;
        EXPECT_LT(written[i] - queued[i], 1500.0) << r;
    }
    EXPECT_EQ(number_after(r, "unframed_bytes"), 4.0) << r;
    EXPECT_EQ(number_after(r, "unwritten_bytes"), 0.0) << r;
    EXPECT_GT(number_after(r, "last_read_ms").value_or(-1), pack_read[0]) << r;
    const double start_ms = number_after(r, "start_unix_ms").value_or(0);
    const double before_ms = std::chrono::duration<double, std::milli>(wall_before.time_since_epoch()).count();
    EXPECT_GE(start_ms, before_ms - 5);
    EXPECT_LT(start_ms, before_ms + 5000);
}

TEST_F(SimSessionTest, HangupOnResetClosesTheLineAtTheReset)
{
    SimProcess sim(with_outputs({"--hangup-on-reset"}));
    sim.open_line();
    sim.send({0x04});
    ASSERT_EQ(sim.wait_exit(kAnswerWait), 0);
    EXPECT_NE(read_file(report).find("\"end\": \"reset\""), std::string::npos);
}

TEST_F(SimSessionTest, GogogoWithTheConfiguredResultOrALengthMismatch)
{
    struct Case {
        std::uint32_t length;
        std::vector<std::string> args;
        Bytes answer;
        int exit_code;
    };
    const Case cases[] = {
        {100, {"--result", "7"}, {0x03, 0x07}, 0},
        {129, {"--result", "7"}, {0x03, 0x01}, 1},  // needs two packs, one was sent
    };
    for (const auto& c : cases) {
        auto args = with_outputs(c.args);
        args.push_back("--exit-after-result");
        SimProcess sim(args);
        sim.open_line();
        Bytes p = pack(0, 0);
        std::fill(p.begin() + 3, p.begin() + 3 + std::min<std::uint32_t>(c.length, 128), 0x33);
        sim.send(p);
        ASSERT_EQ(sim.receive(kAnswerWait), ack(0));
        sim.send(gogogo(c.length));
        EXPECT_EQ(sim.receive(kAnswerWait), c.answer) << c.length;
        EXPECT_EQ(sim.wait_exit(kAnswerWait), c.exit_code) << c.length;
        EXPECT_EQ(read_file(image).size(), std::min<std::uint32_t>(c.length, 128)) << c.length;
        EXPECT_NE(read_file(report).find("\"end\": \"result\""), std::string::npos);
    }
}

TEST_F(SimSessionTest, ViolationsOnTheLineAreReportedAndTheSessionGoesOn)
{
    SimProcess sim(with_outputs({}));
    sim.open_line();
    sim.send_raw({0x7E, 0x03, 0x00, 0x53, 0x56, 0x7E});  // bad CRC
    sim.send({0x09, 0x00});                              // unknown command
    sim.send(pack(3, 0));                                // out of order
    EXPECT_FALSE(sim.receive(kNoAnswerWait));
    sim.send({0x01});
    EXPECT_EQ(sim.receive(kAnswerWait), (Bytes{0x01, 0x01, 0x00, 0x00}));
    sim.send({0x04});
    sim.close_line();
    EXPECT_EQ(sim.wait_exit(kAnswerWait), 1);
    const std::string r = read_file(report);
    EXPECT_EQ(count(r, "\"type\": \"violation\""), 3u) << r;
    EXPECT_NE(r.find("bad_crc"), std::string::npos);
    EXPECT_NE(r.find("unknown command type 9"), std::string::npos);
    EXPECT_NE(r.find("pack 3 while pack 0 was expected"), std::string::npos);
}

// Which of 24 requests got an answer, in order.
std::vector<bool> answered_requests(const std::vector<std::string>& args)
{
    SimProcess sim(args);
    sim.open_line();
    std::vector<bool> answered;
    for (int i = 0; i < 24; ++i) {
        sim.send({0x01});
        answered.push_back(sim.receive(Ms(150)).has_value());
    }
    return answered;
}

TEST_F(SimSessionTest, FaultsRepeatWithTheSeed)
{
    for (const char* fault : {"--drop", "--corrupt"}) {
        const auto first = answered_requests({fault, "0.5", "--seed", "7"});
        EXPECT_EQ(answered_requests({fault, "0.5", "--seed", "7"}), first) << fault;
        const auto answered = std::count(first.begin(), first.end(), true);
        EXPECT_GT(answered, 0) << fault;
        EXPECT_LT(answered, 24) << fault;
    }
}

TEST_F(SimSessionTest, NoiseComesBeforeTheAnswerWhichStillArrives)
{
    SimProcess sim({"--noise", "1"});
    sim.open_line();
    sim.send({0x01});
    const Bytes raw = sim.receive_raw(Ms(300));
    const Bytes frame = encode_frame({0x01, 0x01, 0x00, 0x00});
    ASSERT_GT(raw.size(), frame.size());
    EXPECT_NE(raw.front(), kFlag);
    EXPECT_TRUE(std::equal(frame.rbegin(), frame.rend(), raw.rbegin()));
}

TEST_F(SimSessionTest, DelayedAnswerComesLate)
{
    SimProcess sim({"--delay", "1", "--delay-ms", "400"});
    sim.open_line();
    const auto start = Clock::now();
    sim.send({0x01});
    EXPECT_FALSE(sim.receive(Ms(300)));
    EXPECT_TRUE(sim.receive(kAnswerWait));
    EXPECT_GE(Clock::now() - start, Ms(400));
}

TEST_F(SimSessionTest, SilentAfterPackNAnswersNothingMore)
{
    SimProcess sim(with_outputs({"--silent-after", "1"}));
    sim.open_line();
    sim.send(pack(0, 1));
    EXPECT_EQ(sim.receive(kAnswerWait), ack(0));
    sim.send(pack(1, 1));
    EXPECT_EQ(sim.receive(kAnswerWait), ack(1));
    sim.send(pack(2, 1));
    sim.send({0x01});
    EXPECT_FALSE(sim.receive(kNoAnswerWait));
    sim.terminate();
    EXPECT_EQ(sim.wait_exit(kAnswerWait), 0);
    EXPECT_EQ(count(read_file(report), "\"withheld\": true"), 2u);
}

TEST_F(SimSessionTest, DropResultLosesOnlyTheFinalAnswer)
{
    SimProcess sim(with_outputs({"--drop-result"}));
    sim.open_line();
    sim.send(pack(0, 0));
    EXPECT_EQ(sim.receive(kAnswerWait), ack(0));
    sim.send(gogogo(128));
    EXPECT_FALSE(sim.receive(kNoAnswerWait));
    sim.send({0x01});
    EXPECT_EQ(sim.receive(kAnswerWait), (Bytes{0x01, 0x01, 0x00, 0x00}));
    sim.terminate();
    EXPECT_EQ(sim.wait_exit(kAnswerWait), 0);
    const std::string r = read_file(report);
    EXPECT_EQ(count(r, "\"dropped\": true"), 1u) << r;
    EXPECT_NE(r.find("\"payload\": \"03 00\", \"dropped\": true"), std::string::npos) << r;
}

TEST_F(SimSessionTest, HangupAfterPackNClosesTheLineAtTheNextFrame)
{
    SimProcess sim(with_outputs({"--hangup-after", "0"}));
    sim.open_line();
    sim.send(pack(0, 1));
    EXPECT_EQ(sim.receive(kAnswerWait), ack(0));
    sim.send(pack(1, 1));
    EXPECT_TRUE(sim.hung_up_within(kAnswerWait));
    EXPECT_EQ(sim.wait_exit(kAnswerWait), 0);
    const std::string r = read_file(report);
    EXPECT_NE(r.find("\"end\": \"hangup_fault\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"packs_stored\": 1"), std::string::npos) << r;
}

TEST_F(SimSessionTest, EndsWhenTheFarEndClosesOrOnSigterm)
{
    {
        SimProcess sim(with_outputs({}));
        sim.open_line();
        sim.send({0x01});
        ASSERT_TRUE(sim.receive(kAnswerWait));
        sim.close_line();
        EXPECT_EQ(sim.wait_exit(kAnswerWait), 0);
        EXPECT_NE(read_file(report).find("\"end\": \"far_hangup\""), std::string::npos);
    }
    {
        // Nobody has opened the line yet: the simulator still waits, and SIGTERM still ends it.
        SimProcess sim(with_outputs({}));
        EXPECT_FALSE(sim.wait_exit(Ms(200)));
        sim.terminate();
        EXPECT_EQ(sim.wait_exit(kAnswerWait), 0);
        EXPECT_NE(read_file(report).find("\"end\": \"signal\""), std::string::npos);
    }
}

TEST_F(SimSessionTest, LinkPointsAtTheLineAndGoesAwayAtTheEnd)
{
    const std::string link = dir + "/com5";
    SimProcess sim({"--link", link});
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), sim.line_path());
    sim.open_line(link);
    sim.send({0x01});
    EXPECT_TRUE(sim.receive(kAnswerWait));
    sim.send({0x04});
    sim.close_line();
    EXPECT_EQ(sim.wait_exit(kAnswerWait), 0);
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0);
}

// Ten requests in one burst at 1200 baud (8.33 ms a byte): 50 bytes in, ten 8-byte answers out.
// With receive pacing alone the last answer would follow the last request at about 0.41 s;
// paced sending needs 79 byte times after the first answer starts (0.66 s).
TEST_F(SimSessionTest, BaudRatePacesSending)
{
    const Bytes burst = [] {
        Bytes b;
        for (int i = 0; i < 10; ++i) {
            const Bytes f = encode_frame({0x01});
            b.insert(b.end(), f.begin(), f.end());
        }
        return b;
    }();
    auto time_ten_answers = [&](const std::vector<std::string>& args) {
        SimProcess sim(args);
        sim.open_line();
        const auto start = Clock::now();
        sim.send_raw(burst);
        for (int i = 0; i < 10; ++i)
            if (!sim.receive(Ms(3000)))
                ADD_FAILURE() << "answer " << i << " missing";
        return Clock::now() - start;
    };
    const auto paced = time_ten_answers({"--baud", "1200"});
    EXPECT_GE(paced, Ms(650));
    // Unpaced against paced in the same run: a loaded machine slows both, the pacing only one.
    EXPECT_LT(time_ten_answers({}) * 2, paced);
}

// A data pack is 137 bytes on the line: at 9600 baud it has fully arrived only after 136 byte
// times (141.7 ms), however fast the pty passed it. The device handles it when its last byte has
// arrived, 137 byte times after the read that brought it, not when the loop next wakes: a
// report stamped at the wake-up would charge the machine's lateness to the far end.
TEST_F(SimSessionTest, BaudRatePacesReceivingAndHandlesAFrameAsItsLastByteArrives)
{
    SimProcess sim(with_outputs({"--baud", "9600"}));
    sim.open_line();
    const auto start = Clock::now();
    const Bytes frame = encode_frame(pack(0, 0));
    sim.send_raw(frame);
    EXPECT_EQ(sim.receive(kAnswerWait), ack(0));
    EXPECT_GE(Clock::now() - start, Ms(141));
    sim.terminate();
    ASSERT_EQ(sim.wait_exit(kAnswerWait), 0);

    const double byte_ms = 10 * 1000.0 / 9600;
    const std::string r = read_file(report);
    const auto read = field_of(r, "pack", "read_ms"), handled = field_of(r, "pack", "t_ms");
    ASSERT_EQ(handled.size(), 1u) << r;
    // A pty may pass the frame in two reads; the last byte then arrives less than 137 byte
    // times after the second. The report keeps three decimals of a millisecond.
    EXPECT_LE(handled[0] - read[0], frame.size() * byte_ms + 0.002) << r;
    EXPECT_GE(handled[0] - read[0], byte_ms) << r;
    const auto queued = field_of(r, "answer", "t_ms");
    ASSERT_EQ(queued.size(), 1u) << r;
    EXPECT_EQ(queued[0], handled[0]);
}

// A request (5 bytes) and its status answer (8 bytes) at 600 baud: on a line the answer's last
// byte arrives 13 byte times (216.7 ms) after the request's first byte left, every byte counted
// whole. A byte taken as arrived when it is read, or written at the start of its slot, would
// save a byte time in each direction (183 ms).
TEST_F(SimSessionTest, ARequestAndItsAnswerTakeEveryByteWhole)
{
    SimProcess sim({"--baud", "600"});
    sim.open_line();
    const auto start = Clock::now();
    sim.send({0x01});
    EXPECT_EQ(sim.receive(kAnswerWait), (Bytes{0x01, 0x01, 0x00, 0x00}));
    EXPECT_GE(Clock::now() - start, Ms(215));
}

TEST(SimCommandLine, BadOptionsAreRefusedWithTheirName)
{
    struct Case {
        std::vector<std::string> args;
        const char* named;
    };
    const Case cases[] = {
        {{"--baud", "fast"}, "--baud"},
        {{"--drop", "1.5"}, "--drop"},
        {{"--result", "256"}, "--result"},
        {{"--version", "3"}, "--version"},
        {{"--seed"}, "--seed"},
        {{"--frobnicate"}, "--frobnicate"},
        {{"stray"}, "stray"},
        {{"--device", "/dev/null", "--link", "/tmp/x"}, "--link"},
    };
    for (const auto& c : cases) {
        const Finished f = run_sim_to_end(c.args);
        EXPECT_EQ(f.exit_code, 2) << c.named;
        EXPECT_NE(f.stderr_text.find(c.named), std::string::npos) << f.stderr_text;
        EXPECT_TRUE(f.stdout_text.empty()) << c.named;
    }
}

TEST(SimCommandLine, PathsThatCannotBeOpenedAreNamed)
{
    const std::vector<std::string> cases[] = {
        {"--device", "/nonexistent/ttyX"},
        {"--report", "/nonexistent/dir/report.json"},
        {"--image", "/nonexistent/dir/image.bin"},
        {"--link", "/nonexistent/dir/com5"},
    };
    for (const auto& args : cases) {
        const Finished f = run_sim_to_end(args);
        EXPECT_EQ(f.exit_code, 3) << args[0];
        EXPECT_NE(f.stderr_text.find(args[1]), std::string::npos) << f.stderr_text;
    }
}

TEST(SimCommandLine, HelpListsTheOptions)
{
    const Finished f = run_sim_to_end({"--help"});
    EXPECT_EQ(f.exit_code, 0);
    EXPECT_NE(f.stdout_text.find("--hangup-after"), std::string::npos);
}

}  // namespace
}  // namespace ktsim::testing
