// The standard output and error streams as the programs' UTF-8 texts reach them
// (protocol/ConsoleText.h): a console through WriteConsoleW, a file or a pipe through the C
// runtime's stream, so its line ends stay as the runtime writes them.
#pragma once

#include <cstdio>
#include <string_view>

#include "protocol/ConsoleText.h"

namespace platform {

class StandardStreamSink : public console_text::Sink {
public:
    // `stream` is stdout or stderr.
    explicit StandardStreamSink(std::FILE* stream);

    bool is_console() const override { return console; }
    bool write_wide(const std::u16string& text) override;
    bool write_bytes(std::string_view text) override;

private:
    std::FILE* const stream;
    void* const handle;  // the stream's console handle
    const bool console;
};

// The sink of stdout and of stderr, made on first use and never destroyed, so a message at
// process exit still has it.
StandardStreamSink& standard_output();
StandardStreamSink& standard_error();

// Writes UTF-8 `text` to `stream` (stdout or stderr) at once.
void write_standard(std::FILE* stream, std::string_view text);

}  // namespace platform
