// One simulated device session: the loop that takes paced bytes from the line, decodes frames,
// lets the device model react, passes each answer through the fault plan and sends it, and
// records everything in the event report. Single-threaded around poll; from construction on,
// SIGTERM and SIGINT are only unblocked inside the wait, so they end the loop between steps.
#pragma once

#include <signal.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceModel.h"
#include "EventReport.h"
#include "FaultPlan.h"
#include "FrameCodec.h"
#include "SerialLine.h"
#include "SimOptions.h"

namespace ktsim {

class SimSession {
public:
    SimSession(const SimOptions& options, std::unique_ptr<SerialLine> line);

    // Runs until the session ends; returns why ("reset", "result", "hangup_fault", "far_hangup",
    // "signal", "idle", "write_failed").
    std::string run();

    const EventReport& report() const { return report_; }
    const DeviceModel& device() const { return device_; }
    unsigned violations() const { return violations_; }

private:
    struct DelayedAnswer {
        Clock::time_point due;
        Bytes bytes;
        std::size_t event;  // its answer event in the report
    };

    double ms_since_start(Clock::time_point t) const;
    std::optional<Clock::time_point> idle_deadline() const;
    void wait_for_line(Clock::time_point now);
    void process_arrived(Clock::time_point now);
    void on_frame(const DecodedFrame& frame, Clock::time_point now, Clock::time_point read_at);
    void on_payload(const Bytes& payload, Clock::time_point now, Clock::time_point read_at);
    void log_reaction(const Reaction& r, Clock::time_point now, Clock::time_point read_at);
    void answer(const Bytes& payload, Clock::time_point now);
    void put_on_line(const Bytes& bytes, std::size_t event, Clock::time_point now);
    void note_read(std::size_t count, Clock::time_point at);
    Clock::time_point read_time_of(std::uint64_t byte_number, Clock::time_point fallback);
    void note_written(std::size_t count);
    void release_delayed(Clock::time_point now);
    void note_violation(const std::string& what, Clock::time_point now);
    bool result_fully_sent() const;
    void write_summary();
    void follow_pack_faults(const Reaction& r);

    SimOptions options_;
    std::unique_ptr<SerialLine> line_;
    DeviceModel device_;
    FaultPlan faults_;
    FrameDecoder decoder_{FrameDecoder::kMinCommand};
    EventReport report_;
    sigset_t wait_mask_;  // the signal mask inside the wait: SIGTERM and SIGINT unblocked
    Clock::time_point start_;
    Clock::time_point last_received_;
    std::vector<DelayedAnswer> delayed_;
    // The device's side of the record of the exchange: when the bytes of each frame were read
    // from the line and when the last byte of each answer was written to it, so a stalled
    // exchange shows which side held the bytes. Byte counts run from the start of the session.
    std::deque<std::pair<std::uint64_t, Clock::time_point>> reads_;  // bytes read through it, its time
    std::uint64_t bytes_read_ = 0;
    std::uint64_t bytes_decoded_ = 0;
    std::uint64_t framed_through_ = 0;  // bytes up to the last closing flag
    std::optional<Clock::time_point> last_read_;
    std::deque<std::pair<std::uint64_t, std::size_t>> unwritten_;  // bytes queued through it, its event
    std::uint64_t bytes_queued_ = 0;
    std::uint64_t bytes_written_ = 0;
    std::optional<std::string> end_reason_;
    bool far_hung_up_ = false;  // the far end closed; bytes already read are still processed
    bool silent_ = false;
    bool hangup_armed_ = false;  // the pack before the hang-up has been answered
    bool result_answered_ = false;
    bool reset_received_ = false;  // a device keeps its line after a reset; the far end closes it
    unsigned requests_ = 0, pack_frames_ = 0, pack_repeats_ = 0, answers_ = 0, violations_ = 0;
};

}  // namespace ktsim
