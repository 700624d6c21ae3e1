// The simulator's machine-readable record of a session: timestamped events, byte counts in each
// direction, summary counters and why the session ended, written as one JSON object.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ktsim {

class JsonFields {
public:
    JsonFields& add(const std::string& key, long long value);
    JsonFields& add(const std::string& key, bool value);
    JsonFields& add(const std::string& key, const std::string& value);
    JsonFields& add(const std::string& key, const char* value) { return add(key, std::string(value)); }
    JsonFields& add(const std::string& key, double value);
    // The fields as the inside of a JSON object, without braces.
    std::string body() const;

private:
    std::vector<std::pair<std::string, std::string>> fields_;  // key, encoded value
};

class EventReport {
public:
    // Adds an event at t_ms milliseconds since the simulator started; fill in its fields.
    JsonFields& event(double t_ms, const std::string& type);
    // The event added last, and any earlier one by its place: fields known only later (when an
    // answer's last byte left) are added to the event they belong to.
    std::size_t last_event() const { return events_.size() - 1; }
    JsonFields& event_at(std::size_t index) { return events_.at(index); }
    // The wall-clock moment of t_ms 0 (milliseconds since 1970), so a record of the far end
    // (the updater's exchange trace) can be laid beside this one.
    void set_start_unix_ms(double ms) { start_unix_ms_ = ms; }
    JsonFields& summary() { return summary_; }
    void count_received(std::size_t n) { bytes_received_ += n; }
    void count_sent(std::size_t n) { bytes_sent_ += n; }

    std::string to_json() const;
    // Writes beside the path first and renames, so a reader never sees half a report.
    bool write_file(const std::string& path) const;

private:
    std::vector<JsonFields> events_;
    JsonFields summary_;
    std::uint64_t bytes_received_ = 0;
    std::uint64_t bytes_sent_ = 0;
    double start_unix_ms_ = 0;
};

std::string json_quote(const std::string& text);

}  // namespace ktsim
