// Starting the simulator and talking to it over its pseudo-terminal.
#include "SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ktsim::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Only the parent returns from here, with the child's pid. The child either becomes the simulator
// or exits with 127, so a failed exec reaches the caller only as that exit code.
pid_t spawn(const std::vector<std::string>& args, int out_fd, int err_fd)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The descriptors are replaced before the exec so that the simulator inherits them as its own
    // output. When err_fd is already 2, the second call changes nothing and errors show up in the
    // test's own stderr.
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    std::vector<char*> argv{const_cast<char*>(KT850D_SIM_PATH)};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the list by this null. The other entries borrow the strings in args,
    // which stay alive until the exec replaces the process.
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the test program, which would
    // otherwise run or be flushed a second time.
    _exit(127);
}

// Follows the shell's convention: a normal exit keeps its code, while a death by SIGKILL (9)
// becomes 137.
int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Clamped at 0 because poll takes a negative timeout as "wait for ever". With the deadline passed,
// poll still reports what is ready now.
int remaining_ms(Clock::time_point end)
{
    return static_cast<int>(std::max<long long>(0, std::chrono::duration_cast<Ms>(end - Clock::now()).count()));
}

}  // namespace

// Output goes to files rather than pipes, so the child can't block on a full pipe while waitpid
// waits for it. There is no time limit: the arguments must make the simulator end by itself.
Finished run_sim_to_end(const std::vector<std::string>& args)
{
    char out_name[] = "/tmp/kt850d-sim-out-XXXXXX";
    char err_name[] = "/tmp/kt850d-sim-err-XXXXXX";
    const int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
    const pid_t pid = spawn(args, out_fd, err_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    Finished f;
    f.exit_code = decode_status(status);
    // Read by name through a new stream, because out_fd shares its file offset with the child and
    // stands where the child stopped writing.
    f.stdout_text = read_file(out_name);
    f.stderr_text = read_file(err_name);
    close(out_fd);
    close(err_fd);
    unlink(out_name);
    unlink(err_name);
    return f;
}

// A file that can't be opened gives an empty string, not an error.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string make_temp_dir()
{
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char name[] = "/tmp/kt850d-sim-test-XXXXXX";
    if (!mkdtemp(name))
        throw std::runtime_error("mkdtemp failed");
    return name;
}

SimProcess::SimProcess(const std::vector<std::string>& args)
{
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = spawn(args, out[1], 2);
    // With the parent's write end still open, the read below would never see end-of-file if the
    // simulator died before printing its line.
    close(out[1]);
    // The first line of the simulator's output is the path of the line to open.
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line_path_ += c;
    close(out[0]);
    if (line_path_.empty())
        throw std::runtime_error("kt850d-sim printed no line path");
}

// Keeps a test that stops early from leaving a simulator behind. A set exit_code_ means the child
// was already reaped and its pid may belong to another process, so no signal is sent then.
SimProcess::~SimProcess()
{
    close_line();
    if (!exit_code_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void SimProcess::open_line(const std::string& path)
{
    // O_NOCTTY keeps the line from becoming the test's controlling terminal. O_NONBLOCK makes a
    // full or empty line return at once, so waiting is left to the callers' loops.
    line_fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (line_fd_ < 0)
        throw std::runtime_error("cannot open " + path);
    termios t{};
    tcgetattr(line_fd_, &t);
    // Without raw mode the terminal layer would echo, translate line ends and act on control
    // bytes, which would change binary frames.
    cfmakeraw(&t);
    tcsetattr(line_fd_, TCSANOW, &t);
}

void SimProcess::close_line()
{
    if (line_fd_ >= 0)
        close(line_fd_);
    line_fd_ = -1;
}

// Handles partial writes by continuing at done. A full line gives EAGAIN, and the loop tries again
// until the simulator has read enough.
void SimProcess::send_raw(const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(line_fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (errno != EAGAIN && errno != EINTR)
            throw std::runtime_error("write to the simulator failed");
    }
}

// The deadline is fixed at the start, so a steady trickle of bytes can't extend it. A hang-up or
// read error ends the wait early with what has been gathered.
Bytes SimProcess::receive_raw(Ms timeout)
{
    Bytes out;
    const auto end = Clock::now() + timeout;
    for (;;) {
        pollfd pfd{line_fd_, POLLIN, 0};
        if (poll(&pfd, 1, remaining_ms(end)) <= 0)
            return out;
        std::uint8_t buf[512];
        const ssize_t n = read(line_fd_, buf, sizeof buf);
        if (n <= 0)
            return out;
        out.insert(out.end(), buf, buf + n);
    }
}

// Frames the decoder rejects are passed over without notice. The decoder is a member, so a frame
// cut off by one timeout can be completed by the next call.
std::optional<Bytes> SimProcess::receive(Ms timeout)
{
    const auto end = Clock::now() + timeout;
    for (;;) {
        pollfd pfd{line_fd_, POLLIN, 0};
        if (poll(&pfd, 1, remaining_ms(end)) <= 0)
            return std::nullopt;
        std::uint8_t byte;
        // One byte at a time, so that whatever follows the finished frame stays on the line for
        // the next call.
        if (read(line_fd_, &byte, 1) != 1)
            return std::nullopt;
        if (auto f = decoder_.push(byte); f && f->kind == DecodedFrame::Kind::payload)
            return f->payload;
    }
}

bool SimProcess::hung_up_within(Ms timeout)
{
    const auto end = Clock::now() + timeout;
    for (;;) {
        pollfd pfd{line_fd_, POLLIN, 0};
        if (poll(&pfd, 1, remaining_ms(end)) <= 0)
            return false;
        if (pfd.revents & POLLHUP)
            return true;
        // Pending data is read and thrown away, since it would make each poll return at once. It
        // is lost to a later receive.
        std::uint8_t buf[256];
        const ssize_t n = read(line_fd_, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno == EIO))
            return true;
    }
}

void SimProcess::terminate() { kill(pid_, SIGTERM); }

// A child can be reaped only once, so the code is kept for later calls and for the destructor. The
// loop checks at least once, even with a zero timeout.
std::optional<int> SimProcess::wait_exit(Ms timeout)
{
    if (exit_code_)
        return exit_code_;
    const auto end = Clock::now() + timeout;
    do {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exit_code_ = decode_status(status);
            return exit_code_;
        }
        std::this_thread::sleep_for(Ms(5));
    } while (Clock::now() < end);
    return std::nullopt;
}

}  // namespace ktsim::testing
