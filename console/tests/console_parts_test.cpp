// The console front end's parts: the command line, the firmware file's limits, the progress
// texts, the trace paths refused, the ports found in sysfs and the time-outs on the event loop.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>

#include "console/AsioTimer.h"
#include "console/ConsoleDisplay.h"
#include "console/DisplayThread.h"
#include "console/ExitCodes.h"
#include "console/FirmwareFile.h"
#include "console/FlashOptions.h"
#include "console/FlashPort.h"
#include "console/ProgressLine.h"
#include "console/StopSignals.h"
#include "console/Terminal.h"
#include "console/TraceFile.h"
#include "protocol/EndOnTerminate.h"
#include "startup/FirmwareImage.h"
#ifdef _WIN32
#include <windows.h>

#include "platform/console_text.h"
#include "serial/TComPort.h"
#else
#include <fcntl.h>
#include <poll.h>

#include "console/TtyLink.h"
#include "console/TtyPorts.h"
#include "protocol/tests/TraceText.h"
#include "serial/FrameCodec.h"
#include "serial/tests/RecordingSink.h"
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct OptionsRow {
    std::vector<std::string> args;
    bool good = false;
    std::string port = {}, log = {}, firmware = {};
    bool reset = true, quiet = false, list = false;
};

TEST(FlashOptions, AcceptsTheDocumentedFormsAndRefusesTheRest)
{
    const OptionsRow rows[] = {
        {{"fw.bin"}, true, "", "", "fw.bin", true, false, false},
        {{"--port", "/dev/ttyUSB0", "--no-reset", "--quiet", "--log", "t.txt", "fw.bin"},
         true,
         "/dev/ttyUSB0",
         "t.txt",
         "fw.bin",
         false,
         true,
         false},
        {{"fw.bin", "--port=COM5"}, true, "COM5", "", "fw.bin", true, false, false},
        // The short forms firmware tools have (esptool's -p, avrdude's -q).
        {{"-p", "/dev/ttyACM0", "-q", "-l", "t.txt", "fw.bin"},
         true,
         "/dev/ttyACM0",
         "t.txt",
         "fw.bin",
         true,
         true,
         false},
        {{"-pCOM5", "fw.bin"}, true, "COM5", "", "fw.bin", true, false, false},
        {{"--list-ports"}, true, "", "", "", true, false, true},
        {{}, false, "", "", "", true, false, false},
        {{"--port"}, false, "", "", "", true, false, false},
        {{"a.bin", "b.bin"}, false, "", "", "", true, false, false},
        {{"--por", "x", "fw.bin"}, false, "", "", "", true, false, false},  // no abbreviations
        {{"--dis_res", "fw.bin"}, false, "", "", "", true, false, false},   // the updater's options are not these
        {{"--port", "a", "--port", "b", "fw.bin"}, false, "", "", "", true, false, false},
    };
    for (const auto& row : rows) {
        const ParsedOptions parsed = parse_flash_options(row.args);
        SCOPED_TRACE(row.args.empty() ? std::string("(none)") : row.args.front());
        ASSERT_EQ(parsed.error.empty(), row.good) << parsed.error;
        if (!row.good)
            continue;
        EXPECT_EQ(parsed.options.port, row.port);
        EXPECT_EQ(parsed.options.log_path, row.log);
        EXPECT_EQ(parsed.options.firmware, row.firmware);
        EXPECT_EQ(parsed.options.reset, row.reset);
        EXPECT_EQ(parsed.options.quiet, row.quiet);
        EXPECT_EQ(parsed.options.list_ports, row.list);
    }
}

TEST(FirmwareFile, TakesOneToTheLargestImageAndSaysWhyElse)
{
    const fs::path folder = fs::temp_directory_path() / ("kt850d-fw-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const struct {
        std::uintmax_t size;
        int code;
        std::uint16_t packs;
    } rows[] = {{0, flash_exit::firmware_empty, 0},
                {1, 0, 1},
                {kMaxImageLength, 0, 65535},
                {kMaxImageLength + 1, flash_exit::firmware_too_large, 0}};
    for (const auto& row : rows) {
        const fs::path file = folder / ("fw" + std::to_string(row.size));
        std::ofstream(file, std::ios::binary).close();
        fs::resize_file(file, row.size);
        FirmwareImage image;
        const FirmwareLoad load = load_firmware_file(file.string(), image);
        EXPECT_EQ(load.exit_code, row.code) << row.size << ": " << load.message;
        EXPECT_EQ(image.pack_count, row.packs) << row.size;
    }
    FirmwareImage image;
    EXPECT_EQ(load_firmware_file((folder / "absent").string(), image).exit_code, flash_exit::firmware_missing);
    EXPECT_EQ(load_firmware_file(folder.string(), image).exit_code, flash_exit::firmware_missing);
    fs::remove_all(folder);
}

ProgressState transfer(std::uint32_t packs, std::uint32_t length)
{
    ProgressState state;
    state.pack_count = packs;
    state.image_length = length;
    return state;
}

TEST(ProgressLine, CountsOnlyAPackSentAgainAsARepeat)
{
    ProgressState state = transfer(10, 1280);
    for (const std::uint32_t pack : {0u, 1u, 1u, 1u, 2u, 3u, 3u})
        state.pack_sent(pack);
    EXPECT_EQ(state.repeats, 3u);
    EXPECT_EQ(state.packs_done(), 3u);
}

TEST(ProgressLine, ShowsRateAndTimeLeftFromThePacksDone)
{
    ProgressState state = transfer(100, 12800);
    state.set_status2("Версия : 2.10");
    state.status1 = "Обмен информацией";
    state.pack_sent(50);  // 6400 bytes in 2 s: 3.2 kB/s, 2 s to go
    const std::string line = progress_line(state, 2000ms, 200);
    EXPECT_EQ(line, "Обмен информацией [##########..........] 50% 50/100 3.2 kB/s 0:02 left repeats 0 Версия : 2.10");
    EXPECT_EQ(tenth_line(state, 2000ms), "50%: 50/100 packs, 3.2 kB/s, 0:02 left, 0 repeats, Версия : 2.10");
}

TEST(ProgressLine, FitsTheTerminalByCharactersNotBytes)
{
    ProgressState state = transfer(4, 512);
    state.status1 = "Обмен информацией";
    state.set_status2("Нет ответа");
    const std::string full = progress_line(state, 0ms, 500);
    EXPECT_NE(full.find(", Нет ответа"), std::string::npos);
    const std::string cut = progress_line(state, 0ms, 70);
    // 70 characters, the Cyrillic ones two bytes each, and no character cut in half.
    std::size_t points = 0;
    for (const char c : cut)
        points += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_EQ(points, 70u);
    EXPECT_EQ(full.compare(0, cut.size(), cut), 0);
    EXPECT_EQ(duration_text(3725s), "1:02:05");
}

// On an 80-column terminal the status, and so "Нет ответа", was cut off behind the figures, and
// the time left went on being guessed from the rate while nothing answered.
TEST(ProgressLine, AnEightyColumnLineShowsTheStatusAndNoGuessWhileNothingAnswers)
{
    ProgressState state = transfer(100, 12800);
    state.set_status2("Версия : 2.10");
    state.status1 = "Обмен информацией";
    state.pack_sent(50);
    state.set_status2("Нет ответа");
    const std::string line = progress_line(state, 2000ms, 79);
    EXPECT_EQ(line.rfind("Обмен информацией, Нет ответа [", 0), 0u) << line;
    EXPECT_NE(line.find(" --:--"), std::string::npos) << line;
    state.set_status2("Версия : 2.10");  // the next answer
    EXPECT_NE(progress_line(state, 2000ms, 79).find("0:02 left"), std::string::npos);
}

// A terminal made narrower: the wide line drawn before now spans rows, and '\r' plus padding
// rewrote only its last row, leaving the rest of it on the screen above the new one.
TEST(ConsoleDisplay, ANarrowedTerminalGetsTheLineOnARowOfItsOwn)
{
    std::ostringstream out, messages;
    std::size_t width = 120;
    ConsoleDisplay shown(
        out, messages, ConsoleDisplay::Mode::Terminal, [&width] { return width; },
        [] { return std::chrono::steady_clock::time_point(); });
    shown.begin(100, 12800);
    shown.status1("Обмен информацией");
    shown.pack_sent(10);
    width = 40;
    out.str("");
    shown.pack_sent(11);
    const std::string redraw = out.str();
    ASSERT_EQ(redraw.rfind("\n\r", 0), 0u) << redraw;
    std::size_t points = 0;
    for (const char c : redraw.substr(2))
        points += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LE(points, 39u) << "padded to the old width: " << redraw;
    out.str("");
    shown.pack_sent(12);
    EXPECT_EQ(out.str().rfind("\r", 0), 0u) << "a line that fits is redrawn in place";
}

TEST(ProgressLine, IsWholeOnceTheResultIsIn)
{
    ProgressState state = transfer(3, 300);
    state.pack_sent(2);
    EXPECT_EQ(state.tenths(), 6u);
    state.finished = true;
    EXPECT_EQ(state.tenths(), 10u);
    EXPECT_EQ(state.packs_done(), 3u);
}

// A terminal held by Ctrl-S: every write waits until the test lets it go.
class HeldTerminal : public std::streambuf {
public:
    void let_go()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            held = false;
        }
        released.notify_all();
    }
    bool written_while_held()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting_writer;
    }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return screen;
    }

protected:
    int_type overflow(int_type c) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        waiting_writer = true;
        released.wait(lock, [this] { return !held; });
        if (c != traits_type::eof())
            screen += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }

private:
    std::mutex mutex;
    std::condition_variable released;
    bool held = true;
    bool waiting_writer = false;
    std::string screen;
};

// The display ran on the loop of the exchange: a terminal held by Ctrl-S held back the reset
// (13.4 s became 34.2 s) and on Windows a whole update (14 s became 137 s). Each event is handed
// over at once, and the held display shows the latest state once it is let go.
TEST(DisplayThread, AHeldTerminalHoldsBackNothingAndThenShowsTheLatestState)
{
    HeldTerminal terminal;
    std::ostream out(&terminal);
    ConsoleDisplay shown(
        out, out, ConsoleDisplay::Mode::Terminal, [] { return std::size_t(200); }, std::chrono::steady_clock::now);
    shown.begin(1000, 128000);
    {
        DisplayThread display(shown);
        // Handed over from another thread, which must be done while the terminal is still held.
        auto handing_over = std::async(std::launch::async, [&display] {
            for (std::uint32_t pack = 0; pack < 1000; ++pack) {
                display.status2("Версия : 2.10");
                display.pack_sent(pack);
                display.status1("Обмен информацией");
            }
            display.result(0);
        });
        EXPECT_EQ(handing_over.wait_for(10s), std::future_status::ready) << "handing over waited for the terminal";
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (!terminal.written_while_held() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(terminal.written_while_held());
        EXPECT_EQ(terminal.text(), "");
        terminal.let_go();
        handing_over.wait();
    }
    const std::string screen = terminal.text();
    const std::size_t redraws = std::count(screen.begin(), screen.end(), '\r');
    EXPECT_LT(redraws, 100u) << "each state in between was drawn";
    EXPECT_NE(screen.find("1000/1000"), std::string::npos);
    EXPECT_NE(screen.find("Обновление ПО произведено успешно."), std::string::npos);
}

// The trace's file may not be the firmware file or the port, whatever the spelling. Natively
// the whole program shows it (flash_test); here the Windows spellings.
TEST(TraceFile, PathNamingTheFirmwareOrThePortIsRefused)
{
    const fs::path folder = fs::temp_directory_path() / "kt850d-trace-conflict";
    fs::create_directories(folder);
    const fs::path firmware = folder / "fw.bin";
    std::ofstream(firmware) << "image";
    const std::string other = (folder / "trace.txt").string();
    EXPECT_EQ(trace_path_conflict(other, firmware.string(), "COM5"), std::nullopt);
    EXPECT_NE(trace_path_conflict(firmware.string(), firmware.string(), "COM5"), std::nullopt);
#ifdef _WIN32
    const std::string respelt = (folder / "." / ".." / "kt850d-trace-conflict" / "FW.BIN").string();
    EXPECT_EQ(trace_path_conflict(respelt, firmware.string(), "COM5"), "is the firmware file itself");
    for (const char* port : {"COM5", "com5", "\\\\.\\COM5"})
        EXPECT_EQ(trace_path_conflict(port, firmware.string(), "COM5"), "is the port COM5 itself") << port;
    EXPECT_EQ(trace_path_conflict("COM6", firmware.string(), "COM5"), std::nullopt);
#endif
    fs::remove_all(folder);
}

#ifdef _WIN32
// A PC without a port was told "the ports present: COM1 COM2" (the window's fallback). Under
// Wine one port is always there, so the seam is the discovery's probe and the list's text.
TEST(WindowsPorts, NoPortFoundIsSaidSo)
{
    TComPort port({}, {});
    port.GetComNumber([](unsigned) { return false; });
    EXPECT_FALSE(port.ports_found);
    EXPECT_EQ(port.ports, (std::vector<unsigned>{1, 2})) << "the window still offers COM1 and COM2";
    EXPECT_EQ(com_port_list_text({}), " none (no serial port was found on this PC)");
    port.GetComNumber([](unsigned n) { return n == 3 || n == 7; });
    EXPECT_TRUE(port.ports_found);
    EXPECT_EQ(com_port_list_text(port.ports), " COM3 COM7");
}
#endif

#ifdef _WIN32
// A console of its own for a test whose output is a file, made the standard output while this
// lives. The console stays to the process's end: freeing it under Wine takes the test's own
// output with it.
class OwnConsole {
public:
    OwnConsole()
    {
        FreeConsole();
        if (!AllocConsole())
            return;
        screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        SetStdHandle(STD_OUTPUT_HANDLE, screen);
    }
    ~OwnConsole()
    {
        SetStdHandle(STD_OUTPUT_HANDLE, saved);
        if (screen != INVALID_HANDLE_VALUE)
            CloseHandle(screen);
    }
    bool ready() const { return screen != INVALID_HANDLE_VALUE; }
    // The characters of the cursor's row before the cursor.
    std::wstring row_so_far() const
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(screen, &info);
        std::wstring text(static_cast<std::size_t>(info.dwCursorPosition.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, text.data(), static_cast<DWORD>(text.size()),
                                    COORD{0, info.dwCursorPosition.Y}, &read);
        text.resize(read);
        return text;
    }

    HANDLE screen = INVALID_HANDLE_VALUE;
    HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
};

// The flasher set the console to UTF-8 (65001) and left it so, and wrote UTF-8 bytes, which an
// older console or a raster font shows garbled; the launcher wrote them in whatever page it found.
OwnConsole& test_console()
{
    static OwnConsole console;
    return console;
}

TEST(WindowsConsole, RussianTextShowsWholeAndTheCodePageStaysAsFound)
{
    OwnConsole& console = test_console();
    if (!console.ready())
        GTEST_SKIP() << "no console here (error " << GetLastError() << ")";
    ASSERT_TRUE(SetConsoleOutputCP(866));
    std::streambuf* const out = std::cout.rdbuf();
    std::streambuf* const err = std::cerr.rdbuf();
    terminal::prepare_output();
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    EXPECT_EQ(GetConsoleOutputCP(), 866u);

    platform::StandardStreamSink sink(stdout);
    ASSERT_TRUE(sink.is_console());
    EXPECT_TRUE(console_text::write_text(sink, "Нет ответа: Версия 2"));
    EXPECT_EQ(console.row_so_far(), L"Нет ответа: Версия 2");
    EXPECT_EQ(GetConsoleOutputCP(), 866u);
}

// Ctrl-Break went past the C runtime's SIGINT and ended the process with no trace outcome. On
// Windows only: the event through the system's own handler thread to the front end's loop.
TEST(WindowsConsole, CtrlBreakReachesTheLoopAsAStop)
{
    if (!test_console().ready())
        GTEST_SKIP() << "no console here";
    boost::asio::io_context loop;
    std::optional<StopRequest> asked;
    const StopSignals stops(loop, [&](const StopRequest& request) {
        asked = request;
        loop.stop();
    });
    // Wine 8 in a console of its own refuses the event (ERROR_INVALID_HANDLE); Windows sends it.
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0))
        GTEST_SKIP() << "this console sends no control event (error " << GetLastError() << ")";
    // The handler's thread posts the stop; a generous bound, never a sleep the test relies on.
    const auto work = boost::asio::make_work_guard(loop);
    loop.run_for(std::chrono::seconds(20));
    ASSERT_TRUE(asked) << "no stop reached the loop";
    EXPECT_EQ(asked->exit_code, flash_exit::interrupted);
    EXPECT_NE(asked->why.find("Ctrl-Break"), std::string::npos) << asked->why;
}
#endif

#ifndef _WIN32
void write_file(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(TtyPorts, ListsDeviceBackedTtysWithoutPlaceholderUarts)
{
    const fs::path root = fs::temp_directory_path() / ("kt850d-sysfs-" + std::to_string(::getpid()));
    const fs::path sys = root / "sys", dev = root / "dev";
    write_file(sys / "ttyUSB0" / "device" / "uevent", "");
    write_file(sys / "ttyACM1" / "device" / "uevent", "");
    write_file(sys / "ttyS0" / "device" / "uevent", "");
    write_file(sys / "ttyS0" / "type", "4\n");  // a 16550A
    write_file(sys / "ttyS1" / "device" / "uevent", "");
    write_file(sys / "ttyS1" / "type", "0\n");  // a placeholder
    write_file(sys / "tty1" / "dev", "4:1\n");  // a virtual console: no device
    write_file(dev / "ttyUSB0", "");
    // This machine's kernel console was once the one port found, and got pack 0 for 253 s.
    write_file(root / "consoles",
               "ttyS0                -W- (EC p a)    4:64\ntty0                 -WU (E  p  )    4:7\n");
    fs::create_directories(dev / "serial" / "by-id");
    fs::create_symlink("../../ttyUSB0", dev / "serial" / "by-id" / "usb-FTDI_FT232R-if00-port0");

    const std::vector<TtyPort> ports = list_tty_ports(sys.string(), dev.string(), (root / "consoles").string());
    std::vector<std::string> paths;
    for (const auto& port : ports)
        paths.push_back(port.path);
    EXPECT_EQ(paths, (std::vector<std::string>{(dev / "ttyACM1").string(), (dev / "ttyS0").string(),
                                               (dev / "ttyUSB0").string()}));
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[2].by_id,
              std::vector<std::string>{(dev / "serial" / "by-id" / "usb-FTDI_FT232R-if00-port0").string()});
    EXPECT_TRUE(ports[0].by_id.empty());
    EXPECT_EQ((std::vector<bool>{ports[0].system_console, ports[1].system_console, ports[2].system_console}),
              (std::vector<bool>{false, true, false}));
    std::vector<std::string> candidates;
    for (const auto& port : automatic_candidates(ports))
        candidates.push_back(port.path);
    EXPECT_EQ(candidates, (std::vector<std::string>{(dev / "ttyACM1").string(), (dev / "ttyUSB0").string()}));
    fs::remove_all(root);
}

// What the line hands on, for the test to wait on.
// A write the tty does not take (nobody reads the far end, as with an adapter whose driver
// stopped) is said late once, kWriteLateAfter after it began, and its completion after all too,
// as on the COM port; the line goes on.
TEST(TtyLink, AWriteTheTtyDoesNotTakeIsSaidLateOnceAndItsCompletionToo)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // The sink outlives the line, whose thread may still report the hang-up at the close below.
    RecordingSink notices;
    TtyLink link(ptsname(master));
    int error = 0;
    ASSERT_EQ(link.open(&error), TtyLink::OpenError::None) << error;
    link.attach_sink(&notices);
    link.start_receiving();

    std::vector<unsigned char> big(256 * 1024, 0x6C);  // far more than a pty buffers
    const auto began = std::chrono::steady_clock::now();
    link.send(big);
    ASSERT_TRUE(notices.wait_for([&] { return notices.write_late.size() >= 1; })) << "a stuck write went unsaid";
    EXPECT_GE(std::chrono::steady_clock::now() - began, kWriteLateAfter - 20ms);
    std::this_thread::sleep_for(2 * kWriteLateAfter);
    {
        std::lock_guard<std::mutex> lock(notices.m);
        EXPECT_EQ(notices.write_late, std::vector<bool>{true});
    }

    std::size_t drained = 0;
    std::vector<unsigned char> buffer(65536);
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (drained < big.size() && std::chrono::steady_clock::now() < limit) {
        pollfd pfd{master, POLLIN, 0};
        if (poll(&pfd, 1, 100) > 0) {
            const ssize_t n = read(master, buffer.data(), buffer.size());
            if (n > 0)
                drained += static_cast<std::size_t>(n);
        }
    }
    EXPECT_GE(drained, big.size());
    ASSERT_TRUE(notices.wait_for([&] { return notices.write_late.size() >= 2; }));
    std::lock_guard<std::mutex> lock(notices.m);
    EXPECT_EQ(notices.write_late, (std::vector<bool>{true, false}));
    EXPECT_EQ(notices.port_failures, 0);
    close(master);
}

// The trace's "port ... closed" is the port's last line: an answer the line thread was still
// handing on when the close began is traced before it, not after.
TEST(TtyLink, TheCloseIsTracedAfterWhatTheLineThreadStillHandsOn)
{
    struct HeldSink : RecordingSink {
        std::promise<void> entered;
        std::shared_future<void> release;
        bool first = true;
        void enqueue_answer(const std::vector<unsigned char>& payload) override
        {
            if (std::exchange(first, false)) {
                entered.set_value();
                release.wait();
            }
            RecordingSink::enqueue_answer(payload);
        }
    };
    TraceText trace("close order");

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::promise<void> released;
    HeldSink sink;
    sink.release = released.get_future().share();
    auto link = std::make_unique<TtyLink>(ptsname(master));
    int error = 0;
    ASSERT_EQ(link->open(&error), TtyLink::OpenError::None) << error;
    link->attach_sink(&sink);
    link->start_receiving();

    // Two answers in one read: the line thread holds the second while the first is handed on.
    const Crc16Table crc;
    std::vector<unsigned char> first{0x29, 0x00, 0x01}, second{0x29, 0x00, 0x02};
    std::vector<unsigned char> bytes = frame::encode(first, crc);
    const std::vector<unsigned char> more = frame::encode(second, crc);
    bytes.insert(bytes.end(), more.begin(), more.end());
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(sink.entered.get_future().wait_for(5s), std::future_status::ready);

    std::thread closer([&] { link.reset(); });
    std::this_thread::sleep_for(200ms);  // the close is under way, waiting for the line thread
    released.set_value();
    closer.join();
    close(master);

    const std::string trace_text = trace.finish();
    const auto closed = trace_text.find(" closed");
    ASSERT_NE(closed, std::string::npos) << trace_text;
    EXPECT_NE(trace_text.rfind("received 29 00 02", closed), std::string::npos) << trace_text;
    EXPECT_EQ(trace_text.find("received", closed), std::string::npos) << trace_text;
}
#endif

// The loop runs on its own thread here, as the front end's thread; starts come from the test
// thread, as the engine's worker makes them.
class LoopThread {
public:
    LoopThread() : work(loop.get_executor()), thread([this] { loop.run(); }) {}
    ~LoopThread()
    {
        work.reset();
        loop.stop();
        thread.join();
    }
    boost::asio::io_context loop;

private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::thread thread;
};

// Ctrl-Break and a closed console window ended the Windows program at once: no trace outcome, no
// message. They stop the run as Ctrl-C does; the closing one waits for the run's end, since the
// system ends the process as soon as its handler returns.
TEST(StopSignals, EveryWayToStopTakesTheOrderlyStop)
{
    const struct {
        ConsoleEvent event;
        int exit_code;
        const char* named;
        bool waits;
    } rows[] = {
        {ConsoleEvent::ctrl_c, flash_exit::interrupted, "Ctrl-C", false},
        {ConsoleEvent::ctrl_break, flash_exit::interrupted, "Ctrl-Break", false},
        {ConsoleEvent::close, flash_exit::hung_up, "console window was closed", true},
    };
    for (const auto& row : rows) {
        const auto request = stop_request(row.event);
        ASSERT_TRUE(request) << row.named;
        EXPECT_EQ(request->exit_code, row.exit_code) << row.named;
        EXPECT_NE(request->why.find(row.named), std::string::npos) << request->why;
        EXPECT_NE(request->why.find("the port closed"), std::string::npos) << request->why;
        EXPECT_EQ(request->wait_for_end, row.waits) << row.named;
    }
    EXPECT_FALSE(stop_request(ConsoleEvent::other)) << "log-off and shutdown are the system's";
    EXPECT_EQ(stop_request_for_signal(SIGTERM).exit_code, flash_exit::terminated);
    EXPECT_EQ(stop_request_for_signal(SIGINT).exit_code, flash_exit::interrupted);
}

// A crash (an exception nobody catches) ended with abort's code, 3 on Windows, which a script
// reads as the device's error 3: it is "no result", or the device's result once one came.
TEST(FlashCrash, EndsAsNoResultOrWithTheDeviceResult)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto crash = [](int device_result) {
        end_on_terminate::install(nullptr, terminal::end_process_now);
        if (device_result >= 0)
            end_on_terminate::note_device_result(static_cast<std::uint8_t>(device_result));
        std::terminate();
    };
    EXPECT_EXIT(crash(-1), testing::ExitedWithCode(127), "");
    EXPECT_EXIT(crash(3), testing::ExitedWithCode(3), "");
    EXPECT_EXIT(crash(0), testing::ExitedWithCode(0), "");
}

TEST(AsioTimer, TheLastStartOrStopWinsAndCallbacksRunOnTheLoop)
{
    LoopThread front_end;
    auto timer = AsioTimer::create(front_end.loop);
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    auto record = [&](std::string what) {
        return [&, what] {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(what);
            threads.push_back(std::this_thread::get_id());
        };
    };
    timer->start(record("first"), 60000);
    timer->start(record("second"), 20);  // replaces the first, period and callback
    auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (calls.size() >= 2)
                break;
        }
        std::this_thread::sleep_for(5ms);
    }
    timer->stop();
    std::this_thread::sleep_for(100ms);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(calls.size(), 2u) << "a started timer fires every period until stopped";
    EXPECT_EQ(calls.front(), "second");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "first"), 0);
    for (const auto& id : threads)
        EXPECT_NE(id, std::this_thread::get_id());

    const std::size_t before = calls.size();
    timer->start(record("stopped"), 1);
    timer->stop();  // right after the start: no call
    mutex.unlock();
    std::this_thread::sleep_for(100ms);
    mutex.lock();
    EXPECT_EQ(calls.size(), before);
}

}  // namespace
