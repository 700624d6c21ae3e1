// The display's own thread.
#include "console/DisplayThread.h"

#include "protocol/ExchangeTrace.h"

// Each public call packs its data into a step and queues it under `mutex`; one thread takes the
// steps out in order and applies them to the display with the lock released, so slow output does
// not block callers. `changed` serves both directions: it wakes that thread for work or shutdown,
// and `finish` after each step. `thread` is the last member declared, so the queue and flags exist
// before `run` starts.
DisplayThread::DisplayThread(ConsoleDisplay& shown) : display(shown), thread(&DisplayThread::run, this) {}

DisplayThread::~DisplayThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // `run` returns only on an empty queue, so steps already waiting are still shown before
        // the join completes.
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

void DisplayThread::status1(std::string text)
{
    hand_over(Kind::status1, [text = std::move(text)](ConsoleDisplay& d) { d.status1(text); });
}

// The window's notice of a time-out is a line of its own.
void DisplayThread::status2(std::string text)
{
    const Kind kind = text == exchange_trace::one_line_utf8(L"Нет ответа") ? Kind::writes : Kind::status2;
    hand_over(kind, [text = std::move(text)](ConsoleDisplay& d) { d.status2(text); });
}

// Into a file or a pipe a pack may complete a tenth, which is a line.
void DisplayThread::pack_sent(std::uint32_t pack)
{
    const Kind kind = display.writes_lines() ? Kind::writes : Kind::pack;
    hand_over(kind, [pack](ConsoleDisplay& d) { d.pack_sent(pack); });
}

void DisplayThread::result(std::uint8_t code)
{
    hand_over(Kind::writes, [code](ConsoleDisplay& d) { d.result(code); });
}

void DisplayThread::ended(std::string why)
{
    hand_over(Kind::writes, [why = std::move(why)](ConsoleDisplay& d) { d.ended(why); });
}

void DisplayThread::hand_over(Kind kind, Step step)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        bool replaced = false;
        // Searches from the newest event back to the nearest `writes`. With pack 5, a line, pack 6
        // waiting, pack 7 overwrites pack 6 in its place and leaves pack 5 alone.
        for (auto event = waiting.rbegin(); kind != Kind::writes && event != waiting.rend(); ++event) {
            if (event->first == Kind::writes)
                break;
            if (event->first == kind) {
                event->second = std::move(step);
                replaced = true;
                break;
            }
        }
        if (!replaced)
            waiting.emplace_back(kind, std::move(step));
    }
    changed.notify_all();
}

void DisplayThread::finish()
{
    std::unique_lock<std::mutex> lock(mutex);
    // A step leaves the queue before it runs, so an empty queue alone does not mean everything was
    // shown.
    changed.wait(lock, [this] { return waiting.empty() && !showing; });
}

void DisplayThread::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return !waiting.empty() || stopping; });
        if (waiting.empty())
            return;
        Step step = std::move(waiting.front().second);
        waiting.pop_front();
        showing = true;
        lock.unlock();
        step(display);
        lock.lock();
        showing = false;
        changed.notify_all();
    }
}
