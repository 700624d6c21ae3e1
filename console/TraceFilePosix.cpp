// The trace's file on Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "console/TraceFile.h"
#include "protocol/ExchangeTraceFile.h"

namespace {

// Closed when the last writer copy goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

    bool write_all(const char* data, std::size_t size) const
    {
        while (size > 0) {
            const ssize_t done = ::write(fd_, data, size);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return false;
            data += done;
            size -= static_cast<std::size_t>(done);
        }
        return true;
    }

private:
    int fd_;
};

std::string read_start(int fd, std::size_t size)
{
    std::string start(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, start.data() + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    start.resize(done);
    return start;
}

TraceFile failed(TraceFile::State state, std::string error)
{
    TraceFile file;
    file.state = state;
    file.error = std::move(error);
    return file;
}

}  // namespace

// Not O_TRUNC: that would empty any file at all. The file is opened as it is and emptied only
// once its start has been seen. Read and write, so a FIFO without a reader does not hold the
// open; no controlling terminal, whatever the path names.
TraceFile open_trace_file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return failed(TraceFile::State::unopenable, std::strerror(errno));
    auto file = std::make_shared<Descriptor>(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failed(TraceFile::State::unopenable, std::strerror(errno));
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        if (!exchange_trace::may_overwrite(read_start(fd, exchange_trace::kFileStartCheckSize)))
            return failed(TraceFile::State::not_a_trace, "it holds something other than an exchange trace");
        if (::ftruncate(fd, 0) != 0)
            return failed(TraceFile::State::unopenable, std::strerror(errno));
    }
    // Written as a whole from here on: a pipe or device that is full waits, as a file would.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    TraceFile opened;
    opened.state = TraceFile::State::open;
    opened.write = [file](const char* data, std::size_t size) { return file->write_all(data, size); };
    return opened;
}

std::optional<std::string> trace_path_conflict(const std::string& path, const std::string& firmware,
                                               const std::string& port)
{
    struct stat log {};
    if (::stat(path.c_str(), &log) != 0)
        return std::nullopt;
    struct stat other {};
    if (::stat(firmware.c_str(), &other) == 0 && other.st_dev == log.st_dev && other.st_ino == log.st_ino)
        return "is the firmware file itself";
    // The tty by another name (a by-id link, /dev/fd/N) is the same device.
    if (::stat(port.c_str(), &other) == 0 &&
        ((other.st_dev == log.st_dev && other.st_ino == log.st_ino) ||
         (S_ISCHR(log.st_mode) && S_ISCHR(other.st_mode) && other.st_rdev == log.st_rdev)))
        return "is the port " + port + " itself";
    return std::nullopt;
}

std::string trace_local_time()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm t{};
    ::localtime_r(&seconds, &t);
    return exchange_trace::local_time_text(
        {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms)});
}
