// The debug server's request parsing, reply buffer and dispatch, run in-process: the field
// rules clients rely on, the reply forms, the reply limit (a cut reply is still one valid
// JSON value) and the access policy.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "debug/server/dbg_command.h"
#include "debug/server/dbg_server_internal.h"
#include "debug/server/dbg_table.h"
#include "geometry/ws_diag.h"
#include "json_check.h"
#include "test_util.h"

namespace {

std::string run(const std::string& line) { return run_debug_request(line); }

// Both readers work on the raw line. The id's base follows its prefix, so 0x1F is 31 and 010 is
// octal 8; text without digits gives 0 and 99999999999 saturates at the int maximum. A line that
// is not an object is itself the command name, with trailing blanks or a carriage return cut off.
TEST(DebugRequest, CommandNameAndId)
{
    struct Case {
        const char* line;
        const char* name;
        int id;
    } cases[] = {
        {"{\"cmd\":\"frame\",\"id\":\"7\"}", "frame", 7},
        {"{\"cmd\":\"frame\",\"id\":0x1F}", "frame", 31},
        {"{\"cmd\":\"frame\",\"id\":\"abc\"}", "frame", 0},
        {"{\"cmd\":\"frame\",\"id\":010}", "frame", 8},
        {"{\"cmd\":\"frame\",\"id\":-3}", "frame", -3},
        {"{\"cmd\":\"frame\",\"id\":99999999999}", "frame", 2147483647},
        {"{\"cmd\":\"frame\",\"arg\":{\"id\":9},\"id\":2}", "frame", 9},  // the first occurrence counts
        {"frame  ", "frame", 0},
        {"frame\r", "frame", 0},
        {"{\"cmd\":12}", "0xC", 0},  // a bare decimal is rewritten as hexadecimal text
        {"{\"cmd\":\"\"}", "", 0},
    };
    for (const Case& c : cases) {
        char name[64];
        dbg_request_command(c.line, name);
        EXPECT_STREQ(name, c.name) << c.line;
        EXPECT_EQ(dbg_request_id(c.line), c.id) << c.line;
    }
    // No size is passed to dbg_request_command, so 64 bytes is part of its contract: a
    // 100-character name comes back as 63 characters and the terminator.
    char name[64];
    dbg_request_command(std::string(100, 'x').c_str(), name);
    EXPECT_EQ(std::strlen(name), 63u);
}

TEST(DebugRequest, FieldReaders)
{
    char out[32];
    // An unquoted decimal is turned into hexadecimal text (4096 becomes 0x1000), while quoted text
    // passes through unchanged. That difference decides what dbg_json_hex makes of the same digits
    // below.
    EXPECT_STREQ(dbg_json_field("{\"addr\":4096}", "addr", out, sizeof out), "0x1000");
    EXPECT_STREQ(dbg_json_field("{\"addr\":\"4096\"}", "addr", out, sizeof out), "4096");
    EXPECT_STREQ(dbg_json_field("{\"a\" : \"x y\"}", "a", out, sizeof out), "x y");
    EXPECT_STREQ(dbg_json_field("{\"a\":-12,\"b\":1}", "a", out, sizeof out), "-12");
    EXPECT_STREQ(dbg_json_field("{\"a\":\"unterminated", "a", out, sizeof out), "unterminated");
    // The size counts the terminator, so 4 bytes hold three characters.
    EXPECT_STREQ(dbg_json_field("{\"a\":\"abcdef\"}", "a", out, 4), "abc");
    EXPECT_EQ(dbg_json_field("{\"a\":1}", "b", out, sizeof out), nullptr);
    EXPECT_STREQ(dbg_json_field("{\"a\":\t1}", "a", out, sizeof out), "\t1");  // tabs are not skipped

    // The third argument is the result for an absent key. Digits are read as hexadecimal with or
    // without a prefix, so a bare 4096 stays 4096 while a quoted one means 0x4096.
    EXPECT_EQ(dbg_json_hex("{\"addr\":4096}", "addr", 7), 0x1000u);
    EXPECT_EQ(dbg_json_hex("{\"addr\":\"4096\"}", "addr", 7), 0x4096u);
    EXPECT_EQ(dbg_json_hex("{\"addr\":\"0x80010000\"}", "addr", 7), 0x80010000u);
    EXPECT_EQ(dbg_json_hex("{\"x\":1}", "addr", 7), 7u);
    // Eleven digits do not fit in 32 bits. The result saturates; keeping the low bits would give
    // 0x456789AB, a plausible but wrong address.
    EXPECT_EQ(dbg_json_hex("{\"addr\":\"123456789ab\"}", "addr", 0), 0xFFFFFFFFu);

    // The integer readers take the base from the prefix, unlike dbg_json_hex. Unreadable text
    // yields the default, here 5, whereas dbg_request_id yields 0 for it.
    EXPECT_EQ(dbg_json_i32("{\"n\":\"010\"}", "n", 5), 8);
    EXPECT_EQ(dbg_json_i32("{\"n\":0x10}", "n", 5), 16);
    EXPECT_EQ(dbg_json_i32("{\"n\":abc}", "n", 5), 5);
    EXPECT_EQ(dbg_json_i32("{\"n\":-99999999999}", "n", 5), INT32_MIN);
    // A negative number wraps in the unsigned reader: -1 becomes 0xFFFFFFFF.
    EXPECT_EQ(dbg_json_u32("{\"n\":-1}", "n", 5), 0xFFFFFFFFu);
    EXPECT_EQ(dbg_json_i64("{\"n\":\"0x100000000\"}", "n", 5), 0x100000000ll);
}

// The return value is the count as the client asked for it, while the count output is clamped to
// 1..2048. A caller can compare the two to see that a request was reduced: 5000 returns 5000 but
// stores 2048.
TEST(DebugRequest, RangeQueryDefaultsAndClamps)
{
    // Left uninitialised on purpose of the check: an empty request must still fill all five
    // outputs.
    uint64_t lo, hi;
    uint32_t alo, ahi;
    int count;
    EXPECT_EQ(dbg_parse_range_query("{}", &lo, &hi, &alo, &ahi, &count), 256);
    EXPECT_EQ(std::make_tuple(lo, hi, alo, ahi, count), std::make_tuple(0ull, 0ull, 0u, 0xFFFFFFFFu, 256));
    EXPECT_EQ(dbg_parse_range_query("{\"seq_lo\":\"0x10\",\"seq_hi\":\"20\",\"addr_lo\":4096,\"count\":5000}", &lo, &hi,
                                    &alo, &ahi, &count),
              5000);
    EXPECT_EQ(std::make_tuple(lo, hi, alo, count), std::make_tuple(16ull, 20ull, 0x1000u, 2048));
    EXPECT_EQ(dbg_parse_range_query("{\"count\":0}", &lo, &hi, &alo, &ahi, &count), 0);
    EXPECT_EQ(count, 1);
}

// The result is the number of ranges, 0 for blank text, -1 for malformed text and -2 when the list
// holds more ranges than the array, here two. A reversed pair, a trailing semicolon and a bound
// wider than 32 bits all count as malformed.
TEST(DebugRequest, RangeList)
{
    AddressRange r[2];
    struct Case {
        const char* text;
        int result;
    } cases[] = {
        {"100,200;300,400", 2}, {"200,100", -1},      {"", 0},          {"   ", 0},         {"0x80000100 , 0x80000200", 1},
        {"1,2;", -1},           {"1,2;3,4;5,6", -2},  {"1,2 x", -1},    {"-1,2", -1},       {"1;2", -1},
        {"0x,5", -1},           {"1,99999999999", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(dbg_parse_range_list(c.text, r, 2), c.result) << c.text;
    // Stored bounds lose their segment bits, so the MIPS KSEG0 address 0x80000100 becomes 0x100
    // and the KSEG1 address 0xA0000200 becomes 0x200.
    ASSERT_EQ(dbg_parse_range_list("0x80000100,0xA0000200", r, 2), 1);
    EXPECT_EQ(r[0].lo, 0x100u);
    EXPECT_EQ(r[0].hi, 0x200u);
}

TEST(DebugReply, HexListKeepsItsMargin)
{
    // Each quoted value takes 12 characters. The bracket, two values and a comma make 26; a third
    // value and the closing bracket would reach 40 and leave no byte for the terminator. The list
    // therefore stops at two values and is still closed.
    char buf[40];
    uint64_t pos = 0;
    const uint32_t values[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    dbg_format_hex_list(buf, sizeof buf, &pos, values, 10);
    EXPECT_STREQ(buf, "[\"0x00000001\",\"0x00000002\"]");
    EXPECT_EQ(pos, std::strlen(buf));
}

TEST(DebugReply, FormsAndEscapes)
{
    EXPECT_EQ(reply_of(5, [] { dbg_reply_ack(5); }), "{\"id\":5,\"ok\":true}\n");
    EXPECT_EQ(reply_of(5, [] { dbg_reply_error(5, "bad \"x\"\\\n"); }),
              "{\"id\":5,\"ok\":false,\"error\":\"bad \\\"x\\\"\\\\\\u000A\"}\n");
    // A piece longer than the formatting buffer on the stack.
    const std::string big(100000, 'a');
    EXPECT_EQ(reply_of(1, [&] { dbg_reply_printf("[\"%s\"]", big.c_str()); }), "[\"" + big + "\"]\n");
    // Outside a running command nothing is taken.
    dbg_reply_begin();
    dbg_reply_end(0);
    dbg_reply_append("late");
    // Starts at 1 so that the zero checked below must have been written by dbg_reply_text.
    uint64_t n = 1;
    dbg_reply_text(&n);
    EXPECT_EQ(n, 0u);
}

TEST(DebugReply, CardTransaction)
{
    CardTransaction t = {};
    t.txn_seq = 3;
    t.slot = 1;
    t.cmd = 0x52;
    t.sector = 0x3F;
    // The byte count bounds both listings: tx ends after 0x52 although the array is longer.
    t.bytes = 2;
    // No name belongs to 9, and the reply must still carry a string for it.
    t.end_reason = 9;
    t.tx[0] = 0x81;
    t.tx[1] = 0x52;
    t.rx[1] = 0x5A;
    const std::string r = reply_of(0, [&] { dbg_reply_card_txn(t, true); });
    EXPECT_TRUE(json_valid(r)) << r;
    EXPECT_NE(r.find("\"end_reason\":\"unknown\""), std::string::npos);
    EXPECT_NE(r.find("\"tx\":[\n\"0x81\"\n,\n\"0x52\"\n],\"rx\":["), std::string::npos) << r;
    EXPECT_NE(r.find("\"live\":true"), std::string::npos);
}

// A listing handler that keeps appending records past the limit.
void append_records(int records, size_t record_size)
{
    const std::string payload(record_size, 'r');
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"entries\":[", 4);
    // The comma goes in front of each record except the first, so text cut after a whole record
    // needs just its brackets closed.
    for (int i = 0; i < records; ++i) dbg_reply_printf("%s{\"i\":%d,\"s\":\"%s\"}", i ? "," : "", i, payload.c_str());
    // Once the limit has been passed this closing part is dropped too, so the ending has to come
    // from the reply buffer itself.
    dbg_reply_append("],\"emitted\":0}");
}

TEST(DebugReply, AReplyAtTheLimitIsClosedAndStaysValidJson)
{
    const std::string r = reply_of(4, [] { append_records(70, 1 << 20); });
    EXPECT_LE(r.size(), k_dbg_reply_limit);
    // The lower bound shows that records were kept until one no longer fitted: less than two 1 MiB
    // records' worth of room may be left unused.
    EXPECT_GT(r.size(), k_dbg_reply_limit - (2u << 20));
    std::string where;
    EXPECT_TRUE(json_valid(r, &where)) << where;
    EXPECT_EQ(r.substr(r.size() - 20), "],\"truncated\":true}\n");
    EXPECT_EQ(r.compare(0, 27, "{\"id\":4,\"ok\":true,\"entries\""), 0);
}

// A handler that checks dbg_reply_room before each entry can finish its own JSON. An entry adds
// about 1003 characters and is started with more than 1164 free, which leaves some 160 for the
// closing text and the real entry count.
TEST(DebugReply, ListingsThatWatchTheRoomKeepTheirClosingPart)
{
    dbg_reply_set_limit(70000);
    const std::string r = reply_of(4, [] {
        const std::string payload(1000, 'r');
        dbg_reply_printf("{\"id\":4,\"ok\":true,\"entries\":[");
        int i = 0;
        while (dbg_reply_room() > 1100 + 64) dbg_reply_printf("%s\"%s\"", i++ ? "," : "", payload.c_str());
        dbg_reply_printf("],\"emitted\":%d}", i);
    });
    // The limit outlives the reply, so it is put back before the checks; otherwise later tests
    // would run with 70000.
    dbg_reply_set_limit(k_dbg_reply_limit);
    EXPECT_TRUE(json_valid(r)) << r.substr(r.size() - 40);
    EXPECT_EQ(r.find("truncated"), std::string::npos);
    EXPECT_NE(r.find("\"emitted\":"), std::string::npos);
}

// With the whole reply in a single piece there is no earlier text to keep and close, so the client
// gets an error instead of a truncated value.
TEST(DebugReply, AOnePieceReplyOverTheLimitBecomesTheError)
{
    dbg_reply_set_limit(65536);
    const std::string big(70000, 'b');
    const std::string r = reply_of(6, [&] { dbg_reply_printf("{\"id\":6,\"ok\":true,\"hex\":\"%s\"}", big.c_str()); });
    dbg_reply_set_limit(k_dbg_reply_limit);
    EXPECT_EQ(r, "{\"id\":6,\"ok\":false,\"error\":\"reply too large\"}\n");
}

// The text is closed in place and the new length returned, or 0 if that is impossible. For
// {"a":[1,2, the trailing comma goes, the bracket is closed, and the marker is added to the
// outermost object. A top-level array has no place for a marker, and a complete value stays as it
// is. Brackets inside strings do not count, and a dangling backslash is removed because it would
// escape the added quote.
TEST(DebugReply, ClosingCutTexts)
{
    struct Case {
        const char* cut;
        const char* closed;  // "" when the text cannot be closed
    } cases[] = {
        {"{\"a\":[1,2,\n", "{\"a\":[1,2],\"truncated\":true}\n"},
        {"{\"a\":[{\"b\":1},\n", "{\"a\":[{\"b\":1}],\"truncated\":true}\n"},
        {"{\"a\":\n", "{\"a\":null,\"truncated\":true}\n"},
        {"{\"a\"\n", "{\"a\":null,\"truncated\":true}\n"},
        {"{\"a\":\"te", "{\"a\":\"te\",\"truncated\":true}\n"},
        {"{\"a\":\"x\\", "{\"a\":\"x\",\"truncated\":true}\n"},
        {"{\n", "{\"truncated\":true}\n"},
        {"[1,[2,\n", "[1,[2]]\n"},
        {"{\"a\":1,\n", "{\"a\":1,\"truncated\":true}\n"},
        {"{\"s\":\"}]\",\"l\":[\n", "{\"s\":\"}]\",\"l\":[],\"truncated\":true}\n"},
        {"{\"a\":1}\n", "{\"a\":1}\n"},
        {"", ""},
        {"]\n", ""},
    };
    for (const Case& c : cases) {
        // Larger than the cut text because closing can lengthen it; the third argument is this
        // capacity.
        char text[256];
        std::snprintf(text, sizeof text, "%s", c.cut);
        const uint64_t n = dbg_json_close_cut(text, std::strlen(c.cut), sizeof text);
        EXPECT_EQ(std::string(text, size_t(n)), c.closed) << c.cut;
        if (n) {
            EXPECT_TRUE(json_valid(std::string(text, size_t(n)))) << c.cut;
        }
    }
}

TEST(DebugDispatch, UnknownCommandsGetTheErrorForm)
{
    EXPECT_EQ(run("{\"cmd\":\"no_such\",\"id\":5}"), "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}\n");
    // The number reaches the lookup as the name 0xC, which is not in the table.
    EXPECT_EQ(run("{\"cmd\":12,\"id\":5}"), "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(run("{\"cmd\":\"\"}"), "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
    // An empty line gets no reply at all, unlike an empty command name, which gets the error with
    // id 0.
    EXPECT_EQ(run(""), "");
}

TEST(DebugDispatch, StateChangingCommandsNeedTheOptIn)
{
    dbg_set_control_allowed(false);
    EXPECT_EQ(run("{\"cmd\":\"write_ram\",\"id\":3,\"addr\":\"80010000\",\"val\":1}"),
              std::string("{\"id\":3,\"ok\":false,\"error\":\"") + k_dbg_control_refused + "\"}\n");
    dbg_set_control_allowed(true);
    // With the opt-in the same command gets past the policy to its argument check. Leaving out
    // addr proves that without writing to memory.
    EXPECT_EQ(run("{\"cmd\":\"write_ram\",\"id\":3}"), "{\"id\":3,\"ok\":false,\"error\":\"missing addr\"}\n");
    // The permission is kept between requests, so it is withdrawn again for the tests that follow.
    dbg_set_control_allowed(false);
}

TEST(DebugDispatch, TableNamesAreUniqueAndTheWidescreenCommandsAreRegistered)
{
    std::set<std::string> names;
    // Both levels are ended by a null entry: a family without commands, and a command without a
    // name.
    for (const DebugCommandFamily* f = dbg_command_families; f->commands; ++f)
        for (const DebugCommand* c = f->commands; c->name; ++c) {
            EXPECT_TRUE(names.insert(c->name).second) << c->name;
            EXPECT_NE(c->handler, nullptr) << c->name;
        }
    // Each widescreen command must also be found through the general lookup, and must answer a
    // request that carries nothing but an id with valid JSON repeating that id.
    for (const WsDebugCommand* c = ws_debug_commands; c->name; ++c) {
        EXPECT_NE(dbg_find_command(c->name), nullptr) << c->name;
        const std::string r = run(std::string("{\"cmd\":\"") + c->name + "\",\"id\":11}");
        EXPECT_TRUE(json_valid(r)) << r;
        EXPECT_EQ(r.compare(0, 8, "{\"id\":11"), 0) << r;
    }
}

} // namespace
