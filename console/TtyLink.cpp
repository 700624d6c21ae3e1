// The tty line on Linux.
#include "console/TtyLink.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <utility>

#include "protocol/ExchangeTrace.h"

using boost::asio::serial_port_base;

namespace {

constexpr unsigned kBaudRate = 57600;

TtyLink::OpenError open_error_of(int error)
{
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return TtyLink::OpenError::Missing;
    case EACCES:
    case EPERM:
        return TtyLink::OpenError::Denied;
    case EBUSY:
        return TtyLink::OpenError::Busy;
    default:
        return TtyLink::OpenError::NotSerial;
    }
}

}  // namespace

TtyLink::TtyLink(std::string tty_path) : tty(std::move(tty_path)) {}

TtyLink::~TtyLink() { close(); }

TtyLink::OpenError TtyLink::open(int* system_error)
{
    const int fd = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *system_error = errno;
        exchange_trace::port_opened(tty, *system_error);
        return open_error_of(*system_error);
    }
    const OpenError error = set_up(fd, system_error);
    exchange_trace::port_opened(tty, error == OpenError::None ? 0 : *system_error);
    if (error != OpenError::None)
        return error;
    open_flag = true;
    return OpenError::None;
}

TtyLink::OpenError TtyLink::set_up(int fd, int* system_error)
{
    // The flock holds against every other kt850d-flash (root included, whom TIOCEXCL lets by);
    // TIOCEXCL against any other program that opens the tty after us.
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        *system_error = errno;
        ::close(fd);
        return *system_error == EWOULDBLOCK ? OpenError::Busy : OpenError::NotSerial;
    }
    original = settings;
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        *system_error = errno;
        ::close(fd);
        return OpenError::NotSerial;
    }
    boost::system::error_code ec;
    serial.assign(fd, ec);
    if (ec) {
        *system_error = ec.value();
        ::close(fd);
        return OpenError::NotSerial;
    }
    serial.set_option(serial_port_base::baud_rate(kBaudRate), ec);
    if (!ec)
        serial.set_option(serial_port_base::character_size(8), ec);
    if (!ec)
        serial.set_option(serial_port_base::parity(serial_port_base::parity::none), ec);
    if (!ec)
        serial.set_option(serial_port_base::stop_bits(serial_port_base::stop_bits::one), ec);
    if (!ec)
        serial.set_option(serial_port_base::flow_control(serial_port_base::flow_control::none), ec);
    if (ec) {
        *system_error = ec.value();
        boost::system::error_code ignored;
        serial.close(ignored);
        return OpenError::NotSerial;
    }
    return OpenError::None;
}

void TtyLink::start_receiving()
{
    if (!open_flag || line_thread.joinable())
        return;
    boost::asio::post(loop, [this] { start_read(); });
    line_thread = std::thread([this] { loop.run(); });
}

void TtyLink::start_read()
{
    serial.async_read_some(boost::asio::buffer(rx_buffer),
                           [this](const boost::system::error_code& ec, std::size_t size) { on_read(ec, size); });
}

void TtyLink::on_read(const boost::system::error_code& ec, std::size_t size)
{
    if (ec) {
        // A pseudo-terminal whose far end has gone reads as an end of file, a pulled adapter
        // as an input-output error: both are the line failing.
        fail("read", ec.value());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(rx_mutex);
        receiver.feed(rx_buffer.data(), size, [this](const std::vector<unsigned char>& payload) {
            exchange_trace::received(payload);
            if (sink)
                sink->enqueue_answer(payload);
        });
    }
    start_read();
}

void TtyLink::send(std::vector<unsigned char>& payload)
{
    const bool open_now = open_flag;
    exchange_trace::sent(payload, open_now);
    if (!open_now)
        return;
    const std::vector<unsigned char> frame = frame::encode(payload, crc_table);
    std::size_t written = 0;
    std::lock_guard<std::mutex> lock(out_mutex);
    // Checked again under the lock that close takes before the descriptor goes.
    if (!open_flag)
        return;
    if (!writing) {
        // Straight onto the line from the sending thread: a hop to the line thread would add
        // its wake-up to every pack's turnaround. Only what the tty does not take at once waits.
        const ssize_t n = ::write(serial.native_handle(), frame.data(), frame.size());
        if (n == static_cast<ssize_t>(frame.size())) {
            exchange_trace::written(frame.size(), std::chrono::microseconds(0), false);
            return;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            const int error = errno;
            boost::asio::post(loop, [this, error] { fail("write", error); });
            return;
        }
        written = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    out_queue.insert(out_queue.end(), frame.begin() + static_cast<std::ptrdiff_t>(written), frame.end());
    if (!writing) {
        writing = true;
        boost::asio::post(loop, [this] { start_write(); });
    }
}

// What was queued during a write goes out together in the next one, as on the COM port.
void TtyLink::start_write()
{
    {
        std::lock_guard<std::mutex> lock(out_mutex);
        in_flight.swap(out_queue);
        out_queue.clear();
    }
    write_started = std::chrono::steady_clock::now();
    write_watch.expires_after(kWriteLateAfter);
    write_watch.async_wait([this, number = ++write_number](const boost::system::error_code& ec) {
        if (!ec)
            on_write_watch(number);
    });
    boost::asio::async_write(serial, boost::asio::buffer(in_flight),
                             [this](const boost::system::error_code& ec, std::size_t) { on_write_done(ec); });
}

// A write the tty has not taken in kWriteLateAfter (a USB adapter whose driver stopped) is said,
// once; a watch whose write has completed meanwhile says nothing.
void TtyLink::on_write_watch(std::uint64_t number)
{
    if (number != write_number || in_flight.empty() || write_late)
        return;
    write_late = true;
    exchange_trace::write_pending(in_flight.size(), static_cast<unsigned>(kWriteLateAfter.count()));
    if (open_flag && sink)
        sink->on_write_late(true);
}

void TtyLink::on_write_done(const boost::system::error_code& ec)
{
    write_watch.cancel();
    const bool late = std::exchange(write_late, false);
    const std::size_t size = in_flight.size();
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(out_mutex);
        in_flight.clear();
        more = !ec && !out_queue.empty();
        writing = more;
    }
    if (!ec)
        exchange_trace::written(
            size,
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - write_started),
            late);
    if (late && open_flag && sink)
        sink->on_write_late(false);
    if (ec)
        fail("write", ec.value());
    else if (more)
        start_write();
}

void TtyLink::fail(const char* operation, int error)
{
    // The reads that close cancels come back with the flag already clear: not a failure.
    const bool was_open = open_flag.exchange(false);
    exchange_trace::port_failed(operation, error, was_open);
    if (was_open && sink)
        sink->on_port_failure();
}

void TtyLink::reset_receiver()
{
    std::lock_guard<std::mutex> lock(rx_mutex);
    receiver.reset();
}

void TtyLink::close()
{
    if (!serial.is_open() && !line_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(out_mutex);
        open_flag = false;
    }
    boost::asio::post(loop, [this] {
        boost::system::error_code ignored;
        write_watch.cancel();
        serial.cancel(ignored);
        restore_and_close();
    });
    if (line_thread.joinable())
        line_thread.join();
    // The loop may have ended before the close was posted (after a read failure).
    restore_and_close();
    // Only now: what the line thread handed on until it ended stands before this line.
    exchange_trace::port_closed();
}

// The tty is left as it was found: its settings (once what was written has gone out), and
// open to others again.
void TtyLink::restore_and_close()
{
    if (!serial.is_open())
        return;
    const int fd = serial.native_handle();
    ::tcsetattr(fd, TCSADRAIN, &original);
    ::ioctl(fd, TIOCNXCL);
    boost::system::error_code ignored;
    serial.close(ignored);
}
