// Opening and closing the COM port, the read loop and the coalesced writes.
#include "serial/TComPort.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstring>
#include <utility>

#include "platform/com_probe.h"
#include "platform/comm_event_char.h"
#include "platform/serial_timeouts.h"
#include "protocol/ExchangeTrace.h"
#include "serial/FrameCodec.h"
#include "serial/PortIo.h"

using boost::asio::serial_port_base;

TComPort::TComPort(ReceiveCallback receive, ErrorCallback error)
    : on_error(std::move(error)), io(std::make_shared<PortIo>(std::move(receive)))
{}

TComPort::~TComPort() { Close(false); }

unsigned TComPort::PortNumber() const { return use_index ? ports[port] : port; }

std::shared_ptr<PortIo> TComPort::current_io() const { return std::atomic_load(&io); }

void TComPort::Open()
{
    if (!selectors_attached)
        return;
    Close(false);
    PortIo& p = *io;
    const unsigned number = PortNumber();
    // Another updater holding the port counts as the port being busy: nothing is opened.
    int error = claim.take(number);
    if (error == 0) {
        boost::system::error_code ec;
        p.serial.open(port_discovery::open_name(number), ec);
        error = ec.value();
    }
    exchange_trace::port_opened(number, error);
    if (error) {
        claim.release();
        return;
    }
    apply_line_settings(p);
    platform::set_reads_complete_on_arrival(p.serial.native_handle());
    if (const auto refusal = platform::set_event_char(p.serial.native_handle(), static_cast<char>(frame::flag)))
        exchange_trace::event_char_refused(refusal->call, refusal->error);
    // Set before the first read: a read that fails at once must find the port open, or its
    // error would end the read loop unreported and leave an open port that nobody reads.
    running = true;
    boost::asio::post(p.context, [this, &p] { start_read(p); });
    std::promise<void> loop_ended;
    p.loop_ended = loop_ended.get_future();
    p.io_thread = std::thread([&p, ended = std::move(loop_ended)]() mutable {
        p.context.run();
        ended.set_value();
    });
}

void TComPort::apply_line_settings(PortIo& p)
{
    // A setting the driver refuses is left as the driver keeps it; the port still counts as open.
    boost::system::error_code ignored;
    p.serial.set_option(serial_port_base::parity(static_cast<serial_port_base::parity::type>(parity)), ignored);
    p.serial.set_option(serial_port_base::character_size(5 + char_size_index), ignored);
    p.serial.set_option(serial_port_base::stop_bits(static_cast<serial_port_base::stop_bits::type>(stop_bits)),
                        ignored);
    p.serial.set_option(serial_port_base::baud_rate(baud_rates.at(baud_index)), ignored);
}

void TComPort::start_read(PortIo& p)
{
    p.serial.async_read_some(boost::asio::buffer(p.rx_buffer),
                             [this, &p](const boost::system::error_code& ec, std::size_t n) {
                                 if (ec) {
                                     // The cancelled read of Close arrives with `running` already clear: silent.
                                     exchange_trace::port_failed("read", ec.value(), running);
                                     if (running && on_error)
                                         on_error();
                                     return;
                                 }
                                 if (p.on_receive)
                                     p.on_receive(p.rx_buffer.data(), static_cast<int>(n));
                                 start_read(p);
                             });
}

void TComPort::Write(const std::vector<unsigned char>& bytes)
{
    const std::shared_ptr<PortIo> p = current_io();
    {
        std::lock_guard<std::mutex> lock(p->out_lock);
        // Checked under the lock that Close empties the queue with, after clearing `running`.
        if (!running)
            return;
        p->out_queue.insert(p->out_queue.end(), bytes.begin(), bytes.end());
    }
    // Weak: a handler that never runs (the loop has ended after a read error) must not keep
    // the PortIo that owns it alive.
    boost::asio::post(p->context, [this, weak = std::weak_ptr<PortIo>(p)] {
        if (const auto live = weak.lock())
            flush(*live);
    });
}

void TComPort::flush(PortIo& p)
{
    std::lock_guard<std::mutex> lock(p.out_lock);
    // A write in progress takes the queue when it completes; after a failed write nothing more
    // goes out until Close.
    if (p.in_flight || p.out_queue.empty())
        return;
    start_write_of_queue(p);
}

// Called with out_lock held.
void TComPort::start_write_of_queue(PortIo& p)
{
    p.in_flight_size = static_cast<std::uint32_t>(p.out_queue.size());
    p.in_flight.reset(new unsigned char[p.in_flight_size]);
    std::memcpy(p.in_flight.get(), p.out_queue.data(), p.in_flight_size);
    p.out_queue.clear();
    watch_write(p);
    boost::asio::async_write(
        p.serial, boost::asio::buffer(p.in_flight.get(), p.in_flight_size),
        [this, &p](const boost::system::error_code& ec, std::size_t) { on_write_done(p, static_cast<bool>(ec)); });
}

// Input-output thread, with out_lock held: the write about to start is timed and watched.
void TComPort::watch_write(PortIo& p)
{
    p.write_started = std::chrono::steady_clock::now();
    const std::uint64_t number = ++p.write_number;
    p.write_watch.expires_after(write_late_after);
    p.write_watch.async_wait([this, &p, number](const boost::system::error_code& ec) {
        if (!ec)
            on_write_watch(p, number);
    });
}

void TComPort::on_write_watch(PortIo& p, std::uint64_t write_number)
{
    std::uint32_t pending;
    {
        std::lock_guard<std::mutex> lock(p.out_lock);
        // A watch whose write has completed meanwhile (its cancel came too late) says nothing.
        if (write_number != p.write_number || !p.in_flight || p.write_late)
            return;
        p.write_late = true;
        pending = p.in_flight_size;
    }
    exchange_trace::write_pending(pending, static_cast<unsigned>(write_late_after.count()));
    if (running && on_write_late)
        on_write_late(true);
}

// Input-output thread: the write in flight has ended; a late one says so. One that Close has
// cancelled is left to Close to say, after the thread has ended.
void TComPort::end_write_watch(PortIo& p)
{
    p.write_watch.cancel();
    if (!p.write_late || !running)
        return;
    p.write_late = false;
    if (on_write_late)
        on_write_late(false);
}

void TComPort::on_write_done(PortIo& p, bool failed)
{
    const bool late = p.write_late;
    end_write_watch(p);
    if (failed) {
        exchange_trace::port_failed("write", 0, running);
        if (running && on_error)
            on_error();
        return;
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - p.write_started);
    std::uint32_t written;
    {
        std::lock_guard<std::mutex> lock(p.out_lock);
        written = p.in_flight_size;
        if (p.out_queue.empty()) {
            p.in_flight.reset();
            p.in_flight_size = 0;
        } else {
            start_write_of_queue(p);
        }
    }
    // After the next write has started: the trace's lock is not taken with the port's held.
    exchange_trace::written(written, took, late);
}

namespace {

// How long Close waits for the cancelled operations to come back before it gives up on them.
constexpr std::chrono::seconds kCancelGrace{1};

// Machinery whose cancelled operations never came back. It is kept for the rest of the process:
// destroying an event loop waits for every operation it still has outstanding, and reusing it
// would deliver their late completions to the next port opened.
std::vector<std::shared_ptr<PortIo>>& abandoned_machinery()
{
    static auto* kept = new std::vector<std::shared_ptr<PortIo>>;
    return *kept;
}

void keep_forever(std::shared_ptr<PortIo> abandoned) { abandoned_machinery().push_back(std::move(abandoned)); }

void close_serial(PortIo& p)
{
    boost::system::error_code ignored;
    p.write_watch.cancel();
    p.serial.cancel(ignored);
    p.serial.close(ignored);
}

}  // namespace

std::size_t TComPort::abandoned_io_count() { return abandoned_machinery().size(); }

// Waits for the loop to run out of work once its operations are cancelled; true when it did.
// Under Wine a write pending on a full pseudo-terminal may never complete after the cancel and
// the close, and an unbounded join would hang the user-interface thread for good.
bool TComPort::join_io_thread(PortIo& p)
{
    if (!p.io_thread.joinable())
        return true;
    const bool ended = p.loop_ended.wait_for(kCancelGrace) == std::future_status::ready;
    if (!ended)
        p.context.stop();
    p.io_thread.join();
    return ended;
}

void TComPort::Close(bool rebuild)
{
    PortIo& p = *io;
    if (!running && !p.io_thread.joinable() && !p.serial.is_open())
        return;
    exchange_trace::port_closed();
    running = false;
    // The serial port object is not safe to use from two threads at once, and its thread may be
    // starting the next read right now: a read started between a cancel and a close from here
    // would stay pending on the closed port. So the port's own thread cancels and closes it, in
    // turn with its handlers; the close below covers a loop that has already ended. A handler
    // left queued in such a loop finds the port open again when it runs and does nothing.
    boost::asio::post(p.context, [this, &p] {
        if (!running)
            close_serial(p);
    });
    const bool ended = join_io_thread(p);
    close_serial(p);
    claim.release();
    // A late write goes with the port (its cancelled completion, if it comes, finds `running`
    // clear and says nothing): the owner must not go on waiting for it on the next port.
    if (std::exchange(p.write_late, false) && on_write_late)
        on_write_late(false);
    if (!ended) {
        keep_forever(replace_io());
        return;
    }
    p.context.stop();
    p.context.restart();
    {
        std::lock_guard<std::mutex> lock(p.out_lock);
        p.out_queue.clear();
        p.in_flight.reset();
        p.in_flight_size = 0;
        p.write_late = false;
    }
    if (rebuild)
        replace_io();
}

// Puts fresh machinery in place and hands back the old one.
std::shared_ptr<PortIo> TComPort::replace_io()
{
    std::shared_ptr<PortIo> old = current_io();
    std::atomic_store(&io, std::make_shared<PortIo>(std::move(old->on_receive)));
    return old;
}

void TComPort::GetComNumber()
{
    take_found_ports(port_discovery::found_ports(platform::registered_com_port_names(), platform::com_port_present));
}

void TComPort::GetComNumber(const port_discovery::Probe& probe)
{
    take_found_ports(port_discovery::found_ports(probe));
}

void TComPort::take_found_ports(std::vector<unsigned> found)
{
    ports_found = !found.empty();
    ports = ports_found ? std::move(found) : port_discovery::fallback_ports();
}
