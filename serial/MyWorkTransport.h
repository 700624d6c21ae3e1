// The work transport joins the update engine to the serial port: it frames every outgoing
// payload (CRC-16 and escaping), cuts the raw blocks the port receives into frames on a receive
// thread of its own, and hands every good payload to the engine (its TransportSink). A failure
// of the port is handed on the same way.
//
// Threads and locks:
//   user-interface thread: construction, set_comport, reset_receiver, notify_port_state,
//                          attach_port_selector, destruction; `rx_started` is only touched here
//   engine worker / user-interface thread: send (no transport lock; the port's Write takes the
//                          port's output lock)
//   port input-output thread: the receive callback (appends under rx_mutex) and the error
//                          callback (posts, takes no lock)
//   receive thread (rx_thread): takes a batch and parses it, all under rx_mutex
// rx_mutex guards incoming, rx_ready, stop_rx and `receiver`. The receive thread holds it while
// it hands payloads to the sink's enqueue_answer, so rx_mutex comes before every engine lock
// (README, "Threads and locks").
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/hand_off.h"
#include "serial/Crc16.h"
#include "serial/FrameCodec.h"
#include "serial/TComPort.h"
#include "serial/TransportSink.h"
#include "serial/WorkLink.h"

class MyWorkTransport : public WorkLink {
public:
    explicit MyWorkTransport(std::function<void(bool)>&& on_port_state);
    ~MyWorkTransport() override;
    MyWorkTransport(const MyWorkTransport&) = delete;
    MyWorkTransport& operator=(const MyWorkTransport&) = delete;

    void attach_sink(TransportSink* sink) override { engine = sink; }
    // (Re)starts the receive thread with an empty receive state. The two flags are reserved;
    // the settings group passes true, true.
    void set_comport(bool, bool);
    // Frames the payload (appending its two CRC bytes to `payload`) and queues the frame on the
    // port when the port is open; drops it otherwise.
    void send(std::vector<unsigned char>& payload) override;
    // Discards everything received and not yet delivered, a partly collected frame included.
    void reset_receiver() override;
    bool receiving() const override { return rx_started; }
    void start_receiving() override { set_comport(true, true); }
    bool port_open() const override { return port && port->running; }
    // Calls on_port_state with the port's open flag, when there is one.
    void notify_port_state() override;
    TComPort* com_port() override { return port.get(); }
    void attach_port_selector(std::weak_ptr<MyWindowObject::MyComboBox> port_selector) override;

    TransportSink* engine = nullptr;
    std::shared_ptr<TComPort> port;
    std::function<void(bool)> on_port_state;
    bool rx_started = false;

private:
    void on_port_receive(const void* data, int size);
    void on_port_error();
    void receive_loop();
    void stop_receive_thread();

    std::thread rx_thread;
    // The system's lock and condition on Windows: a wake per received block, cheap (hand_off.h).
    platform::HandOffMutex rx_mutex;
    platform::HandOffCondition rx_signal;
    bool stop_rx = false;                 // guarded by rx_mutex
    bool rx_ready = false;                // guarded by rx_mutex
    std::vector<unsigned char> incoming;  // guarded by rx_mutex
    const Crc16Table crc_table;
    frame::Receiver receiver{crc_table};  // guarded by rx_mutex
};
