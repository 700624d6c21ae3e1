// The updater's one COM port: which port is chosen, the line settings, and the open port with
// its input-output thread (PortIo). It hands every block of received bytes to the receive
// callback and writes queued bytes one coalesced batch at a time. It knows nothing of frames.
//
// Error handling: nothing here throws for input-output failures and nothing is shown. Whether an
// open succeeded is read from `running`; a read or write failure while open calls `on_error`
// once on the input-output thread; the owner then closes the port (with rebuild). A write that is
// still pending write_late_after after it began calls `on_write_late` (true), and again (false)
// when it completes: writes have no time-out (a driver takes the bytes when it can, and one whose
// flow control is held or whose adapter stopped may never), so this is how a stuck write is
// seen instead of waited on in silence. While open it
// holds the port's claim (platform/port_claim.h): a port another updater has open stays closed,
// exactly as a port another program holds.
//
// Threads and locks:
//   user-interface thread: Open, Close, GetComNumber, PortNumber, the selector operations,
//                          destruction
//   input-output thread (PortIo::io_thread, one while open): the read loop, write
//                          completions, the write watch, every call of on_receive and
//                          on_error, and the cancel and close of the serial port that Close
//                          asks for
//   any thread:            Write, which starts the write itself when none is in flight (a
//                          write queued behind one is started by its completion), reads of
//                          `running`
// PortIo::out_lock is the port's only lock; it is held only while copying bytes, starting a
// write and closing the port, never while another lock is taken or a callback runs.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/port_claim.h"
#include "serial/PortDiscovery.h"
#include "serial/TransportSink.h"

namespace MyWindowObject {
class MyComboBox;
}
struct PortIo;

class TComPort {
public:
    using ReceiveCallback = std::function<void(void* data, int size)>;
    using ErrorCallback = std::function<void()>;
    using WriteLateCallback = std::function<void(bool late)>;
    static constexpr std::chrono::milliseconds write_late_after = kWriteLateAfter;

    // Bits per second by `baud_index`.
    static constexpr std::array<unsigned, 13> baud_rates = {110,   300,   600,   1200,  2400,  4800,  9600,
                                                            14400, 19200, 38400, 56000, 57600, 115200};

    TComPort(ReceiveCallback on_receive, ErrorCallback on_error);
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // Closes, then opens the chosen port with the line settings and starts reading. Does nothing
    // before AttachSelectors. Success is read from `running`.
    void Open();
    // Closes the port, ends the input-output thread and drops queued output; with `rebuild`
    // (and only when there was something to close) the PortIo is replaced by a fresh one.
    void Close(bool rebuild);
    // Queues the bytes and has the input-output thread write them. Bytes given while the port is
    // not open are dropped, so nothing queued for one port ever reaches the next one opened.
    void Write(const std::vector<unsigned char>& bytes);
    unsigned PortNumber() const;
    // How many closes gave up on operations that never came back (their machinery, with its
    // handles, is kept for the rest of the process).
    static std::size_t abandoned_io_count();

    // Fills `ports` with the present ports 1-256, ascending; {1, 2} when there is none, which
    // `ports_found` tells. The ports the drivers register are taken as they stand; only the
    // other numbers are opened.
    void GetComNumber();
    void GetComNumber(const port_discovery::Probe& probe);
    void take_found_ports(std::vector<unsigned> found);

    // Bind and refresh the settings group's selector controls; defined with the main window.
    void AttachSelectors(std::weak_ptr<MyWindowObject::MyComboBox> baud,
                         std::weak_ptr<MyWindowObject::MyComboBox> stop_bits,
                         std::weak_ptr<MyWindowObject::MyComboBox> char_size,
                         std::weak_ptr<MyWindowObject::MyComboBox> parity,
                         std::weak_ptr<MyWindowObject::MyComboBox> port);
    void RefreshSelectors();

    std::uint32_t port = 0;  // a COM number, or an index into `ports` when use_index is set
    bool use_index = false;
    std::vector<unsigned> ports;
    bool ports_found = false;  // `ports` are present ports, not the fallback
    std::int32_t baud_index = 12;
    std::uint32_t stop_bits = 0;        // 0 one, 1 one and a half, 2 two
    std::uint32_t char_size_index = 3;  // data bits minus 5
    std::uint32_t parity = 0;           // 0 none, 1 odd, 2 even
    std::weak_ptr<MyWindowObject::MyComboBox> baud_selector;
    std::weak_ptr<MyWindowObject::MyComboBox> stop_bits_selector;
    std::weak_ptr<MyWindowObject::MyComboBox> char_size_selector;
    std::weak_ptr<MyWindowObject::MyComboBox> parity_selector;
    std::weak_ptr<MyWindowObject::MyComboBox> port_selector;
    bool selectors_attached = false;
    ErrorCallback on_error;
    // Input-output thread: true when the write in flight has been pending write_late_after, false
    // when that write completes or fails; user-interface thread: false when Close ends a port
    // whose write was late. Set before Open.
    WriteLateCallback on_write_late;
    // The open flag: set by a successful Open before the first read is started, cleared as the
    // first change Close makes. It stays set after a read or write failure until Close.
    std::atomic<bool> running{false};
    // Replaced as a whole by Close(true). Shared, and taken atomically by Write, so a Write on
    // another thread never runs on a PortIo that the user-interface thread has just destroyed.
    std::shared_ptr<PortIo> io;

private:
    // Held exactly while the port is open, so a second updater finds the port busy.
    platform::PortClaim claim;

    void apply_line_settings(PortIo& p);
    void start_read(PortIo& p);
    void start_write_of_queue(PortIo& p);
    void start_write_of_rest(PortIo& p);
    bool write_the_part_left(PortIo& p, std::size_t written_now);
    void on_write_done(PortIo& p, bool failed, std::size_t written_now);
    void report_failure(PortIo& p);
    void arm_write_watch(PortIo& p, std::chrono::steady_clock::duration after);
    void on_write_watch(PortIo& p);
    void end_write_watch(PortIo& p);
    std::shared_ptr<PortIo> current_io() const;
    std::shared_ptr<PortIo> replace_io();
    bool join_io_thread(PortIo& p);
};
