// The floor of a stop-and-wait update on a COM port: what one Boost.Asio program on one thread
// needs per pack when it does nothing but write the framed pack and read-some until the
// acknowledgement has arrived. No engine, no receive thread, no queues, no window: whatever the
// updater takes beyond this is its own pipeline. It talks to kt850d-sim exactly as the updater
// does (same frames, same image), so the simulator's report times both the same way.
//
//   kt850d-bench-floor --port COMn --image FILE [--packs N] [--read-timeouts MODE]
//       sends the image's packs (or the first N), then GOGOGO and the reset, and prints one JSON
//       line: round trips, elapsed seconds and the in-process round-trip median and p99.
//   kt850d-bench-floor --port COMn --idle SECONDS [--read-timeouts MODE]
//       keeps one read pending on a silent line for SECONDS and prints how often it completed
//       and the CPU time spent: a read that returns without data would show up here as a poll.
//
// MODE is how the port's read time-outs are set after Boost has opened it:
//   boost       left as Boost sets them (a 1 ms read-interval time-out)
//   on-arrival  interval and multiplier MAXDWORD, constant MAXDWORD - 1: documented by Windows
//               to return as soon as any byte has arrived and to keep waiting otherwise; under
//               Wine 8 such a read did not complete when a 7-byte answer arrived
//   available   interval MAXDWORD, multiplier and constant 0: documented by Windows to return at
//               once with whatever is buffered, even nothing; Wine instead keeps an overlapped
//               read pending until the first byte arrives
//   updater     what the updater sets: 'on-arrival' on Windows, 'available' under Wine
#include <windows.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_timeouts.h"
#include "protocol/DevicePackets.h"
#include "bench/floor_common.h"
#include "serial/FrameCodec.h"

namespace {

using Clock = std::chrono::steady_clock;
using boost::asio::serial_port_base;

struct Options {
    std::string port;
    std::string image_path;
    std::optional<unsigned> packs;
    std::optional<double> idle_seconds;
    enum class ReadTimeouts {
        boost,
        on_arrival,
        available,
        updater
    } read_timeouts = ReadTimeouts::boost;
};

std::optional<Options::ReadTimeouts> read_timeouts_named(const std::string& name)
{
    if (name == "boost")
        return Options::ReadTimeouts::boost;
    if (name == "on-arrival")
        return Options::ReadTimeouts::on_arrival;
    if (name == "available")
        return Options::ReadTimeouts::available;
    if (name == "updater")
        return Options::ReadTimeouts::updater;
    return std::nullopt;
}

constexpr char kProgram[] = "kt850d-bench-floor";

[[noreturn]] void fail(const std::string& why) { floor_common::fail(kProgram, why); }

Options parse_options(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            fail("missing value after " + arg);
        const std::string value = argv[++i];
        if (arg == "--port") {
            o.port = value;
        } else if (arg == "--image") {
            o.image_path = value;
        } else if (arg == "--packs") {
            o.packs = static_cast<unsigned>(std::stoul(value));
        } else if (arg == "--idle") {
            o.idle_seconds = std::stod(value);
        } else if (arg == "--read-timeouts" && read_timeouts_named(value)) {
            o.read_timeouts = *read_timeouts_named(value);
        } else {
            fail("unknown option " + arg + " " + value);
        }
    }
    if (o.port.empty() || o.image_path.empty() == !o.idle_seconds)
        fail("usage: --port COMn (--image FILE [--packs N] | --idle SECONDS) [--read-timeouts "
             "boost|on-arrival|available|updater]");
    return o;
}

void set_read_timeouts(boost::asio::serial_port& port, Options::ReadTimeouts mode)
{
    if (mode == Options::ReadTimeouts::boost)
        return;
    if (mode == Options::ReadTimeouts::updater) {
        platform::set_reads_complete_on_arrival(port.native_handle());
        return;
    }
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    if (mode == Options::ReadTimeouts::on_arrival) {
        t.ReadTotalTimeoutMultiplier = MAXDWORD;
        t.ReadTotalTimeoutConstant = MAXDWORD - 1;  // 49 days: in effect no time-out
    }
    if (!SetCommTimeouts(port.native_handle(), &t))
        fail("SetCommTimeouts failed");
}

void open_port(boost::asio::serial_port& port, const Options& o)
{
    boost::system::error_code ec;
    port.open(o.port, ec);
    if (ec)
        fail("cannot open " + o.port + ": " + ec.message());
    port.set_option(serial_port_base::baud_rate(57600));
    port.set_option(serial_port_base::character_size(8));
    port.set_option(serial_port_base::parity(serial_port_base::parity::none));
    port.set_option(serial_port_base::stop_bits(serial_port_base::stop_bits::one));
    set_read_timeouts(port, o.read_timeouts);
}

// Writes one command at a time and reads until the answer it waits for has been decoded; the
// reset, which the device does not answer, ends the run.
class StopAndWaitClient {
public:
    StopAndWaitClient(boost::asio::serial_port& port, std::vector<Payload> commands)
        : port_(port), commands_(std::move(commands)), receiver_(crc_)
    {}

    void start() { send_next(); }

    const std::vector<double>& round_trips_us() const { return round_trips_us_; }

private:
    void send_next()
    {
        Payload payload = commands_[next_];
        const bool answered = payload[0] != kReset;
        frame_ = frame::encode(payload, crc_);
        sent_at_ = Clock::now();
        boost::asio::async_write(port_, boost::asio::buffer(frame_),
                                 [this, answered](const boost::system::error_code& ec, std::size_t) {
                                     if (ec)
                                         fail("write failed: " + ec.message());
                                     if (answered)
                                         read_answer();
                                 });
    }

    void read_answer()
    {
        port_.async_read_some(boost::asio::buffer(rx_), [this](const boost::system::error_code& ec, std::size_t n) {
            if (ec)
                fail("read failed: " + ec.message());
            bool answered = false;
            receiver_.feed(rx_.data(), n, [&](const Payload& answer) {
                answered = floor_common::answers(kProgram, commands_[next_], answer);
            });
            if (!answered)
                return read_answer();
            round_trips_us_.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent_at_).count());
            ++next_;
            send_next();
        });
    }

    boost::asio::serial_port& port_;
    const std::vector<Payload> commands_;
    Crc16Table crc_;
    frame::Receiver receiver_;
    std::size_t next_ = 0;
    std::vector<unsigned char> frame_;
    std::array<unsigned char, 512> rx_{};
    Clock::time_point sent_at_;
    std::vector<double> round_trips_us_;
};

int run_update(const Options& o)
{
    boost::asio::io_context context;
    boost::asio::serial_port port(context);
    open_port(port, o);
    StopAndWaitClient client(port,
                             floor_common::update_commands(floor_common::read_image(kProgram, o.image_path), o.packs));
    const auto start = Clock::now();
    client.start();
    context.run();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const auto& trips = client.round_trips_us();
    std::printf(
        "{\"round_trips\": %zu, \"elapsed_s\": %.6f, \"round_trip_median_us\": %.1f, \"round_trip_p99_us\": %.1f}\n",
        trips.size(), elapsed, floor_common::percentile(trips, 0.5), floor_common::percentile(trips, 0.99));
    return 0;
}

double process_cpu_seconds()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& f) { return (ULONGLONG{f.dwHighDateTime} << 32) | f.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

// A read that completes without data is counted and started again, as the updater's read loop
// would do; with reads that block there is nothing to count.
void keep_reading(boost::asio::serial_port& port, std::array<unsigned char, 512>& rx, unsigned& completions)
{
    port.async_read_some(boost::asio::buffer(rx), [&](const boost::system::error_code& ec, std::size_t) {
        if (ec)
            return;
        ++completions;
        keep_reading(port, rx, completions);
    });
}

int run_idle(const Options& o)
{
    boost::asio::io_context context;
    boost::asio::serial_port port(context);
    open_port(port, o);
    std::array<unsigned char, 512> rx{};
    unsigned completions = 0;
    boost::asio::steady_timer stop(
        context, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*o.idle_seconds)));
    stop.async_wait([&](const boost::system::error_code&) { port.cancel(); });
    const double cpu_before = process_cpu_seconds();
    keep_reading(port, rx, completions);
    context.run();
    std::printf("{\"read_completions\": %u, \"cpu_s\": %.4f}\n", completions, process_cpu_seconds() - cpu_before);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options o = parse_options(argc, argv);
    return o.idle_seconds ? run_idle(o) : run_update(o);
}
