// Opening and closing the COM port, the read loop and the coalesced writes.
#include "serial/TComPort.h"

#include <boost/asio/post.hpp>
#include <boost/asio/windows/overlapped_ptr.hpp>

#include <chrono>
#include <cstring>
#include <utility>

#include "platform/com_probe.h"
#include "platform/comm_event_char.h"
#include "platform/overlapped_write.h"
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
                                     report_failure(p);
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
    std::lock_guard<std::mutex> lock(p->out_lock);
    // Checked under the lock that Close empties the queue with, after clearing `running`.
    if (!running)
        return;
    p->out_queue.insert(p->out_queue.end(), bytes.begin(), bytes.end());
    // A write in progress takes the queue when it completes; after a failure nothing more goes
    // out until Close. (A read that failed has ended the port's loop, which would never take
    // the completion of a write started now.)
    if (!p->in_flight && !p->failed)
        start_write_of_queue(*p);
}

// Input-output thread: a read or write failed. Said once, and only while the port is open (the
// cancelled operations of Close fail too); set before the loop can end for want of a read.
void TComPort::report_failure(PortIo& p)
{
    bool first;
    {
        std::lock_guard<std::mutex> lock(p.out_lock);
        first = !p.failed;
        p.failed = true;
    }
    if (first && running && on_error)
        on_error();
}

// Called with out_lock held, on the thread that queued the bytes or on the input-output thread
// when the write before has completed. The write starts here, not on the port's own thread: a
// hand-over to that thread would cost a wake of it (a wineserver request or two under Wine)
// before every pack. The handle itself may be written from any thread while a read is pending
// on it (the requests of an overlapped handle are independent); the port object is only read
// for its handle here, and its close waits for out_lock (close_serial).
void TComPort::start_write_of_queue(PortIo& p)
{
    p.in_flight_size = static_cast<std::uint32_t>(p.out_queue.size());
    p.in_flight.reset(new unsigned char[p.in_flight_size]);
    std::memcpy(p.in_flight.get(), p.out_queue.data(), p.in_flight_size);
    p.out_queue.clear();
    p.in_flight_written = 0;
    p.write_started = std::chrono::steady_clock::now();
    start_write_of_rest(p);
    // After the write has started. The port's thread arms the watch (its timer is that thread's).
    if (!p.watch_armed) {
        p.watch_armed = true;
        boost::asio::post(p.context, [this, weak = std::weak_ptr<PortIo>(p.shared_from_this())] {
            if (const auto live = weak.lock())
                on_write_watch(*live);
        });
    }
}

// Called with out_lock held: writes what the write in flight has not written yet. Its completion
// comes to the input-output thread through the port's event loop.
void TComPort::start_write_of_rest(PortIo& p)
{
    boost::asio::windows::overlapped_ptr write(p.context,
                                               [this, &p](const boost::system::error_code& ec, std::size_t written) {
                                                   on_write_done(p, static_cast<bool>(ec), written);
                                               });
    const std::uint32_t error =
        platform::start_overlapped_write(p.serial.native_handle(), p.in_flight.get() + p.in_flight_written,
                                         p.in_flight_size - p.in_flight_written, write.get());
    if (error == 0)
        write.release();
    else
        write.complete(boost::system::error_code(static_cast<int>(error), boost::system::system_category()), 0);
}

// Input-output thread, with out_lock held. The watch is not moved for every write (that is a
// request to the system twice a pack): it stays armed while writes follow each other, and when
// it fires it looks at the write in flight then, waiting again for what that write has left of
// write_late_after.
void TComPort::arm_write_watch(PortIo& p, std::chrono::steady_clock::duration after)
{
    p.write_watch.expires_after(after);
    p.write_watch.async_wait([this, &p](const boost::system::error_code& ec) {
        // Cancelled only by the port's close, which disarms it.
        if (!ec)
            on_write_watch(p);
    });
}

void TComPort::on_write_watch(PortIo& p)
{
    std::uint32_t pending;
    {
        std::lock_guard<std::mutex> lock(p.out_lock);
        // No write in flight, or one already said late: the next write arms the watch again.
        if (!p.in_flight || p.write_late) {
            p.watch_armed = false;
            return;
        }
        const auto pending_for = std::chrono::steady_clock::now() - p.write_started;
        if (pending_for < write_late_after) {
            arm_write_watch(p, write_late_after - pending_for);
            return;
        }
        p.watch_armed = false;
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
    if (!p.write_late || !running)
        return;
    p.write_late = false;
    if (on_write_late)
        on_write_late(false);
}

// Input-output thread: true when the write in flight has a part left, which is then written (a
// completion need not cover all that its write was given).
bool TComPort::write_the_part_left(PortIo& p, std::size_t written_now)
{
    std::lock_guard<std::mutex> lock(p.out_lock);
    p.in_flight_written += static_cast<std::uint32_t>(written_now);
    if (p.in_flight_written >= p.in_flight_size)
        return false;
    start_write_of_rest(p);
    return true;
}

void TComPort::on_write_done(PortIo& p, bool failed, std::size_t written_now)
{
    if (!failed && write_the_part_left(p, written_now))
        return;
    const bool late = p.write_late;
    end_write_watch(p);
    if (failed) {
        exchange_trace::port_failed("write", 0, running);
        report_failure(p);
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
    // Another thread may be starting a write on the handle (TComPort::Write): not while it goes.
    std::lock_guard<std::mutex> lock(p.out_lock);
    p.watch_armed = false;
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
    // Only now: what the port's thread handed on until it ended stands before this line.
    exchange_trace::port_closed();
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
        p.failed = false;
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
