// Stands in for the updater in the launcher's tests: opens the block named by --sh_name exactly
// as the updater does (read-only, by narrow name), writes the block (header and the sizes it
// announces) and its own command line to files, and exits with a chosen code. The file paths and
// the code come from KT_PROBE_DUMP and KT_PROBE_EXIT. Two more stand-ins, each when its variable
// names a file: KT_PROBE_WATCH, a file whose content at the probe's start is kept beside the dump
// (the launcher's output, to see what it said before the updater started), and KT_PROBE_TRACE,
// a file copied to the path given with --log (the trace the updater would have left). Like the
// updater it ends by writing its outcome into the file --outcome names: the device's answer of its
// exit code, or KT_PROBE_OUTCOME as it stands ("none": nothing, as a killed updater leaves it).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::uint32_t word_at(const unsigned char* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool write_file(const std::string& path, const void* data, std::size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

bool copy_file(const char* from, const std::string& to)
{
    FILE* f = std::fopen(from, "rb");
    if (!f)
        return false;
    std::string content;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        content.append(chunk, n);
    std::fclose(f);
    return write_file(to, content.data(), content.size());
}

std::string value_of(int argc, char** argv, const std::string& option)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == option)
            return argv[i + 1];
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    const char* dump = std::getenv("KT_PROBE_DUMP");
    const char* exit_code = std::getenv("KT_PROBE_EXIT");
    if (!dump)
        return 90;
    const std::wstring command_line = GetCommandLineW();
    if (!write_file(std::string(dump) + ".args", command_line.data(), command_line.size() * sizeof(wchar_t)))
        return 91;
    const char* watched = std::getenv("KT_PROBE_WATCH");
    if (watched && !copy_file(watched, std::string(dump) + ".seen"))
        return 96;
    const char* trace = std::getenv("KT_PROBE_TRACE");
    if (trace && !copy_file(trace, value_of(argc, argv, "--log")))
        return 97;
    const std::string name = value_of(argc, argv, "--sh_name");
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (!mapping)
        return 92;
    const auto* view = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    if (!view)
        return 93;
    MEMORY_BASIC_INFORMATION region{};
    VirtualQuery(view, &region, sizeof region);
    const std::uint64_t announced = 20ull + word_at(view + 8) + word_at(view + 12) + word_at(view + 16);
    if (announced > region.RegionSize)
        return 94;
    if (!write_file(dump, view, announced))
        return 95;
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    const int code = exit_code ? std::atoi(exit_code) : 0;
    const char* outcome = std::getenv("KT_PROBE_OUTCOME");
    const std::string line = outcome ? outcome
                                     : "outcome " + std::to_string(code) +
                                           (code == 0 ? " success: probe\n" : " the device's error: probe\n");
    if (std::string(line) != "none" && !write_file(value_of(argc, argv, "--outcome"), line.data(), line.size()))
        return 98;
    return code;
}
