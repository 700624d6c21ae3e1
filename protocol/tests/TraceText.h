// The process's exchange trace, kept in memory for a test that checks the order of its lines.
// The process trace runs once per process: a test program starts it at most once.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "protocol/ExchangeTrace.h"

class TraceText {
public:
    explicit TraceText(const char* header)
    {
        exchange_trace::process_trace().start(
            [this](const char* text, std::size_t size) {
                std::lock_guard<std::mutex> lock(mutex_);
                text_.append(text, size);
                return true;
            },
            header, std::chrono::milliseconds(5));
    }

    // Ends the trace and gives all it wrote.
    std::string finish()
    {
        exchange_trace::process_trace().finish(0);
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
};
