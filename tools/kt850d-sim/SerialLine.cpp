// Opening the line and pacing its bytes.
#include "SerialLine.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ktsim {
namespace {

constexpr int kBitsPerByte = 10;  // 8N1: start bit, eight data bits, stop bit

void make_raw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Replaces whatever is at `link` in one step, so a far end never finds the path missing.
bool point_link(const std::string& target, const std::string& link, std::string& error)
{
    const std::string temporary = link + ".kt850d-sim." + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), link.c_str()) != 0) {
        error = system_error("cannot create the link " + link);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

SerialLine::SerialLine(int fd, std::string far_path, unsigned baud)
    : fd_(fd), far_path_(std::move(far_path)),
      byte_time_(baud ? std::chrono::duration_cast<Clock::duration>(
                            std::chrono::nanoseconds(1000000000LL * kBitsPerByte / baud))
                      : Clock::duration::zero())
{}

std::unique_ptr<SerialLine> SerialLine::open_pty(const std::optional<std::string>& link, unsigned baud,
                                                 std::string& error)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        error = system_error("cannot open a pseudo-terminal");
        if (master >= 0)
            close(master);
        return nullptr;
    }
    char name[PATH_MAX];
    if (ptsname_r(master, name, sizeof name) != 0) {
        error = system_error("cannot name the pseudo-terminal");
        close(master);
        return nullptr;
    }
    const int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        error = system_error(std::string("cannot open ") + name);
        close(master);
        return nullptr;
    }
    make_raw(slave);  // no echo and no line editing before the far end sets its own modes
    std::unique_ptr<SerialLine> line(new SerialLine(master, name, baud));
    line->held_slave_fd_ = slave;
    if (link) {
        if (!point_link(name, *link, error))
            return nullptr;
        line->link_ = link;
    }
    return line;
}

std::unique_ptr<SerialLine> SerialLine::open_device(const std::string& path, unsigned baud, std::string& error)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = system_error("cannot open " + path);
        return nullptr;
    }
    if (isatty(fd))
        make_raw(fd);
    return std::unique_ptr<SerialLine>(new SerialLine(fd, path, baud));
}

SerialLine::~SerialLine()
{
    release_held_slave();
    close(fd_);
    if (link_) {
        // Only a link still pointing at this run's pty is ours to remove.
        char target[PATH_MAX];
        const ssize_t n = readlink(link_->c_str(), target, sizeof target - 1);
        if (n > 0 && far_path_ == std::string(target, static_cast<std::size_t>(n)))
            unlink(link_->c_str());
    }
}

void SerialLine::release_held_slave()
{
    if (held_slave_fd_ < 0)
        return;
    close(held_slave_fd_);
    held_slave_fd_ = -1;
}

SerialLine::ReadResult SerialLine::read_available(Clock::time_point now, std::size_t& count)
{
    count = 0;
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                // A byte has arrived once its last bit has: one byte time after it was read or
                // after the byte before it, whichever is later.
                rx_clock_ = std::max(now, rx_clock_) + byte_time_;
                rx_.push_back({buffer[i], rx_clock_});
            }
            count += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        return ReadResult::hangup;  // end of file, or EIO once the far end has closed the slave
    }
    // The far end has the slave open now; from here its closing shows as a hang-up.
    if (count > 0)
        release_held_slave();
    return ReadResult::ok;
}

std::vector<SerialLine::ArrivedByte> SerialLine::take_arrived(Clock::time_point now)
{
    std::vector<ArrivedByte> arrived;
    while (!rx_.empty() && rx_.front().at <= now) {
        arrived.push_back(rx_.front());
        rx_.pop_front();
    }
    return arrived;
}

void SerialLine::send(const Bytes& bytes, Clock::time_point now)
{
    // A byte is written when its last bit has left: an idle line starts sending now, and the
    // first byte reaches the far end one byte time later.
    if (tx_.empty())
        tx_clock_ = std::max(tx_clock_, now + byte_time_);
    tx_.insert(tx_.end(), bytes.begin(), bytes.end());
}

std::optional<std::size_t> SerialLine::write_due(Clock::time_point now)
{
    std::size_t due = tx_.size();
    if (byte_time_ != Clock::duration::zero()) {
        due = 0;
        for (auto slot = tx_clock_; due < tx_.size() && slot <= now; slot += byte_time_)
            ++due;
    }
    if (due == 0)
        return std::size_t{0};
    const Bytes chunk(tx_.begin(), tx_.begin() + static_cast<std::ptrdiff_t>(due));
    const ssize_t n = write(fd_, chunk.data(), chunk.size());
    output_blocked_ = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (n < 0)
        return output_blocked_ || errno == EINTR ? std::optional<std::size_t>(0) : std::nullopt;
    tx_.erase(tx_.begin(), tx_.begin() + n);
    tx_clock_ += byte_time_ * n;
    return static_cast<std::size_t>(n);
}

std::optional<Clock::time_point> SerialLine::next_arrival() const
{
    return rx_.empty() ? std::nullopt : std::optional<Clock::time_point>(rx_.front().at);
}

std::optional<Clock::time_point> SerialLine::next_departure() const
{
    return tx_.empty() || output_blocked_ ? std::nullopt : std::optional<Clock::time_point>(tx_clock_);
}

}  // namespace ktsim
