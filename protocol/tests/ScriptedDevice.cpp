// The scripted device's I/O: asynchronous reads on its own thread, writes on another.
#include "protocol/tests/ScriptedDevice.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <sstream>

// Plays the device at the far end of a serial port: it takes frames apart, hands each good payload
// to a script and sends back the answers the script returns. Reads, the script and the delay
// timers run on the thread of the io loop; finished frames pass through a queue to a second thread
// that does the blocking writes. Two mutexes divide the shared state: write_mutex covers the queue
// and the stop flag, log_mutex the received payloads and the failures. If the port does not open,
// neither thread starts and the object stays idle.
ScriptedDevice::ScriptedDevice(const std::string& port_name, Script answers) : port(io), script(std::move(answers))
{
    boost::system::error_code error;
    port.open(port_name, error);
    if (error)
        return;
    // The line state the updater uses. Setting it also takes the line out of the terminal's
    // line-by-line mode under Wine, in which short frames without a line feed never arrive.
    using boost::asio::serial_port_base;
    port.set_option(serial_port_base::baud_rate(57600), error);
    port.set_option(serial_port_base::character_size(8), error);
    port.set_option(serial_port_base::parity(serial_port_base::parity::none), error);
    port.set_option(serial_port_base::stop_bits(serial_port_base::stop_bits::one), error);
    port.set_option(serial_port_base::flow_control(serial_port_base::flow_control::none), error);
    // Has to come before the thread starts: run returns at once when the loop has no work.
    read_more();
    thread = std::thread([this] { io.run(); });
    writer = std::thread([this] { writer_loop(); });
}

ScriptedDevice::~ScriptedDevice()
{
    // No thread means that the port never opened, so there is nothing to stop.
    if (!thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(write_mutex);
        // Set under the mutex, so that the writer cannot miss it between testing its condition and
        // going to sleep.
        stop_writing = true;
    }
    write_signal.notify_one();
    // The cancel ends the read and a write under way alike; the loop then runs out of work.
    boost::asio::post(io, [this] {
        boost::system::error_code ignored;
        // Set on the loop's thread, ahead of the cancels, so that the read handler they wake sees
        // it and neither logs a failure nor starts a retry.
        closing = true;
        for (auto& timer : delayed)
            timer->cancel();
        read_retry.cancel();
        port.cancel(ignored);
    });
    writer.join();
    thread.join();
    boost::system::error_code ignored;
    // Closed only after both joins, when no other thread uses the port any more.
    port.close(ignored);
}

std::vector<ReceivedPayload> ScriptedDevice::received()
{
    std::lock_guard<std::mutex> lock(log_mutex);
    return log;
}

void ScriptedDevice::read_more()
{
    // Each handler starts the next read only after it has used up the buffer, so one read at a
    // time owns it and the frame state needs no lock.
    port.async_read_some(boost::asio::buffer(buffer), [this](const boost::system::error_code& error, std::size_t n) {
        if (error) {
            on_read_failed(error);
            return;
        }
        for (std::size_t i = 0; i < n; ++i)
            take_byte(buffer[i]);
        read_more();
    });
}

void ScriptedDevice::on_read_failed(const boost::system::error_code& error)
{
    if (closing)
        return;
    note_failure("read failed: " + error.message());
    // Not at once: a port that fails every read would keep this thread spinning.
    read_retry.expires_after(std::chrono::milliseconds(10));
    read_retry.async_wait([this](const boost::system::error_code& cancelled) {
        if (!cancelled && !closing)
            read_more();
    });
}

// Collects the bytes of a frame until a flag ends it. The byte after an escape is taken as it is,
// even if it equals the flag, and an escape counts as one only after the first byte of a frame. A
// flag with nothing before it, such as one that opens a frame, yields no payload.
void ScriptedDevice::take_byte(unsigned char c)
{
    if (escape_pending) {
        escape_pending = false;
        body.push_back(c);
        return;
    }
    if (c == frame::escape && in_frame) {
        escape_pending = true;
        return;
    }
    if (c != frame::flag) {
        in_frame = true;
        body.push_back(c);
        return;
    }
    in_frame = false;
    Bytes payload;
    // The shortest frame is one payload byte and two CRC bytes. The CRC comes low byte first: 0x34
    // 0x12 reads as 0x1234.
    if (body.size() >= 3) {
        payload.assign(body.begin(), body.end() - 2);
        const unsigned received_crc = body[body.size() - 2] | (body.back() << 8);
        if (crc.compute(payload.data(), payload.size()) != received_crc)
            payload.clear();
    }
    body.clear();
    if (payload.empty())
        return;
    std::vector<ReceivedPayload> snapshot;
    {
        std::lock_guard<std::mutex> lock(log_mutex);
        log.push_back({payload, DeviceClock::now()});
        // The script gets a copy, so it runs with log_mutex free and may take its time or call
        // received.
        snapshot = log;
    }
    answer(script(payload, snapshot));
}

void ScriptedDevice::answer(const std::vector<DeviceAnswer>& answers)
{
    for (const DeviceAnswer& a : answers) {
        if (a.delay.count() == 0) {
            write_frame(a.payload);
            continue;
        }
        // Each delay counts from now, not from the answer before it: delays of 50 and 20 ms send
        // the second answer first.
        auto timer = std::make_unique<boost::asio::steady_timer>(io, a.delay);
        timer->async_wait([this, payload = a.payload](const boost::system::error_code& error) {
            if (!error)
                write_frame(payload);
        });
        // Destroying a timer cancels its wait, so it is kept here after the loop ends.
        delayed.push_back(std::move(timer));
    }
}

void ScriptedDevice::write_frame(Bytes payload)
{
    {
        std::lock_guard<std::mutex> lock(write_mutex);
        // Only queues the frame, so a slow port holds up the writer and not the reading.
        writes.push_back(frame::encode(payload, crc));
    }
    write_signal.notify_one();
}

void ScriptedDevice::writer_loop()
{
    for (;;) {
        Bytes frame;
        {
            std::unique_lock<std::mutex> lock(write_mutex);
            write_signal.wait(lock, [this] { return stop_writing || !writes.empty(); });
            // Stopping wins over waiting frames: whatever is still queued is dropped.
            if (stop_writing)
                return;
            frame = std::move(writes.front());
            writes.pop_front();
        }
        boost::system::error_code error;
        // Written with the mutex released, so new frames can be queued meanwhile.
        boost::asio::write(port, boost::asio::buffer(frame), error);
        if (error)
            note_failure("write failed: " + error.message());
    }
}

void ScriptedDevice::note_failure(std::string what)
{
    // Both the loop's thread and the writer report failures here.
    std::lock_guard<std::mutex> lock(log_mutex);
    failures.push_back(std::move(what));
}

std::string ScriptedDevice::describe()
{
    std::lock_guard<std::mutex> lock(log_mutex);
    std::ostringstream text;
    text << "the device received " << log.size() << " payloads";
    if (!log.empty()) {
        const Bytes& last = log.back().payload;
        // The first byte exists, as take_byte logs no empty payload.
        text << ", the last (type " << int(last[0]);
        // A pack is 131 bytes: the type, a two-byte index with the low byte first, and 128 bytes
        // of data. Index bytes 0x05 0x01 mean pack 261.
        if (last.size() == 131)
            text << ", pack " << (last[1] | (last[2] << 8));
        text << ") "
             << std::chrono::duration_cast<std::chrono::milliseconds>(DeviceClock::now() - log.back().at).count()
             << " ms ago";
    }
    for (const std::string& failure : failures)
        text << "; " << failure;
    return text.str();
}

std::vector<DeviceAnswer> ScriptedDevice::well_behaved(const Bytes& payload)
{
    switch (payload.at(0)) {
    case 0x01:
        return {{{0x01, 0x02, 0x0A, 0x00}}};
    case 0x02:
        // The answer repeats the index bytes of the pack; at throws when the payload is too short
        // to have them.
        return {{{0x02, payload.at(1), payload.at(2)}}};
    case 0x03:
        return {{{0x03, 0x00}}};
    default:
        return {};
    }
}

std::vector<unsigned> pack_indices(const std::vector<ReceivedPayload>& log)
{
    std::vector<unsigned> indices;
    for (const auto& r : log)
        if (r.payload.size() == 131 && r.payload[0] == 0x02)
            indices.push_back(r.payload[1] | (r.payload[2] << 8));
    return indices;
}

Bytes joined_pack_data(const std::vector<ReceivedPayload>& log)
{
    // The first copy of each pack, in index order; the tests check the repeats on their own.
    Bytes data;
    unsigned expected = 0;
    for (const auto& r : log) {
        if (r.payload.size() != 131 || r.payload[0] != 0x02)
            continue;
        const unsigned index = r.payload[1] | (r.payload[2] << 8);
        // Skips repeats and anything after a gap: packs 0, 1, 1, 2 give the data of 0, 1 and 2,
        // while 0, 2, 1 gives only 0 and 1.
        if (index != expected)
            continue;
        data.insert(data.end(), r.payload.begin() + 3, r.payload.end());
        ++expected;
    }
    return data;
}

std::size_t count_of_type(const std::vector<ReceivedPayload>& log, unsigned char type)
{
    std::size_t n = 0;
    for (const auto& r : log)
        n += !r.payload.empty() && r.payload[0] == type;
    return n;
}
