// What the stand-in engine of the transport's tests has received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "protocol/AlgorithmWork.h"

struct RecordingEngine {
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::vector<unsigned char>> payloads;  // enqueue_answer, in order
    int port_failures = 0;                             // port-failure notices

    void clear() {
        std::lock_guard<std::mutex> lock(m);
        payloads.clear();
        port_failures = 0;
    }
    template <class Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(m);
        return changed.wait_for(lock, timeout, pred);
    }
};

RecordingEngine& recording_engine();
