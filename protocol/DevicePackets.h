// The payloads exchanged with the device: the commands the updater builds, the answers it reads,
// and the texts shown for the device's result codes. Pure data handling: no state, no I/O, no
// framing (the work transport adds and removes the frame).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Payload = std::vector<unsigned char>;

// Command types, the first byte of every payload sent; answers reuse 0x01-0x03.
constexpr unsigned char kRequest = 0x01;
constexpr unsigned char kDataPack = 0x02;
constexpr unsigned char kGogogo = 0x03;
constexpr unsigned char kReset = 0x04;

constexpr std::size_t kPackDataSize = 128;
constexpr std::size_t kDataPackSize = 3 + kPackDataSize;

Payload make_request();
// Pack `index` of `image` (whose first `length` bytes are the firmware): 0x02, the index low
// byte first, 128 data bytes, the last pack padded with zero bytes. The caller keeps `index`
// below the pack count of `length`.
Payload make_data_pack(std::uint32_t index, const unsigned char* image, std::uint32_t length);
Payload make_gogogo(std::uint32_t length);
Payload make_reset();

struct Answer {
    enum class Kind {
        Ignored,
        Status,
        Version,
        PackAck,
        FinalResult
    };
    Kind kind = Kind::Ignored;
    std::uint8_t major = 0;   // Version
    std::uint16_t minor = 0;  // Version
    std::uint16_t index = 0;  // PackAck
    std::uint8_t code = 0;    // FinalResult
};

// Reads a received payload of any length; what it does not recognise is Ignored.
Answer parse_answer(const unsigned char* bytes, std::size_t n);
inline Answer parse_answer(const Payload& payload) { return parse_answer(payload.data(), payload.size()); }

// "Версия : <major>.<minor>"
std::wstring version_text(std::uint8_t major, std::uint16_t minor);

// Entry `code` of the result table for 0-12, the shared error text for 13-255.
// The lower status line while a write to the port is late (the bytes have not left).
constexpr const wchar_t* kWriteLateText = L"Порт не передает данные";

constexpr std::size_t kResultTextCount = 14;
const wchar_t* result_text(std::uint8_t code);
