// Which file a path names, whatever its spelling: for refusing a trace path that is the firmware
// file or the COM port itself.
#pragma once

#include <string>

namespace platform {

// Whether two paths name one file however they are spelt (case, "." and "..", links): by the
// volume and the file id the system gives an open file (the 128-bit id where the file system
// has one, as ReFS keeps only that unique). False when either cannot be opened or has no id.
bool same_file(const std::wstring& a, const std::wstring& b);

// Whether `path` opens the device `device` ("COM5"): "COM5", "com5", "\\.\COM5" and, on the
// systems that still map them, "COM5.txt" or "C:\folder\COM5" all do.
bool names_device(const std::wstring& path, const std::wstring& device);

}  // namespace platform
