// Stands in for the update engine in the transport's tests: this file defines the few
// AlgorithmWork operations the transport uses, and the transport's port-failure notice, so the
// tests link the real transport without the engine's and the window's code. What arrives is
// recorded for the tests to check.
#include "serial/tests/RecordingEngine.h"

#include "serial/MyWorkTransport.h"

RecordingEngine& recording_engine() {
    static RecordingEngine engine;
    return engine;
}

AlgorithmWork::AlgorithmWork(TMainWindow* window, std::function<void(bool)>) : window(window) {}

AlgorithmWork::~AlgorithmWork() = default;

void AlgorithmWork::enqueue_answer(const std::vector<unsigned char>& payload) {
    RecordingEngine& r = recording_engine();
    std::lock_guard<std::mutex> lock(r.m);
    r.payloads.push_back(payload);
    r.changed.notify_all();
}

void MyWorkTransport::on_port_error() {
    RecordingEngine& r = recording_engine();
    std::lock_guard<std::mutex> lock(r.m);
    ++r.port_failures;
    r.changed.notify_all();
}
