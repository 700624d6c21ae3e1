// JSON output of the session record.
#include "EventReport.h"

#include <cstdio>
#include <fstream>

namespace ktsim {

// Collects the session record in memory and renders it as JSON. Each value is encoded as it is
// added to a JsonFields, so body only has to quote the keys and join the pairs in insertion order.
// EventReport keeps one JsonFields per event and one for the summary; to_json wraps them with the
// counters, and write_file stores the result.
std::string json_quote(const std::string& text)
{
    std::string out = "\"";
    // Unsigned, so bytes from 0x80 up are copied unchanged instead of comparing as negative and
    // being escaped as control characters.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

JsonFields& JsonFields::add(const std::string& key, long long value)
{
    fields_.emplace_back(key, std::to_string(value));
    return *this;
}

// A string literal would convert to bool before std::string, hence the separate const char*
// overload.
JsonFields& JsonFields::add(const std::string& key, bool value)
{
    fields_.emplace_back(key, value ? "true" : "false");
    return *this;
}

JsonFields& JsonFields::add(const std::string& key, const std::string& value)
{
    fields_.emplace_back(key, json_quote(value));
    return *this;
}

JsonFields& JsonFields::add(const std::string& key, double value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", value);
    fields_.emplace_back(key, buf);
    return *this;
}

std::string JsonFields::body() const
{
    std::string out;
    for (const auto& [key, value] : fields_) {
        if (!out.empty())
            out += ", ";
        out += json_quote(key) + ": " + value;
    }
    return out;
}

JsonFields& EventReport::event(double t_ms, const std::string& type)
{
    // The returned reference points into the vector, so the next call may invalidate it; finish
    // the fields first.
    events_.emplace_back();
    return events_.back().add("t_ms", t_ms).add("type", type);
}

std::string EventReport::to_json() const
{
    char start[32];
    std::snprintf(start, sizeof start, "%.3f", start_unix_ms_);
    std::string out = "{\n  \"start_unix_ms\": " + std::string(start) +
                      ",\n  \"bytes_received\": " + std::to_string(bytes_received_) +
                      ",\n  \"bytes_sent\": " + std::to_string(bytes_sent_);
    const std::string summary = summary_.body();
    if (!summary.empty())
        out += ",\n  \"summary\": {" + summary + "}";
    out += ",\n  \"events\": [";
    for (std::size_t i = 0; i < events_.size(); ++i)
        out += (i ? ",\n    {" : "\n    {") + events_[i].body() + "}";
    return out + "\n  ]\n}\n";
}

bool EventReport::write_file(const std::string& path) const
{
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << to_json();
        // This also fails when the file could not be opened, and returning here leaves an existing
        // report untouched.
        if (!out.flush())
            return false;
    }
    // The inner block has closed the stream by now, so the renamed file is complete.
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace ktsim
