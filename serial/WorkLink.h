// What the update engine needs of the line to its device: sending framed payloads, the receiver
// and the port's state. MyWorkTransport implements it over the COM port; the engine's native
// tests put a recording link in its place.
//
// Threads: send may be called from any thread; the others on the user-interface thread.
#pragma once

#include <memory>
#include <vector>

class TComPort;
class TransportSink;
namespace MyWindowObject {
class MyComboBox;
}

class WorkLink {
public:
    virtual ~WorkLink() = default;

    // Where good payloads and the port-failure notice go; set once, before receiving starts.
    virtual void attach_sink(TransportSink* sink) = 0;
    // Frames the payload (its two CRC bytes are appended to it) and sends it while the port is
    // open; drops it otherwise.
    virtual void send(std::vector<unsigned char>& payload) = 0;
    // Discards everything received and not yet delivered.
    virtual void reset_receiver() = 0;
    // The receive thread runs.
    virtual bool receiving() const = 0;
    // (Re)starts the receive thread with an empty receive state.
    virtual void start_receiving() = 0;
    virtual bool port_open() const = 0;
    // Reports the port's open flag to the window's port-state reaction, when there is one.
    virtual void notify_port_state() = 0;
    // The COM port itself, for the window's port choice; null where there is none.
    virtual TComPort* com_port() = 0;
    virtual void attach_port_selector(std::weak_ptr<MyWindowObject::MyComboBox> port_selector) = 0;
};
