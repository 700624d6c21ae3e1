// The input-output machinery of an open COM port: Boost.Asio's event loop and serial port, the
// thread that runs the loop, the output queue with the write in flight, and the read buffer.
// TComPort owns exactly one; see TComPort.h for who runs what.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "serial/TComPort.h"

struct PortIo : std::enable_shared_from_this<PortIo> {
    explicit PortIo(TComPort::ReceiveCallback receive)
        : serial(context), write_watch(context), on_receive(std::move(receive))
    {}

    boost::asio::io_context context;
    boost::asio::serial_port serial;
    std::thread io_thread;
    std::future<void> loop_ended;                // ready once io_thread's run of the loop returns
    std::vector<unsigned char> out_queue;        // guarded by out_lock
    std::unique_ptr<unsigned char[]> in_flight;  // guarded by out_lock; set from a write's
                                                 // start until it succeeds with nothing queued
    std::uint32_t in_flight_size = 0;            // guarded by out_lock
    bool failed = false;                         // guarded by out_lock: a read or write failed
    std::uint32_t in_flight_written = 0;         // guarded by out_lock: what its completions covered
    // The write in flight, watched for lateness. The timer is the input-output thread's (and
    // Close's once that thread has ended); the rest is guarded by out_lock.
    boost::asio::steady_timer write_watch;
    bool watch_armed = false;  // the watch is armed, or asked of the input-output thread
    std::chrono::steady_clock::time_point write_started;
    bool write_late = false;  // the write in flight has been said late; Close reads it once the
                              // thread has ended
    std::mutex out_lock;
    std::array<unsigned char, 512> rx_buffer{};  // target of every read, handed out in place
    TComPort::ReceiveCallback on_receive;
};
