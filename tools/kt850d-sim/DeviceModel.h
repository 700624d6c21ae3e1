// What the simulated KT850D does with each payload it receives: the protocol alone, with no
// timing, faults or I/O. Commands: 01 request, 02 data pack (index LE16 + 128 bytes),
// 03 GOGOGO (length LE32), 04 reset. Answers: 01 status (short or with version),
// 02 acknowledgement (index LE16), 03 result code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "FrameCodec.h"

namespace ktsim {

struct DeviceConfig {
    bool short_status = false;  // answer a request with 01 00 instead of the version form
    std::uint8_t version_major = 1;
    std::uint16_t version_minor = 0;
    std::uint8_t result_code = 0;  // answered to a GOGOGO whose length matches the packs
};

// Answered to a GOGOGO whose length does not match the packs received ("data error").
constexpr std::uint8_t kLengthMismatchResult = 1;
constexpr std::size_t kPackDataSize = 128;

struct Reaction {
    enum class Kind {
        request,
        pack,
        gogogo,
        reset,
        violation
    };
    Kind kind = Kind::violation;
    std::optional<Bytes> answer;
    unsigned index = 0;                  // pack: its index
    bool repeat = false;                 // pack: it had been stored before
    std::uint32_t length = 0;            // gogogo: the announced length
    bool length_matches = false;         // gogogo
    std::optional<std::string> problem;  // a protocol violation seen while handling it
};

class DeviceModel {
public:
    explicit DeviceModel(DeviceConfig config);

    Reaction handle(const Bytes& payload);

    unsigned packs_stored() const { return static_cast<unsigned>(data_.size() / kPackDataSize); }
    // The image received: the stored packs, cut to the announced length once a GOGOGO came.
    Bytes image() const;

private:
    Reaction on_request(const Bytes& payload);
    Reaction on_pack(const Bytes& payload);
    Reaction on_gogogo(const Bytes& payload);
    Reaction on_reset(const Bytes& payload);
    std::optional<std::string> padding_problem(std::uint32_t length) const;

    DeviceConfig config_;
    Bytes data_;  // packs 0 .. packs_stored()-1, back to back
    std::optional<std::uint32_t> announced_length_;
};

}  // namespace ktsim
