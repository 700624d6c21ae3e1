// Line faults of the simulator, decided per answer from a seeded generator so a run with the same
// seed and the same received frames does the same thing. Each fault kind draws from its own
// stream, so enabling one fault does not change the decisions of another.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCodec.h"

namespace ktsim {

struct FaultConfig {
    std::uint64_t seed = 1;
    double drop = 0;                       // fraction of answers never sent
    double corrupt = 0;                    // fraction of answers with one bit flipped in the body
    double noise = 0;                      // fraction of answers preceded by a burst of noise bytes
    double delay = 0;                      // fraction of answers sent delay_ms late
    double lone_escape = 0;                // fraction of answers preceded by one escape byte (65), as line noise
    unsigned delay_ms = 1500;              // past both answer time-outs of the updater (500 and 1000 ms)
    std::optional<unsigned> silent_after;  // answer pack N, then answer nothing
    std::optional<unsigned> hangup_after;  // answer pack N, close the line at the next frame
    bool drop_result = false;              // never send the answer to GOGOGO
};

// What happens to one answer frame on its way out.
struct AnswerFate {
    bool dropped = false;
    std::optional<std::size_t> corrupted_at;  // offset of the flipped byte in the frame
    Bytes noise;                              // sent just before the frame
    bool lone_escape = false;                 // noise ends in one escape byte
    unsigned delay_ms = 0;
};

// A small, fully specified generator (splitmix64), so runs repeat on any library.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    double unit();                         // in [0, 1)
    std::uint64_t below(std::uint64_t n);  // in [0, n)

private:
    std::uint64_t state_;
};

class FaultPlan {
public:
    explicit FaultPlan(const FaultConfig& config);

    // Decides the fate of the frame and applies corruption to it in place.
    AnswerFate apply(Bytes& frame);

private:
    void corrupt_one_bit(Bytes& frame, AnswerFate& fate);
    Bytes make_noise();

    FaultConfig config_;
    SplitMix64 drop_rng_, corrupt_rng_, noise_rng_, delay_rng_, escape_rng_;
};

}  // namespace ktsim
