// What the work transport hands on: good payloads and the notice that the port failed. The update
// engine implements it; the transport's tests record it.
//
// Threads: enqueue_answer runs on the transport's receive thread with its receive lock held (so
// that lock comes before every lock the sink takes); on_port_failure runs on the port's
// input-output thread. Neither may wait for the user-interface thread.
#pragma once

#include <vector>

class TransportSink {
public:
    virtual void enqueue_answer(const std::vector<unsigned char>& payload) = 0;
    virtual void on_port_failure() = 0;

protected:
    ~TransportSink() = default;
};
