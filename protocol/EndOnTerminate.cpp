// The terminate handler shared by the programs that report a device's result.
#include "protocol/EndOnTerminate.h"

#include <atomic>
#include <cstdlib>
#include <exception>

#include "protocol/UpdateOutcome.h"

namespace end_on_terminate {
namespace {

std::atomic<int>& device_result()
{
    static std::atomic<int> result{-1};
    return result;
}

// std::set_terminate takes a plain function, so what it calls is kept here.
std::atomic<LastWords> g_last_words{nullptr};
std::atomic<EndNow> g_end_now{nullptr};

[[noreturn]] void on_terminate()
{
    static std::atomic<bool> ending{false};
    const int exit_code = exit_code_now();
    // A fault while the last words are written comes back here: it ends without them.
    if (!ending.exchange(true))
        if (const LastWords last_words = g_last_words)
            last_words(exit_code, device_result_so_far());
    if (const EndNow end_now = g_end_now)
        end_now(static_cast<unsigned>(exit_code));
    std::_Exit(exit_code);
}

}  // namespace

void install(LastWords last_words, EndNow end_now)
{
    g_last_words = last_words;
    g_end_now = end_now;
    std::set_terminate(on_terminate);
}

void note_device_result(std::uint8_t code) { device_result() = code; }

int device_result_so_far() { return device_result(); }

int exit_code_now()
{
    const int result = device_result_so_far();
    return result >= 0 ? result : update_outcome::kNoResult;
}

}  // namespace end_on_terminate
