// The text of message boxes: SDL's box does not wrap, so long lines are wrapped before it is
// shown (a guest-failure reason with a path ran off both sides of a 1280-pixel screen).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dialog.h"

namespace {

std::vector<std::string> lines(const std::string& s)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t nl = s.find('\n', start);
        out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) return out;
        start = nl + 1;
    }
}

size_t chars(const std::string& s)
{
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

TEST(MessageText, LongLinesAreWrappedAtSpaces)
{
    const struct {
        const char* text;
        size_t columns;
        const char* want;
    } cases[] = {
        {"short line\n\nkept as it is", 20, "short line\n\nkept as it is"},
        {"the quick brown fox jumps over the lazy dog", 16, "the quick brown\nfox jumps over\nthe lazy dog"},
        // A path longer than a line is cut after a slash.
        {"see /home/user/games/korvinale/psx_last_run_report.json now", 20,
         "see\n/home/user/games/\nkorvinale/\npsx_last_run_report.\njson now"},
        // Indented lines keep their indentation on every piece.
        {"  one two three four five six", 14, "  one two\n  three four\n  five six"},
        // Characters, not bytes: an em dash is one.
        {"a \xE2\x80\x94 b \xE2\x80\x94 c", 5, "a \xE2\x80\x94 b\n\xE2\x80\x94 c"},
        {"anything at all", 0, "anything at all"},
        {"", 10, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform_wrap_message_text(c.text, c.columns), c.want) << c.text;
}

TEST(MessageText, NoLineOfAGuestFailureIsWiderThanTheBox)
{
    const std::string reason =
        "top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live) after 1234 frames in "
        "function 0x80012345 while the game's main loop waited on the CD-ROM drive for its third read\n\nThe "
        "last-run report holds the details:\n/home/someone/a/rather/long/folder/name/for/games/korvinale/build/"
        "psx_last_run_report.json";
    const std::string wrapped = platform_wrap_message_text(reason.c_str(), k_platform_message_columns);
    std::string joined;
    for (const std::string& l : lines(wrapped)) {
        EXPECT_LE(chars(l), k_platform_message_columns) << l;
        joined += l;
    }
    // Nothing is lost but the spaces the breaks replaced.
    std::string squeezed;
    for (char ch : reason)
        if (ch != ' ' && ch != '\n') squeezed += ch;
    std::string got;
    for (char ch : joined)
        if (ch != ' ') got += ch;
    EXPECT_EQ(got, squeezed);
}

} // namespace
