// The resident cache's reports: the status JSON and the event ring's JSON against exact text,
// JSON string escaping, the exact-capacity rule, and the guest-range digest check.
#include "cdrom/resident_cache.h"
#include "cdrom/resident_report.h"
#include "core/bus.h"
#include "core/probe.h"
#include "core/timing.h"
#include "platform/checksum.h"
#include "tests/support/mod_disc_setup.h"
#include "tests/support/test_machine.h"

#include "disc_fixture.h"

#include <gtest/gtest.h>

#include <regex>

using namespace fixture;

namespace {

// Fails the calling test without stopping it if the report is refused. The vector starts
// zero-filled, so the returned text ends at the first zero byte and is empty when nothing was
// written.
std::string status_json()
{
    std::vector<char> buf(1 << 16);
    EXPECT_TRUE(resident_status_json(buf.data(), uint32_t(buf.size())));
    return buf.data();
}

// Passes lo and hi as inclusive frame bounds and count as the largest number of events to list.
// The 4 MiB buffer leaves 512 bytes for each of the 8192 events a full ring holds, so a refusal
// here does not come from a long listing.
std::string events_json(uint64_t lo, uint64_t hi, uint32_t count)
{
    std::vector<char> buf(4 << 20);
    EXPECT_TRUE(resident_events_json(buf.data(), uint32_t(buf.size()), lo, hi, count));
    return buf.data();
}

// The surrounding quotes come from resident_json_escape itself, so an empty input gives a
// two-character result.
std::string escaped(const char* text)
{
    std::string out;
    resident_json_escape(text, out);
    return out;
}

// The text before `"ms":` and whether the rest is one decimal and the closing brackets.
std::string without_ms(const std::string& json)
{
    // The pattern also checks the format: a number, a point, exactly one digit, then the closing
    // brace. `"ms":0.3}` becomes `"ms":_}`, while `"ms":0.34}` stays as it is and makes the exact
    // comparison fail.
    static const std::regex ms(",\"ms\":[0-9]+\\.[0-9]\\}");
    return std::regex_replace(json, ms, ",\"ms\":_}");
}

} // namespace

TEST(ResidentJson, EscapesControlBytesQuotesAndBackslashesOnly)
{
    struct Case {
        const char* text;
        const char* json;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\tb", "\"a\\u0009b\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
        {"\xc3\xa9\xff", "\"\xc3\xa9\xff\""},
        {"line\n", "\"line\\u000a\""},
    };
    for (const Case& c : cases) EXPECT_EQ(escaped(c.text), c.json) << c.text;
    // The function appends: text already in the target stays in front, which lets a caller build a
    // larger document piece by piece.
    std::string target = "[";
    resident_json_escape("x", target);
    EXPECT_EQ(target, "[\"x\"");
}

TEST(ResidentStatusJson, EmptyTableAndExactCapacity)
{
    resident_status_reset();
    EXPECT_EQ(status_json(), "[]");
    // The x bytes reveal a write: after the refused call the first byte must be untouched. "[]"
    // needs two characters and a zero, so capacity 2 fails and 3 succeeds.
    char buf[3] = {'x', 'x', 'x'};
    EXPECT_FALSE(resident_status_json(buf, 2));  // "[]" without room for its zero
    EXPECT_EQ(buf[0], 'x');
    EXPECT_TRUE(resident_status_json(buf, 3));
    EXPECT_STREQ(buf, "[]");
    EXPECT_FALSE(resident_status_json(nullptr, 100));
}

TEST(ResidentStatusJson, PreparedAndFailedEntries)
{
    // The status table and the mod state outlive a single test. Both are cleared here as well as
    // at the end, because a failing ASSERT returns before the final resets.
    resident_status_reset();
    mod_test_reset();
    TempDir dir;
    IsoPlan plan;
    plan.files.push_back({"", "SYSTEM.CNF", bytes_of(system_cnf("SLUS_123.45;1"))});
    // 3000 bytes need two 2048-byte sectors, which is why the report below shows 4096 bytes and
    // not 3000.
    plan.files.push_back({"", "A.DAT", std::vector<uint8_t>(3000, 0x41)});
    write_file(dir / "disc.bin", to_raw(build_iso(plan), 0, 2));
    const std::string disc = (dir / "disc.bin").string();
    mod_test_use_disc(disc.c_str());

    ResidentSpecEntry entries[1] = {{"A.DAT", 0, nullptr}};
    ResidentSpec spec = {};
    spec.size = sizeof spec;
    // The quote and the tab make the title go through JSON escaping in the report.
    spec.title = "say \"hi\"\tnow";
    spec.format = "lvl";
    spec.entries = entries;
    spec.count = 1;
    ASSERT_NE(resident_prepare_pack(&spec), nullptr);
    // The same spec is used again with a new title and entry list, so its size, format and count
    // carry over to the second row. The failed preparation returns null but still leaves a row
    // with its error text.
    ResidentSpecEntry missing[1] = {{"GONE.DAT", 0, nullptr}};
    spec.title = "second";
    spec.entries = missing;
    ASSERT_EQ(resident_prepare_pack(&spec), nullptr);

    const std::string json = status_json();
    // The elapsed time differs from run to run, so it is masked before the rows are compared. Rows
    // appear in the order the packs were prepared.
    EXPECT_EQ(without_ms(json),
              "[{\"title\":\"say \\\"hi\\\"\\u0009now\",\"format\":\"lvl\","
              "\"state\":\"prepared (uncached: no mod plan)\",\"error\":\"\",\"path\":\"\","
              "\"files\":1,\"modified\":1,\"derived\":0,\"blobs\":1,\"bytes\":4096,\"ms\":_},"
              "{\"title\":\"second\",\"format\":\"lvl\",\"state\":\"failed\","
              "\"error\":\"GONE.DAT: not found on the disc\",\"path\":\"\","
              "\"files\":0,\"modified\":0,\"derived\":0,\"blobs\":0,\"bytes\":0,\"ms\":_}]")
        << json;
    // The capacity rule holds for a filled table too: the text length alone is refused, and one
    // more byte for the zero is enough.
    std::vector<char> buf(json.size() + 1);
    EXPECT_FALSE(resident_status_json(buf.data(), uint32_t(json.size())));
    EXPECT_TRUE(resident_status_json(buf.data(), uint32_t(json.size() + 1)));
    mod_test_reset();
    resident_status_reset();
}

TEST(ResidentEvents, EmptyRingAndOneEventExactly)
{
    resident_events_reset();
    EXPECT_EQ(events_json(0, ~0ull, 4096), "{\"total\":0,\"capacity\":8192,\"entries\":[]}");
    // The last argument is a flag: 5 is returned and stored as 1. A null or empty operation name
    // is recorded as "?".
    EXPECT_EQ(resident_record_event("cd_read", 3, 1234, 2048, 5), 1);
    EXPECT_EQ(resident_record_event(nullptr, -1, 7, 0, 0), 0);
    EXPECT_EQ(resident_record_event("", 0, 8, 1, 0), 0);
    // Frame and cycle are read after recording. The expected text holds because nothing in this
    // test advances the machine between the three events and this line.
    const std::string frame = std::to_string(probe_frame_index()), cycle = std::to_string(timing_now());
    EXPECT_EQ(events_json(0, ~0ull, 4096),
              "{\"total\":3,\"capacity\":8192,\"entries\":["
              "{\"seq\":0,\"frame\":" + frame + ",\"cycle\":" + cycle +
                  ",\"op\":\"cd_read\",\"file\":3,\"lba\":1234,\"bytes\":2048,\"served\":1},"
                  "{\"seq\":1,\"frame\":" + frame + ",\"cycle\":" + cycle +
                  ",\"op\":\"?\",\"file\":-1,\"lba\":7,\"bytes\":0,\"served\":0},"
                  "{\"seq\":2,\"frame\":" + frame + ",\"cycle\":" + cycle +
                  ",\"op\":\"?\",\"file\":0,\"lba\":8,\"bytes\":1,\"served\":0}]}");
    resident_events_reset();
}

TEST(ResidentEvents, TheRingKeepsTheLast8192AndFiltersByFrame)
{
    resident_events_reset();
    // 10000 events overflow the 8192 slots, so the oldest one left has sequence number 10000 -
    // 8192 = 1808. The total still counts the overwritten events.
    for (int i = 0; i < 10000; i++) resident_record_event("r", i, uint32_t(i), 0, 1);
    const std::string all = events_json(0, ~0ull, 100000);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(all.rfind("{\"total\":10000,\"capacity\":8192,\"entries\":[{\"seq\":1808,", 0), 0u) << all.substr(0, 80);
    size_t entries = 0;
    for (size_t at = all.find("\"seq\":"); at != std::string::npos; at = all.find("\"seq\":", at + 1)) entries++;
    EXPECT_EQ(entries, 8192u);
    EXPECT_NE(all.find("{\"seq\":9999,"), std::string::npos);

    // A small count selects the newest events but lists them oldest first: 9997, 9998, 9999.
    const std::string three = events_json(0, ~0ull, 3);
    const size_t first = three.find("\"seq\":9997,"), second = three.find("\"seq\":9998,"),
                 third = three.find("\"seq\":9999,");
    ASSERT_NE(first, std::string::npos) << three;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_EQ(three.find("\"seq\":9996,"), std::string::npos);

    // Every event of this test was recorded at the same frame.
    const uint64_t frame = probe_frame_index();
    // A lower bound above the upper one, a range past the current frame and a count of zero give
    // an empty list, not a failure, and the total stays unfiltered.
    EXPECT_EQ(events_json(frame + 1, frame, 10), "{\"total\":10000,\"capacity\":8192,\"entries\":[]}");
    EXPECT_EQ(events_json(frame + 1, ~0ull, 10), "{\"total\":10000,\"capacity\":8192,\"entries\":[]}");
    EXPECT_NE(events_json(frame, frame, 10).find("\"seq\":9999,"), std::string::npos);
    EXPECT_EQ(events_json(0, ~0ull, 0), "{\"total\":10000,\"capacity\":8192,\"entries\":[]}");

    const std::string exact = "{\"total\":10000,\"capacity\":8192,\"entries\":[]}";
    std::vector<char> buf(exact.size() + 1);
    EXPECT_FALSE(resident_events_json(buf.data(), uint32_t(exact.size()), 0, ~0ull, 0));
    EXPECT_TRUE(resident_events_json(buf.data(), uint32_t(exact.size() + 1), 0, ~0ull, 0));
    EXPECT_FALSE(resident_events_json(nullptr, 1000, 0, ~0ull, 0));
    resident_events_reset();
}

TEST(ResidentGuestRanges, DigestOfGuestBytesInOrder)
{
    TempDir dir;
    write_file(dir / "rom.bin", std::vector<uint8_t>(k_bus_rom_size, 0));
    test_bus_reset((dir / "rom.bin").c_str(), false);
    std::vector<uint8_t> bytes;
    // The value wraps at 256, so i = 37 stores 259 - 256 = 3. The host copy below uses the same
    // formula and must stay in step with it.
    for (uint32_t i = 0; i < 300; i++) bus_write8(0x80010000 + i, uint8_t(i * 7));
    for (uint32_t i = 0; i < 20; i++) bus_write8(0x80020000 + i, uint8_t(0xA0 + i));
    for (uint32_t i = 0; i < 300; i++) bytes.push_back(uint8_t(i * 7));
    for (uint32_t i = 0; i < 20; i++) bytes.push_back(uint8_t(0xA0 + i));
    uint8_t d[32];
    sha256(bytes.data(), bytes.size(), d);
    static const char k[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : d) hex += std::string{k[b >> 4], k[b & 15]};
    std::string upper = hex;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));

    // Range ends are exclusive: 0x12C is 300 bytes and 0x14 is 20. The empty middle range adds
    // nothing to the digest, so the result equals the hash of the two blocks joined in array
    // order.
    const ResidentGuestRange ranges[3] = {{0x80010000, 0x8001012C}, {0x80030000, 0x80030000}, {0x80020000, 0x80020014}};
    EXPECT_TRUE(resident_guest_ranges_match(ranges, 3, hex.c_str()));
    // The digest text must be 64 lowercase hex digits: uppercase and a 65th character are both
    // refused.
    EXPECT_FALSE(resident_guest_ranges_match(ranges, 3, upper.c_str()));
    EXPECT_FALSE(resident_guest_ranges_match(ranges, 3, (hex + "0").c_str()));
    EXPECT_FALSE(resident_guest_ranges_match(ranges, 1, hex.c_str()));
    EXPECT_FALSE(resident_guest_ranges_match(ranges, 0, hex.c_str()));
    EXPECT_FALSE(resident_guest_ranges_match(nullptr, 3, hex.c_str()));
    EXPECT_FALSE(resident_guest_ranges_match(ranges, 3, nullptr));
    const ResidentGuestRange backwards[1] = {{0x80010010, 0x80010000}};
    EXPECT_FALSE(resident_guest_ranges_match(backwards, 1, hex.c_str()));
    test_machine_release();
}
