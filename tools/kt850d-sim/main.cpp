// kt850d-sim: plays a KT850D device on a serial line for tests and for trying the updater by
// hand. See tools/README.md for its options, output and exit codes.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "SerialLine.h"
#include "SimOptions.h"
#include "SimSession.h"

namespace {

// Output files are tried before the line opens, so a bad path fails before a session starts.
bool can_create(const std::string& path, std::string& error)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) {
        error = "cannot write " + path;
        return false;
    }
    close(fd);
    return true;
}

bool write_image(const std::string& path, const ktsim::Bytes& image)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return static_cast<bool>(out.flush());
}

std::unique_ptr<ktsim::SerialLine> open_line(const ktsim::SimOptions& o, std::string& error)
{
    return o.device ? ktsim::SerialLine::open_device(*o.device, o.baud, error)
                    : ktsim::SerialLine::open_pty(o.link, o.baud, error);
}

}  // namespace

int main(int argc, char** argv)
{
    const ktsim::ParsedCommandLine parsed = ktsim::parse_command_line(argc, argv);
    if (!parsed.options) {
        (parsed.exit_code == ktsim::kExitClean ? std::cout : std::cerr) << parsed.message;
        return parsed.exit_code;
    }
    const ktsim::SimOptions& options = *parsed.options;
    // A paced line's deadlines are its byte times; Linux lets a timed wait end up to 50 us late
    // by default (timer slack), a fifth of a byte at 57600 baud, added to every frame.
    if (options.baud)
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::string error;
    for (const auto& path : {options.image_path, options.report_path}) {
        if (path && !can_create(*path, error)) {
            std::cerr << "kt850d-sim: " << error << "\n";
            return ktsim::kExitOpenFailed;
        }
    }
    auto line = open_line(options, error);
    if (!line) {
        std::cerr << "kt850d-sim: " << error << "\n";
        return ktsim::kExitOpenFailed;
    }
    const std::string far_path = line->far_path();
    // The session takes over SIGTERM first, so a script that stops the simulator as soon as it has
    // read the path still gets the report.
    ktsim::SimSession session(options, std::move(line));
    std::cout << far_path << std::endl;
    const std::string end = session.run();

    int status = session.violations() ? ktsim::kExitViolations : ktsim::kExitClean;
    if (options.image_path && !write_image(*options.image_path, session.device().image())) {
        std::cerr << "kt850d-sim: cannot write " << *options.image_path << "\n";
        status = ktsim::kExitOpenFailed;
    }
    if (options.report_path && !session.report().write_file(*options.report_path)) {
        std::cerr << "kt850d-sim: cannot write " << *options.report_path << "\n";
        status = ktsim::kExitOpenFailed;
    }
    std::cerr << "kt850d-sim: ended (" << end << "), " << session.device().packs_stored() << " packs stored, "
              << session.violations() << " protocol violations\n";
    return status;
}
