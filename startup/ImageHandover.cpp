// Copies the parent's hand-over block into the process-wide image record.
#include "startup/ImageHandover.h"

#include "platform/shared_memory.h"
#include "startup/HandoverBlock.h"

// Clears the process-wide record, then fills it from the parsed block or from the built-in texts.
bool load_firmware_image(const std::string& name)
{
    FirmwareImage& image = firmware_image();
    image = FirmwareImage{};
    if (name.empty())
        return false;
    std::optional<FirmwareImage> parsed;
    {
        // The parser copies the texts and image bytes out, so the mapping can close with this
        // scope.
        const platform::ReadOnlyMapping mapping(name);
        if (!mapping.is_open())
            return false;
        parsed = parse_handover_block(mapping.data(), mapping.size());
    }
    if (!parsed)
        return false;
    image = std::move(*parsed);
    return true;
}

void load_test_content() { firmware_image() = test_content(); }
