// Taking the firmware image over from the parent program's named shared-memory block, or
// the built-in test content, into the process-wide FirmwareImage record.
#pragma once

#include <string>

// True when the block named `name` exists and is well formed; the block is released again
// before this returns. On failure the record's contents are unspecified.
bool load_firmware_image(const std::string& name);
void load_test_content();
