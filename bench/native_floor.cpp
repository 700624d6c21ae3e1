// The native floor of a stop-and-wait update on a tty: one thread, plain POSIX writes and
// blocking reads, nothing else. It writes the framed pack, reads until the acknowledgement has
// been decoded, and goes on with the next pack; then GOGOGO (waiting for the result) and the
// reset. Same frames and image as kt850d-flash, so the simulator's report times both alike and
// whatever the flasher takes beyond this is its own pipeline.
//
//   kt850d-bench-native-floor --port TTY --image FILE [--packs N]
//       prints one JSON line: round trips, elapsed seconds and the in-process round-trip
//       median and p99 (microseconds).
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "protocol/DevicePackets.h"
#include "bench/floor_common.h"
#include "serial/FrameCodec.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kProgram[] = "kt850d-bench-native-floor";

[[noreturn]] void fail(const std::string& why) { floor_common::fail(kProgram, why); }

struct Options {
    std::string port;
    std::string image_path;
    std::optional<unsigned> packs;
};

Options parse_options(int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--port")
            o.port = value;
        else if (arg == "--image")
            o.image_path = value;
        else if (arg == "--packs")
            o.packs = static_cast<unsigned>(std::stoul(value));
        else
            fail("unknown option " + arg);
    }
    if (argc % 2 == 0 || o.port.empty() || o.image_path.empty())
        fail("usage: --port TTY --image FILE [--packs N]");
    return o;
}

// Raw 8N1 at 57600 baud; a read blocks until at least one byte is there.
int open_tty(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        fail("cannot open " + path + ": " + std::strerror(errno));
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        fail("not a tty: " + path);
    cfmakeraw(&t);
    cfsetspeed(&t, B57600);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        fail("cannot set the line of " + path);
    return fd;
}

void write_all(int fd, const std::vector<unsigned char>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(std::string("write failed: ") + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
}

void read_answer(int fd, frame::Receiver& receiver, const Payload& command)
{
    unsigned char rx[512];
    bool answered = false;
    while (!answered) {
        const ssize_t n = read(fd, rx, sizeof rx);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(std::string("read failed: ") + (n == 0 ? "end of file" : std::strerror(errno)));
        receiver.feed(rx, static_cast<std::size_t>(n), [&](const Payload& answer) {
            answered = answered || floor_common::answers(kProgram, command, answer);
        });
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const Options o = parse_options(argc, argv);
    std::vector<Payload> commands =
        floor_common::update_commands(floor_common::read_image(kProgram, o.image_path), o.packs);
    const int fd = open_tty(o.port);
    const Crc16Table crc;
    frame::Receiver receiver(crc);
    std::vector<double> trips;
    const auto start = Clock::now();
    for (Payload& command : commands) {
        const auto sent = Clock::now();
        Payload payload = command;
        write_all(fd, frame::encode(payload, crc));
        if (command[0] == kReset)
            break;  // not answered
        read_answer(fd, receiver, command);
        trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // What is still on its way to the device (the reset) leaves before the line is closed.
    tcdrain(fd);
    close(fd);
    std::printf("{\"round_trips\": %zu, \"elapsed_s\": %.6f, \"round_trip_median_us\": %.1f, "
                "\"round_trip_p99_us\": %.1f}\n",
                trips.size(), elapsed, floor_common::percentile(trips, 0.5), floor_common::percentile(trips, 0.99));
    return 0;
}
