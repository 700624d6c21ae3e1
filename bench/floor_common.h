// What both floor clients (under Wine and natively) do alike: read the image, turn it into the
// update's commands, and sum up their round trips.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "protocol/DevicePackets.h"

namespace floor_common {

// Says why on stderr, with the program's name, and ends it with exit code 2.
[[noreturn]] inline void fail(const char* program, const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    std::exit(2);
}

inline std::vector<unsigned char> read_image(const char* program, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(program, "cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether `answer` is the one `command` waits for; a final result other than 0 ends the program.
inline bool answers(const char* program, const Payload& command, const Payload& answer)
{
    const Answer a = parse_answer(answer);
    if (command[0] == kDataPack)
        return a.kind == Answer::Kind::PackAck && a.index == (command[1] | command[2] << 8);
    if (a.kind == Answer::Kind::FinalResult && a.code != 0)
        fail(program, "the device reported result " + std::to_string(a.code));
    return a.kind == Answer::Kind::FinalResult;
}

// The image's packs (or its first `packs`), GOGOGO with their length, and the reset.
inline std::vector<Payload> update_commands(const std::vector<unsigned char>& image, std::optional<unsigned> packs)
{
    const auto whole = static_cast<unsigned>((image.size() + kPackDataSize - 1) / kPackDataSize);
    const unsigned count = std::min(whole, packs.value_or(whole));
    const auto length =
        static_cast<std::uint32_t>(std::min<std::size_t>(image.size(), std::size_t{count} * kPackDataSize));
    std::vector<Payload> commands;
    commands.reserve(count + 2);
    for (unsigned i = 0; i < count; ++i)
        commands.push_back(make_data_pack(i, image.data(), length));
    commands.push_back(make_gogogo(length));
    commands.push_back(make_reset());
    return commands;
}

inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace floor_common
