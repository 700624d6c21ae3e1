// The simulated device's protocol rules.
#include "DeviceModel.h"

#include <algorithm>

namespace ktsim {
namespace {

// Judges each payload against the protocol and turns it into a Reaction: what it was, what to
// answer and what was wrong with it. handle branches on the first byte, and each branch checks the
// exact size before it reads further. Packs are appended to data_, whose length alone tells which
// index is due next. A GOGOGO compares its length with that count, and image cuts the stored bytes
// to it.
constexpr std::uint8_t kRequest = 0x01;
constexpr std::uint8_t kDataPack = 0x02;
constexpr std::uint8_t kGogogo = 0x03;
constexpr std::uint8_t kReset = 0x04;
constexpr std::size_t kDataPackSize = 3 + kPackDataSize;
constexpr std::size_t kGogogoSize = 5;

Reaction violation(std::string problem)
{
    // Kind stays at its default, violation, and answer stays empty, so the sender gets no reply.
    Reaction r;
    r.problem = std::move(problem);
    return r;
}

std::optional<Reaction> wrong_size(const Bytes& payload, std::size_t expected, const char* what)
{
    // Nothing returned means the size fits; callers return early on a filled result, before any
    // state changes.
    if (payload.size() == expected)
        return std::nullopt;
    return violation(std::string(what) + " of " + std::to_string(payload.size()) + " bytes, " +
                     std::to_string(expected) + " expected");
}

Bytes ack(unsigned index)
{
    // Low byte first: index 300 (0x12C) is sent as 2C 01.
    return {kDataPack, static_cast<std::uint8_t>(index & 0xFF), static_cast<std::uint8_t>(index >> 8)};
}

}  // namespace

DeviceModel::DeviceModel(DeviceConfig config) : config_(config) {}

Reaction DeviceModel::handle(const Bytes& payload)
{
    if (payload.empty())
        return violation("empty payload");
    switch (payload[0]) {
    case kRequest:
        return on_request(payload);
    case kDataPack:
        return on_pack(payload);
    case kGogogo:
        return on_gogogo(payload);
    case kReset:
        return on_reset(payload);
    default:
        return violation("unknown command type " + std::to_string(payload[0]));
    }
}

Reaction DeviceModel::on_request(const Bytes& payload)
{
    if (auto bad = wrong_size(payload, 1, "request"))
        return *bad;
    Reaction r;
    r.kind = Reaction::Kind::request;
    if (config_.short_status)
        r.answer = Bytes{kRequest, 0x00};
    else
        r.answer = Bytes{kRequest, config_.version_major, static_cast<std::uint8_t>(config_.version_minor & 0xFF),
                         static_cast<std::uint8_t>(config_.version_minor >> 8)};
    return r;
}

Reaction DeviceModel::on_pack(const Bytes& payload)
{
    // The exact size also keeps data_ a whole number of packs, which packs_stored and the offsets
    // below rely on.
    if (auto bad = wrong_size(payload, kDataPackSize, "data pack"))
        return *bad;
    const unsigned index = payload[1] | (payload[2] << 8);
    const unsigned expected = packs_stored();
    const auto data = payload.begin() + 3;
    Reaction r;
    r.kind = Reaction::Kind::pack;
    r.index = index;
    if (index > expected) {
        r.problem = "pack " + std::to_string(index) + " while pack " + std::to_string(expected) + " was expected";
        return r;  // a device takes no pack out of order, so it is not acknowledged
    }
    if (index == expected) {
        data_.insert(data_.end(), data, payload.end());
    } else {
        // A repeat is compared but never overwrites the stored pack, and it is acknowledged even
        // when it differs. With five packs stored, index 2 is compared with bytes 256 to 383.
        r.repeat = true;
        const auto stored = data_.begin() + static_cast<std::ptrdiff_t>(index * kPackDataSize);
        if (!std::equal(data, payload.end(), stored))
            r.problem = "repeated pack " + std::to_string(index) + " differs from the stored one";
    }
    r.answer = ack(index);
    return r;
}

Reaction DeviceModel::on_gogogo(const Bytes& payload)
{
    if (auto bad = wrong_size(payload, kGogogoSize, "GOGOGO command"))
        return *bad;
    const std::uint32_t length =
        payload[1] | (payload[2] << 8) | (payload[3] << 16) | (static_cast<std::uint32_t>(payload[4]) << 24);
    Reaction r;
    r.kind = Reaction::Kind::gogogo;
    r.length = length;
    // Rounds up, so 129 bytes need (129 + 127) / 128 = 2 packs. The sum is 64-bit because a length
    // near the 32-bit limit would wrap round to 0 packs.
    const std::uint64_t packs_needed = (static_cast<std::uint64_t>(length) + 127) / kPackDataSize;
    // Length 0 needs 0 packs and would match an empty store, hence the separate test.
    r.length_matches = length > 0 && packs_needed == packs_stored();
    if (!r.length_matches)
        r.problem = "GOGOGO length " + std::to_string(length) + " needs " + std::to_string(packs_needed) + " packs, " +
                    std::to_string(packs_stored()) + " received";
    else
        r.problem = padding_problem(length);
    // Kept even when the length does not match, so image cannot assume it lies within data_.
    announced_length_ = length;
    r.answer = Bytes{kGogogo, r.length_matches ? config_.result_code : kLengthMismatchResult};
    return r;
}

Reaction DeviceModel::on_reset(const Bytes& payload)
{
    // Nothing is cleared here: the stored packs and the announced length outlive a reset, so image
    // still returns them.
    if (auto bad = wrong_size(payload, 1, "reset command"))
        return *bad;
    Reaction r;
    r.kind = Reaction::Kind::reset;
    return r;
}

// The last pack is filled up with zero bytes; anything else there means the sender cut the
// image wrongly.
std::optional<std::string> DeviceModel::padding_problem(std::uint32_t length) const
{
    // Valid because the caller has already matched the length to the packs. For length 200 and two
    // packs, bytes 200 to 255 must be zero.
    const auto padding = data_.begin() + static_cast<std::ptrdiff_t>(length);
    if (std::all_of(padding, data_.end(), [](std::uint8_t b) { return b == 0; }))
        return std::nullopt;
    return "the last pack is not filled up with zero bytes after byte " + std::to_string(length);
}

Bytes DeviceModel::image() const
{
    std::size_t size = data_.size();
    if (announced_length_)
        size = std::min<std::size_t>(size, *announced_length_);
    return Bytes(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace ktsim
