// The line to the device on Linux: a tty opened by its path (/dev/ttyUSB0, a by-id link, a
// pseudo-terminal) through Boost.Asio's serial_port, at 57600 baud, 8N1, raw, no flow control,
// and held exclusively (TIOCEXCL and an flock, so a second kt850d-flash on the same tty is
// refused instead of interleaving its frames). It frames what the engine sends and hands every
// good payload received, and a failure of the line, to its sink, as the work transport does
// over a COM port on Windows.
//
// Threads and locks:
//   front end thread: open, start_receiving, reset_receiver, destruction
//   line thread (one, from start_receiving to destruction): the reads, the writes, the sink's
//                     calls (enqueue_answer with rx_mutex held, on_port_failure, on_write_late)
//   any thread:       send (writes the frame at once; what the tty does not take goes to the
//                     line thread)
// rx_mutex guards the receiver; it comes before every lock the sink takes, as the transport's
// receive lock does. out_mutex guards the output queue; it is a leaf.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/Crc16.h"
#include "serial/FrameCodec.h"
#include "serial/TransportSink.h"
#include "serial/WorkLink.h"

class TtyLink : public WorkLink {
public:
    enum class OpenError {
        None,
        Missing,    // no such file
        Denied,     // no read and write permission
        Busy,       // held by another program
        NotSerial,  // not a tty, or its line settings refused
    };

    explicit TtyLink(std::string tty_path);
    ~TtyLink() override;
    TtyLink(const TtyLink&) = delete;
    TtyLink& operator=(const TtyLink&) = delete;

    // Opens and sets up the tty; `system_error` gets errno when it fails.
    OpenError open(int* system_error);
    const std::string& path() const { return tty; }

    void attach_sink(TransportSink* answers) override { sink = answers; }
    void send(std::vector<unsigned char>& payload) override;
    void reset_receiver() override;
    bool receiving() const override { return line_thread.joinable(); }
    void start_receiving() override;
    bool port_open() const override { return open_flag; }
    void notify_port_state() override {}
    TComPort* com_port() override { return nullptr; }
    void attach_port_selector(std::weak_ptr<MyWindowObject::MyComboBox>) override {}

private:
    OpenError set_up(int fd, int* system_error);
    void start_read();
    void on_read(const boost::system::error_code& ec, std::size_t size);
    void start_write();
    void on_write_done(const boost::system::error_code& ec);
    void on_write_watch(std::uint64_t write_number);
    void fail(const char* operation, int error);
    void close();
    void restore_and_close();

    const std::string tty;
    boost::asio::io_context loop;
    boost::asio::serial_port serial{loop};
    std::thread line_thread;
    std::atomic<bool> open_flag{false};
    TransportSink* sink = nullptr;
    termios original{};  // the tty's settings as found, put back at the close

    std::array<unsigned char, 512> rx_buffer{};
    std::mutex rx_mutex;
    const Crc16Table crc_table;
    frame::Receiver receiver{crc_table};  // guarded by rx_mutex

    std::mutex out_mutex;
    std::vector<unsigned char> out_queue;  // guarded by out_mutex
    bool writing = false;                  // guarded by out_mutex; a write of the line thread runs
    std::vector<unsigned char> in_flight;  // line thread only
    // The write in flight, watched for lateness (kWriteLateAfter); line thread only.
    boost::asio::steady_timer write_watch{loop};
    std::chrono::steady_clock::time_point write_started;
    std::uint64_t write_number = 0;
    bool write_late = false;
};
