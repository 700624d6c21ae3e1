// Building of the device commands and reading of the device's answers.
#include "protocol/DevicePackets.h"

#include <algorithm>

namespace {

// Only bits 0-15 of the value are sent and higher bits are dropped silently, so a pack index of
// 65536 would go out as 0.
void append_le16(Payload& out, std::uint32_t value)
{
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

// Reads two bytes unchecked; the caller must first make sure that both exist.
std::uint16_t read_le16(const unsigned char* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }

// The position in the table is the device's result code, so the order must not change; the last
// entry serves every code above 12.
const wchar_t* const kResultTexts[kResultTextCount] = {
    L"Обновление ПО произведено успешно.",
    L"Ошибка в принятых данных.\r\nБольшая прошивка.\r\nОбновление не произведено.",
    L"Ошибка загрузки прошивки.\r\nОшибка записи в flash.\r\nОбновление не произведено.",
    L"Ошибка загрузки прошивки.\r\nОшибка стирания flash.\r\nОбновление не произведено.",
    L"Ошибка в принятых данных.\r\nОшибка проверки crc.\r\nОбновление не произведено.",
    L"Ошибка в принятых данных.\r\nОшибка поиска типа прошивки.\r\nОбновление не произведено.",
    L"Ошибка загрузки прошивки.\r\nПамять flash защищена от записи.\r\nОбновление не произведено.",
    L"Ошибка загрузки прошивки.\r\nПамять flash находится в занятом режиме.\r\nОбновление не произведено.",
    L"Ошибка загрузки прошивки.\r\nОбновление не произведено.",
    L"Ошибка загрузки прошивки.\r\nЗанят Spi.\r\nОбновление не произведено.",
    L"Ошибка загрузки прошивки.\r\nНеизвестная микросхема flash.\r\nОбновление не произведено.",
    L"Ошибка в принятых данных.\r\nОшибка распаковки прошивки.\r\nОбновление не произведено.",
    L"Ошибка в принятых данных.\r\nОшибка проверки crc firmware.\r\nОбновление не произведено.",
    L"Ошибка загрузки прошивки.\r\nОбновление не произведено.",
};

}  // namespace

Payload make_request() { return {kRequest}; }

Payload make_reset() { return {kReset}; }

// The low half goes first, which makes the length four bytes, lowest first: 0x00012345 is sent as
// 03 45 23 01 00.
Payload make_gogogo(std::uint32_t length)
{
    Payload out{kGogogo};
    append_le16(out, length & 0xFFFF);
    append_le16(out, length >> 16);
    return out;
}

Payload make_data_pack(std::uint32_t index, const unsigned char* image, std::uint32_t length)
{
    Payload out;
    out.reserve(kDataPackSize);
    out.push_back(kDataPack);
    append_le16(out, index);
    // Bounded by the image length rather than by the pack arithmetic alone, so an index past
    // the end can never read outside the image; it yields zero bytes instead.
    const std::uint64_t begin = std::uint64_t{index} * kPackDataSize;
    // With a length of 300, pack 2 begins at 256 and ends at 300, so 44 image bytes are copied and
    // 84 zeros follow.
    const std::uint64_t end = std::min<std::uint64_t>(begin + kPackDataSize, length);
    if (begin < end)
        out.insert(out.end(), image + begin, image + end);
    // Brings every pack to the same 131 bytes, however few were copied.
    out.resize(kDataPackSize, 0x00);
    return out;
}

Answer parse_answer(const unsigned char* b, std::size_t n)
{
    Answer answer;
    // Keeps the reads of b[0] and b[1] below in bounds, and an empty payload is never
    // dereferenced.
    if (n < 2)
        return answer;
    switch (b[0]) {
    case 0x01:
        // A version needs four bytes, since the minor number is read from b[2] and b[3]: 01 02 05
        // 01 gives major 2, minor 261.
        if (n <= 3) {
            answer.kind = Answer::Kind::Status;
        } else {
            answer.kind = Answer::Kind::Version;
            answer.major = b[1];
            answer.minor = read_le16(b + 2);
        }
        break;
    case 0x02:
        // An acknowledgement too short to hold both index bytes stays Ignored.
        if (n > 2) {
            answer.kind = Answer::Kind::PackAck;
            answer.index = read_le16(b + 1);
        }
        break;
    case 0x03:
        answer.kind = Answer::Kind::FinalResult;
        answer.code = b[1];
        break;
    default:
        break;
    }
    return answer;
}

std::wstring version_text(std::uint8_t major, std::uint16_t minor)
{
    return L"Версия : " + std::to_wstring(major) + L"." + std::to_wstring(minor);
}

const wchar_t* result_text(std::uint8_t code)
{
    // Code 200 is clamped to 13, the shared error text, so no code reads past the table.
    return kResultTexts[std::min<std::size_t>(code, kResultTextCount - 1)];
}
