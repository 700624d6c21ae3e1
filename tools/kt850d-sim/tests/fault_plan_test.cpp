// Fault decisions: repeatable from the seed, independent per kind, and of the shape promised.
#include <gtest/gtest.h>

#include "FaultPlan.h"

namespace ktsim {
namespace {

// Entry i of both lists belongs to answer i. A dropped answer still has its bytes in sent.
struct Fates {
    std::vector<bool> dropped;
    std::vector<Bytes> sent;  // noise and frame as they would go out
};

// Builds a new plan on every call, so runs with equal configurations start from the same state and
// can be compared. The index in the payload makes neighbouring answers differ.
Fates run(const FaultConfig& config, int answers)
{
    FaultPlan plan(config);
    Fates out;
    for (int i = 0; i < answers; ++i) {
        Bytes frame = encode_frame({0x02, static_cast<std::uint8_t>(i), 0x00});
        const AnswerFate fate = plan.apply(frame);
        // The plan may change the frame in place, so it has to be applied before the bytes are
        // copied into sent.
        out.dropped.push_back(fate.dropped);
        Bytes sent = fate.noise;
        sent.insert(sent.end(), frame.begin(), frame.end());
        out.sent.push_back(sent);
    }
    return out;
}

std::vector<Bytes> delivered(const Bytes& bytes)
{
    FrameDecoder decoder(FrameDecoder::kMinAnswer);
    std::vector<Bytes> out;
    for (std::uint8_t b : bytes)
        if (auto f = decoder.push(b); f && f->kind == DecodedFrame::Kind::payload)
            out.push_back(f->payload);
    return out;
}

TEST(FaultPlan, SameSeedSameDecisionsOtherSeedOthers)
{
    FaultConfig config;
    config.drop = config.corrupt = config.noise = 0.5;
    // With 64 decisions at one half, two unrelated sequences would hardly ever agree by chance, so
    // the comparison with the other seed is meaningful.
    const Fates a = run(config, 64);
    EXPECT_EQ(a.dropped, run(config, 64).dropped);
    EXPECT_EQ(a.sent, run(config, 64).sent);
    config.seed = 2;
    EXPECT_NE(a.dropped, run(config, 64).dropped);
}

TEST(FaultPlan, DropFractionIsRoughlyKept)
{
    FaultConfig config;
    for (double fraction : {0.0, 0.25, 1.0}) {
        config.drop = fraction;
        const Fates f = run(config, 400);
        const auto n = std::count(f.dropped.begin(), f.dropped.end(), true);
        // For 0.25 the tolerance accepts 72 to 128 drops out of 400, over three standard
        // deviations either way. The seed is fixed, so the outcome doesn't vary between runs.
        EXPECT_NEAR(static_cast<double>(n) / 400, fraction, 0.07) << fraction;
    }
}

// If the kinds shared one random sequence, the draws for noise would shift those for drops and the
// two lists would differ.
TEST(FaultPlan, EnablingOneFaultDoesNotMoveTheDecisionsOfAnother)
{
    FaultConfig drop_only;
    drop_only.drop = 0.3;
    FaultConfig drop_and_noise = drop_only;
    drop_and_noise.noise = 0.7;
    EXPECT_EQ(run(drop_only, 100).dropped, run(drop_and_noise, 100).dropped);
}

TEST(FaultPlan, CorruptedAnswerIsNeverDelivered)
{
    FaultConfig config;
    config.corrupt = 1;
    for (const Bytes& sent : run(config, 200).sent)
        EXPECT_TRUE(delivered(sent).empty());
}

TEST(FaultPlan, NoiseIsDiscardedByAReceiverAndTheAnswerArrives)
{
    FaultConfig config;
    config.noise = 1;
    const Fates f = run(config, 200);
    for (int i = 0; i < 200; ++i) {
        EXPECT_GT(f.sent[i].size(), encode_frame({0x02, 0, 0}).size());
        // Comparing the whole list also proves that the noise itself never decodes as an extra
        // payload.
        EXPECT_EQ(delivered(f.sent[i]), (std::vector<Bytes>{{0x02, static_cast<std::uint8_t>(i), 0x00}}));
    }
}

TEST(FaultPlan, LoneEscapeIsOneByteRightBeforeTheOpeningFlag)
{
    FaultConfig config;
    config.lone_escape = 0.2;
    const Fates f = run(config, 400);
    int escaped = 0;
    for (int i = 0; i < 400; ++i) {
        const Bytes frame = encode_frame({0x02, static_cast<std::uint8_t>(i), 0x00});
        Bytes with_escape = {kEscape};
        with_escape.insert(with_escape.end(), frame.begin(), frame.end());
        // Only two forms are allowed: the untouched frame, or the same frame with exactly one
        // escape byte in front.
        EXPECT_TRUE(f.sent[i] == frame || f.sent[i] == with_escape) << i;
        escaped += f.sent[i] == with_escape;
    }
    // Expects about 80 escapes in 400 answers and accepts roughly 52 to 108.
    EXPECT_NEAR(escaped / 400.0, 0.2, 0.07);
}

}  // namespace
}  // namespace ktsim
