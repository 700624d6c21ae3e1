// The work transport: framing on send, the receive thread, the port's callbacks.
#include "serial/MyWorkTransport.h"

#include "protocol/ExchangeTrace.h"

// Bytes from the port's thread collect in `incoming`; the receive thread wakes, swaps them out and
// feeds them to the frame receiver, which passes good payloads to the engine. Outgoing payloads
// skip that path: they are encoded and written on the caller's thread. Blocks that arrive before
// set_comport first runs stay in `incoming`, and since `rx_ready` is then set, the new thread's
// first wait returns at once.
MyWorkTransport::MyWorkTransport(std::function<void(bool)>&& port_state_reaction)
    : port(std::make_shared<TComPort>([this](void* data, int size) { on_port_receive(data, size); },
                                      [this] { on_port_error(); })),
      on_port_state(std::move(port_state_reaction))
{
    port->on_write_late = [this](bool late) {
        if (engine)
            engine->on_write_late(late);
    };
}

MyWorkTransport::~MyWorkTransport()
{
    // The port's thread calls into this object; end it before the receive state goes away.
    port->Close(false);
    // Destroying a std::thread that is still joinable terminates the process, so a started one is
    // joined here.
    if (rx_started) {
        stop_receive_thread();
        rx_started = false;
    }
}

void MyWorkTransport::on_port_receive(const void* data, int size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    {
        std::lock_guard<platform::HandOffMutex> lock(rx_mutex);
        // Copied, because the port reads the next block into the same buffer once this callback
        // returns.
        incoming.insert(incoming.end(), bytes, bytes + size);
        rx_ready = true;
    }
    rx_signal.notify_one();
}

void MyWorkTransport::send(std::vector<unsigned char>& payload)
{
    // Traced before encode, which appends the CRC to this same vector: the trace sees the bare
    // payload.
    exchange_trace::sent(payload, port->running);
    const std::vector<unsigned char> line = frame::encode(payload, crc_table);
    if (port->running)
        port->Write(line);
}

void MyWorkTransport::set_comport(bool, bool)
{
    if (rx_started) {
        stop_receive_thread();
        {
            std::lock_guard<platform::HandOffMutex> lock(rx_mutex);
            // Still set from the stop; left so, the new thread would return from its first wait.
            stop_rx = false;
            rx_ready = false;
        }
        reset_receiver();
    }
    rx_started = true;
    rx_thread = std::thread([this] { receive_loop(); });
}

void MyWorkTransport::stop_receive_thread()
{
    {
        std::lock_guard<platform::HandOffMutex> lock(rx_mutex);
        stop_rx = true;
    }
    rx_signal.notify_one();
    // Joined with rx_mutex released: the loop must take it again to leave its wait and see
    // `stop_rx`.
    rx_thread.join();
}

void MyWorkTransport::receive_loop()
{
    std::vector<unsigned char> batch;
    const frame::Receiver::PayloadSink deliver = [this](const std::vector<unsigned char>& payload) {
        exchange_trace::received(payload);
        if (engine)
            engine->enqueue_answer(payload);
    };
    std::unique_lock<platform::HandOffMutex> lock(rx_mutex);
    for (;;) {
        // The condition is tested before sleeping, so a notify sent while a batch was being parsed
        // is not lost. A stop wins over waiting bytes, which stay undelivered.
        rx_signal.wait(lock, [this] { return stop_rx || rx_ready; });
        if (stop_rx)
            return;
        // swap keeps both capacities: the batch buffer and `incoming` are reused.
        batch.swap(incoming);
        incoming.clear();
        rx_ready = false;
        receiver.feed(batch.data(), batch.size(), deliver);
        batch.clear();
    }
}

void MyWorkTransport::reset_receiver()
{
    std::lock_guard<platform::HandOffMutex> lock(rx_mutex);
    incoming.clear();
    incoming.shrink_to_fit();
    receiver.reset();
}

void MyWorkTransport::notify_port_state()
{
    if (on_port_state)
        on_port_state(port->running);
}

// Runs on the port's input-output thread, which must never wait for the user-interface thread:
// the sink only posts.
void MyWorkTransport::on_port_error()
{
    if (engine)
        engine->on_port_failure();
}

void MyWorkTransport::attach_port_selector(std::weak_ptr<MyWindowObject::MyComboBox> port_selector)
{
    port->AttachSelectors({}, {}, {}, {}, std::move(port_selector));
}
