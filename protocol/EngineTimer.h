// A one-shot time-out as the engine uses it: started with a callback and a period, stopped by its
// callback or by the engine. In the program it is a window timer of the main window
// (MyWindowTimer); in tests a manual clock fires it at an exact moment.
//
// start and stop may be called from any thread; the callback runs on the user-interface thread.
// A start on a started timer restarts the period and replaces the callback; the last start or
// stop wins, whichever thread made it.
#pragma once

#include <functional>

class EngineTimer {
public:
    using Callback = std::function<void()>;

    virtual ~EngineTimer() = default;
    virtual void start(Callback callback, unsigned period_ms) = 0;
    virtual void stop() = 0;
};
