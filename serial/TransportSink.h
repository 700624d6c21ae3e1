// What the work transport hands on: good payloads, the notice that the port failed and the notice
// that a write to the port is late (pending for TComPort::write_late_after) or has completed
// after all. The update engine implements it; the transport's tests record it.
//
// Threads: enqueue_answer runs on the transport's receive thread with its receive lock held (so
// that lock comes before every lock the sink takes); on_port_failure and on_write_late run on the
// port's input-output thread. None may wait for the user-interface thread.
#pragma once

#include <chrono>
#include <vector>

// A 135-byte pack takes 23 ms at 57600 baud; a write to the port still pending after this is
// stuck in a driver or a line that does not take bytes, not slow.
inline constexpr std::chrono::milliseconds kWriteLateAfter{500};

class TransportSink {
public:
    virtual void enqueue_answer(const std::vector<unsigned char>& payload) = 0;
    virtual void on_port_failure() = 0;
    virtual void on_write_late(bool late) = 0;

protected:
    ~TransportSink() = default;
};
