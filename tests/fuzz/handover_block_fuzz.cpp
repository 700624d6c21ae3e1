// Any bytes as a hand-over block: the parser never reads past them, and what it accepts is
// consistent with its header.
#include "startup/HandoverBlock.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto image = parse_handover_block(data, size);
    if (!image)
        return 0;
    const bool consistent = image->length != 0 && image->length <= kMaxImageLength &&
                            image->bytes.size() == image->length && image->pack_count == (image->length + 127) / 128 &&
                            image->remainder == image->length % 128 && image->title.find(L'\0') == std::wstring::npos &&
                            image->comment.find(L'\0') == std::wstring::npos;
    if (!consistent)
        std::abort();
    return 0;
}
