// A stand-in for the KT850D on the far end of a COM port pair: it decodes the frames the
// updater sends, logs every payload with its arrival time and answers as its script says.
// Runs its own I/O thread; the test thread reads the log.
//
// Reading never waits for writing: answers are written by a writer thread of the device's own,
// so an answer that cannot be written (a full line) cannot stop the reading. A stand-in that
// stops reading looks exactly like an updater that stops sending. A failed read is recorded for
// describe() and reading starts again shortly after, unless the device is being closed.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/Crc16.h"
#include "serial/FrameCodec.h"

using DeviceClock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

struct DeviceAnswer {
    Bytes payload;
    std::chrono::milliseconds delay{0};
};

struct ReceivedPayload {
    Bytes payload;
    DeviceClock::time_point at;
};

class ScriptedDevice {
public:
    // Called on the device's thread for each received payload, with the log up to and
    // including it; returns what to answer.
    using Script =
        std::function<std::vector<DeviceAnswer>(const Bytes& payload, const std::vector<ReceivedPayload>& log)>;

    ScriptedDevice(const std::string& port_name, Script script);
    ~ScriptedDevice();

    bool is_open() const { return port.is_open(); }
    std::vector<ReceivedPayload> received();
    // For a failure message: what the device received last and when, and whether its reads or
    // writes failed.
    std::string describe();

    // The usual device: status with version 2.10, every pack acknowledged, GOGOGO answered 0.
    static std::vector<DeviceAnswer> well_behaved(const Bytes& payload);

private:
    void read_more();
    void on_read_failed(const boost::system::error_code& error);
    void answer(const std::vector<DeviceAnswer>& answers);
    void write_frame(Bytes payload);
    void writer_loop();
    void note_failure(std::string what);
    void take_byte(unsigned char c);

    boost::asio::io_context io;
    boost::asio::serial_port port;
    Script script;
    Crc16Table crc;
    // The device's own receiver: unlike the updater's it takes 1-byte payloads (request, reset).
    Bytes body;
    bool in_frame = false;
    bool escape_pending = false;
    std::array<unsigned char, 512> buffer{};
    std::mutex log_mutex;  // guards `log` and `failures`; the device thread appends, the test thread copies
    std::vector<ReceivedPayload> log;
    std::vector<std::string> failures;
    std::vector<std::unique_ptr<boost::asio::steady_timer>> delayed;
    boost::asio::steady_timer read_retry{io};
    bool closing = false;    // device thread only
    std::mutex write_mutex;  // guards `writes` and `stop_writing`
    std::condition_variable write_signal;
    std::deque<Bytes> writes;  // frames for the writer, oldest first
    bool stop_writing = false;
    std::thread thread;
    std::thread writer;
};

// Helpers over a device log.
std::vector<unsigned> pack_indices(const std::vector<ReceivedPayload>& log);
Bytes joined_pack_data(const std::vector<ReceivedPayload>& log);
std::size_t count_of_type(const std::vector<ReceivedPayload>& log, unsigned char type);
