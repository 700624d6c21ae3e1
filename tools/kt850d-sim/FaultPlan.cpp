// Seeded fault decisions for answer frames.
#include "FaultPlan.h"

#include <vector>

namespace ktsim {

std::uint64_t SplitMix64::next()
{
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double SplitMix64::unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

std::uint64_t SplitMix64::below(std::uint64_t n) { return next() % n; }

FaultPlan::FaultPlan(const FaultConfig& config)
    : config_(config), drop_rng_(config.seed ^ 0x64726F70ull), corrupt_rng_(config.seed ^ 0x636F7272ull),
      noise_rng_(config.seed ^ 0x6E6F6973ull), delay_rng_(config.seed ^ 0x64656C61ull),
      escape_rng_(config.seed ^ 0x65736361ull)
{}

AnswerFate FaultPlan::apply(Bytes& frame)
{
    AnswerFate fate;
    // Every stream draws once per answer whether or not its fault is on, so a stream's
    // decisions depend only on the seed and the number of answers.
    fate.dropped = drop_rng_.unit() < config_.drop;
    if (corrupt_rng_.unit() < config_.corrupt)
        corrupt_one_bit(frame, fate);
    if (noise_rng_.unit() < config_.noise)
        fate.noise = make_noise();
    if (delay_rng_.unit() < config_.delay)
        fate.delay_ms = config_.delay_ms;
    // Right before the answer's opening flag: a receiver that took it for an escape would take
    // the flag for data and lose the answer.
    if (escape_rng_.unit() < config_.lone_escape) {
        fate.noise.push_back(kEscape);
        fate.lone_escape = true;
    }
    return fate;
}

// Flips one bit of a plain body byte (never a flag, an escape or an escaped byte), choosing the
// next bit when the flip would make a flag or an escape: the frame keeps its shape and only its
// CRC check can catch the fault. The type byte is always plain, so there is a candidate.
void FaultPlan::corrupt_one_bit(Bytes& frame, AnswerFate& fate)
{
    std::vector<std::size_t> plain;
    for (std::size_t i = 1; i + 1 < frame.size(); ++i)
        if (frame[i] != kFlag && frame[i] != kEscape)
            plain.push_back(i);
    const std::size_t at = plain[corrupt_rng_.below(plain.size())];
    unsigned bit = static_cast<unsigned>(corrupt_rng_.below(8));
    std::uint8_t flipped = frame[at] ^ (1u << bit);
    while (flipped == kFlag || flipped == kEscape) {
        bit = (bit + 1) % 8;
        flipped = frame[at] ^ (1u << bit);
    }
    frame[at] = flipped;
    fate.corrupted_at = at;
}

// Noise holds no flag and no escape byte: a receiver must discard it at the answer's opening
// flag and still get the answer whole.
Bytes FaultPlan::make_noise()
{
    Bytes noise(1 + noise_rng_.below(16));
    for (auto& b : noise) {
        do
            b = static_cast<std::uint8_t>(noise_rng_.below(256));
        while (b == kFlag || b == kEscape);
    }
    return noise;
}

}  // namespace ktsim
