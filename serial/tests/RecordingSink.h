// What the transport's tests put where the update engine would be: it records the payloads and
// the port-failure notices it is handed, for the tests to wait on and check.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "serial/TransportSink.h"

struct RecordingSink : TransportSink {
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::vector<unsigned char>> payloads;  // enqueue_answer, in order
    int port_failures = 0;                             // port-failure notices
    std::vector<bool> write_late;                      // on_write_late, in order

    void enqueue_answer(const std::vector<unsigned char>& payload) override
    {
        std::lock_guard<std::mutex> lock(m);
        payloads.push_back(payload);
        changed.notify_all();
    }
    void on_port_failure() override
    {
        std::lock_guard<std::mutex> lock(m);
        ++port_failures;
        changed.notify_all();
    }
    void on_write_late(bool late) override
    {
        std::lock_guard<std::mutex> lock(m);
        write_late.push_back(late);
        changed.notify_all();
    }
    template <class Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(m);
        return changed.wait_for(lock, timeout, pred);
    }
};
