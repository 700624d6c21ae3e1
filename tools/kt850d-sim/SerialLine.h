// The simulator's end of the serial line: an own pseudo-terminal (master side) or a given tty,
// with optional 8N1 pacing. A pty passes bursts whole and at once, so the pacing is done here,
// as a line would deliver each byte: a byte is written to the far end 10/baud s after it
// started to leave (the previous byte's end, or the moment it was queued on an idle line), and
// a received byte counts as arrived 10/baud s after it was read or after the previous received
// byte arrived, whichever is later. So a frame and its answer take exactly their bytes' time.
// Each byte taken carries its arrival time: the device reacts then, not when the loop next woke,
// which would add the system's wake-up lateness to every frame.
// Single-threaded: the session loop polls fd() and calls the rest.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FrameCodec.h"

namespace ktsim {

using Clock = std::chrono::steady_clock;

class SerialLine {
public:
    static std::unique_ptr<SerialLine> open_pty(const std::optional<std::string>& link, unsigned baud,
                                                std::string& error);
    static std::unique_ptr<SerialLine> open_device(const std::string& path, unsigned baud, std::string& error);
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    int fd() const { return fd_; }
    // The path the far end opens: the pty's slave, or the device given.
    const std::string& far_path() const { return far_path_; }

    enum class ReadResult {
        ok,
        hangup
    };
    // Takes what the far end has written; returns the count through `count`.
    ReadResult read_available(Clock::time_point now, std::size_t& count);
    struct ArrivedByte {
        std::uint8_t value;
        Clock::time_point at;
    };
    std::vector<ArrivedByte> take_arrived(Clock::time_point now);
    void send(const Bytes& bytes, Clock::time_point now);
    // Writes the bytes whose time has come; returns how many, or nothing on a write failure.
    std::optional<std::size_t> write_due(Clock::time_point now);
    bool input_pending() const { return !rx_.empty(); }
    bool output_pending() const { return !tx_.empty(); }
    bool output_blocked() const { return output_blocked_; }
    // The next time a received byte arrives, and the next time a byte may leave.
    std::optional<Clock::time_point> next_arrival() const;
    std::optional<Clock::time_point> next_departure() const;

private:
    SerialLine(int fd, std::string far_path, unsigned baud);
    void release_held_slave();

    int fd_;
    std::string far_path_;
    Clock::duration byte_time_;  // zero: no pacing
    // Held open until the far end has sent something: while no process has the slave open, reads
    // on the master fail with EIO, and the far end may open it late (Wine opens at CreateFile).
    int held_slave_fd_ = -1;
    std::optional<std::string> link_;
    std::deque<ArrivedByte> rx_;  // with its paced arrival
    Clock::time_point rx_clock_{};
    std::deque<std::uint8_t> tx_;
    Clock::time_point tx_clock_{};  // when the next byte has fully left and may be written
    bool output_blocked_ = false;
};

}  // namespace ktsim
