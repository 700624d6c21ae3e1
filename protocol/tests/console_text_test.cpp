// The programs' UTF-8 texts on a console and in a file, against a fake standard stream.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "protocol/ConsoleText.h"

namespace {

struct FakeStream : console_text::Sink {
    explicit FakeStream(bool a_console) : console(a_console) {}
    bool is_console() const override { return console; }
    bool write_wide(const std::u16string& text) override
    {
        wide += text;
        writes.push_back(text.size());
        return true;
    }
    bool write_bytes(std::string_view text) override
    {
        bytes += text;
        writes.push_back(text.size());
        return true;
    }
    bool console;
    std::u16string wide;
    std::string bytes;
    std::vector<std::size_t> writes;
};

const std::string kNoAnswer = "Нет ответа";  // UTF-8 in the source

// A console got the UTF-8 bytes, shown in its code page: "ÐÐµÑ..." on a Western one, and after
// SetConsoleOutputCP(CP_UTF8) the user's console stayed at 65001.
TEST(ConsoleText, AConsoleGetsUtf16AFileOrPipeTheUtf8Bytes)
{
    FakeStream console(true), file(false);
    console_text::write_text(console, kNoAnswer + "\n");
    console_text::write_text(file, kNoAnswer + "\n");
    EXPECT_EQ(console.wide, u"Нет ответа\n");
    EXPECT_TRUE(console.bytes.empty());
    EXPECT_EQ(file.bytes, kNoAnswer + "\n");
    EXPECT_TRUE(file.wide.empty());
}

TEST(ConsoleText, DecodesEveryLengthAndReplacesWhatIsMalformed)
{
    struct Row {
        std::string utf8;
        std::u16string utf16;
    } rows[] = {
        {"a", u"a"},
        {"\xD0\x91", u"Б"},
        {"\xE2\x82\xAC", u"€"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},                // a surrogate pair
        {"\xD0", u"\uFFFD"},                                // cut short
        {"\x80z", u"\uFFFDz"},                              // a continuation byte alone
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/'
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate's UTF-8 form
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    };
    for (const Row& row : rows)
        EXPECT_EQ(console_text::utf16_of(row.utf8), row.utf16) << row.utf8;
}

// The stream buffer fills at any byte: a character it cuts must arrive whole, not as two
// replacement marks, wherever the cut falls.
TEST(ConsoleText, AStreamCutAtAnyByteShowsEveryCharacterWhole)
{
    const std::string text = "a" + kNoAnswer + "\xF0\x9F\x98\x80" + "\xE2\x82\xAC";
    for (std::size_t fill = 0; fill < 1030; ++fill) {
        FakeStream console(true);
        {
            console_text::StreamBuffer buffer(console);
            std::ostream out(&buffer);
            out << std::string(fill, 'x') << text << std::flush << text;
        }
        ASSERT_EQ(console.wide, std::u16string(fill, u'x') + u"aНет ответа\U0001F600€aНет ответа\U0001F600€")
            << "cut after " << fill;
    }
}

TEST(ConsoleText, WholePrefixKeepsBackOnlyAnUnfinishedCharacter)
{
    const struct {
        std::string text;
        std::size_t whole;
    } rows[] = {
        {"", 0},
        {"ab", 2},
        {"a\xD0", 1},
        {"a\xD0\x91", 3},
        {"\xF0\x9F\x98", 0},
        {"\xF0\x9F\x98\x80", 4},
        {"a\x80\x80\x80", 4},  // malformed: nothing to wait for
        {"a\xFF", 2},
    };
    for (const auto& row : rows)
        EXPECT_EQ(console_text::whole_prefix(row.text), row.whole) << row.text.size();
}

}  // namespace
