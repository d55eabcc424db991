// Replays GTE cases recorded on a real console: all 64 registers are written through the
// MTC2/CTC2 paths, the command runs, and all 64 are read back through MFC2/CFC2 and
// compared exactly; once through the moves of the interpreter and once through the inline
// moves of translated code. The recording stays outside the project; without it the tests skip, unless
// KORV_REQUIRE_TESTDATA=1 (set by CI) says it must be there: then they fail.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cpu_context.h"
#include "geometry/gte.h"
#include "geometry/gte_moves.h"

namespace {

// One recorded console run. Both arrays hold the data registers at 0..31 and the control registers
// at 32..63, so control register 26 is in[58].
struct HardwareCase {
    uint32_t test_number = 0;
    uint32_t group = 0;       // opcode of the group (0x40: register writes alone)
    bool has_command = false;
    uint32_t command = 0;
    std::string command_text;
    uint32_t in[64] = {};
    uint32_t out[64] = {};
    // These count register lines, not distinct registers: the 64th output line closes a case, and
    // AllCasesParse checks the input count.
    int in_count = 0, out_count = 0;
};

// The shared test-data folder: KORV_SHARED_TESTDATA of the environment, else the build's.
const std::string& vectors_path() {
    // The path is built once, on the first call. A variable that is set but empty counts as unset,
    // so the build's folder is used.
    static const std::string path = [] {
        const char* env = std::getenv("KORV_SHARED_TESTDATA");
        return std::string(env && *env ? env : KORV_SHARED_TESTDATA) + "/gte/gte_valid_0xc0ffee_50.log";
    }();
    return path;
}

// Parses the whole log; an empty list when the file is missing. Malformed lines fail the
// test that asked, through the returned error text.
const std::vector<HardwareCase>& hardware_cases(bool* present, std::string* error) {
    // The log is parsed once per process and shared by the tests. Setting loaded before the file
    // is opened means a missing file is not looked for again.
    static std::vector<HardwareCase> cases;
    static bool loaded = false, found = false;
    static std::string parse_error;
    if (!loaded) {
        loaded = true;
        std::ifstream in(vectors_path());
        found = static_cast<bool>(in);
        std::string line;
        // The group comes from a dashed header and holds for the tests after it, until the next
        // header that names an opcode.
        uint32_t group = 0;
        HardwareCase cur;
        bool open = false;
        while (found && std::getline(in, line)) {
            unsigned a = 0, b = 0;
            char name[32];
            if (line.rfind("--------------", 0) == 0) {
                if (std::sscanf(line.c_str(), "-------------- GTE 0x%x", &a) == 1) group = a;
            } else if (std::sscanf(line.c_str(), "Test %u", &a) == 1) {
                // A new test header drops a case that has not yet received its 64 outputs. That
                // case is then absent from the list, which the count in AllCasesParse shows.
                cur = HardwareCase();
                cur.test_number = a;
                cur.group = group;
                open = true;
            } else if (open && std::sscanf(line.c_str(), "> r[%u] = 0x%x", &a, &b) == 2 && a < 64) {
                cur.in[a] = b;
                ++cur.in_count;
            } else if (open && std::sscanf(line.c_str(), "< r[%u] = 0x%x", &a, &b) == 2 && a < 64) {
                cur.out[a] = b;
                // The last output completes the case. Clearing open makes later lines ignored
                // until the next test header, so the command line has to come before the outputs
                // end.
                if (++cur.out_count == 64) {
                    cases.push_back(cur);
                    open = false;
                }
            } else if (open && std::sscanf(line.c_str(), "GTE 0x%x %31s", &a, name) == 2) {
                unsigned sf = 0, lm = 0, tx = 0, vx = 0, mx = 0;
                const char* fields = std::strchr(line.c_str(), '(');
                if (!fields || std::sscanf(fields, "(sf=%u, lm=%u, tx=%u, vx=%u, mx=%u)", &sf, &lm, &tx, &vx, &mx) != 5) {
                    // The case stays open without a command and parsing goes on; a later bad line
                    // replaces this text.
                    parse_error = "cannot read the command fields of: " + line;
                    continue;
                }
                cur.has_command = true;
                // Packs the fields at their places in the command word: opcode 0x12 with sf=1,
                // tx=3 and the rest 0 gives 0x12 | 0x80000 | 0x6000 = 0x86012.
                cur.command = (a & 0x3F) | (sf << 19) | (mx << 17) | (vx << 15) | (tx << 13) | (lm << 10);
                cur.command_text = line;
            }
        }
    }
    *present = found;
    *error = parse_error;
    return cases;
}

// Whether a missing recording is a failure (CI sets KORV_REQUIRE_TESTDATA=1).
bool recording_required() {
    const char* v = std::getenv("KORV_REQUIRE_TESTDATA");
    return v && std::strcmp(v, "1") == 0;
}

// This is a macro because FAIL and GTEST_SKIP return from the function they stand in; inside a
// helper function the calling test would run on.
#define REQUIRE_RECORDING(present)                                                                   \
    do {                                                                                             \
        if (!(present) && recording_required())                                                      \
            FAIL() << "GTE hardware vectors not found at " << vectors_path()                          \
                   << " (KORV_REQUIRE_TESTDATA=1: the shared test data must be beside the project)"; \
        if (!(present)) GTEST_SKIP() << "GTE hardware vectors not found at " << vectors_path();      \
    } while (0)

class GteHardware : public ::testing::TestWithParam<uint32_t> {};

TEST(GteHardwareFile, AllCasesParse) {
    bool present = false;
    std::string error;
    const auto& cases = hardware_cases(&present, &error);
    REQUIRE_RECORDING(present);
    EXPECT_EQ(error, "");
    EXPECT_EQ(cases.size(), 1150u);
    for (const HardwareCase& c : cases) {
        EXPECT_EQ(c.in_count, 64) << "test " << c.test_number;
        // Group 0x40 consists of register writes, so a command there, or none elsewhere, means the
        // log was misread.
        EXPECT_EQ(c.has_command, c.group != 0x40) << "test " << c.test_number;
    }
}

TEST_P(GteHardware, MatchesConsole) {
    bool present = false;
    std::string error;
    const auto& cases = hardware_cases(&present, &error);
    REQUIRE_RECORDING(present);

    // Both passes share the limit of 40 messages, so a broken command does not flood the output;
    // the test has failed by then anyway.
    int ran = 0, reported = 0;
    for (const HardwareCase& c : cases) {
        if (c.group != GetParam()) continue;
        ++ran;
        for (bool inline_moves : {false, true}) {
            CpuContext ctx{};
            // The moves keep the canonical form but do not create it: a zeroed file holds 0 in
            // LZCR, where a zero source must read 32.
            gte_normalize_registers(&ctx);
            // The order matters because of side effects: writing 15 pushes the SXY registers
            // filled just before, and writing 28 replaces IR1 to IR3.
            for (uint32_t r = 0; r < 32; ++r)
                (inline_moves ? gte_move_to_data : gte_write_data)(&ctx, r, c.in[r]);
            for (uint32_t r = 0; r < 32; ++r)
                (inline_moves ? gte_move_to_control : gte_write_control)(&ctx, r, c.in[32 + r]);
            if (c.has_command) gte_command(&ctx, c.command);
            for (uint32_t r = 0; r < 64; ++r) {
                uint32_t got = r < 32 ? (inline_moves ? gte_move_from_data : gte_read_data)(&ctx, r)
                                      : (inline_moves ? gte_move_from_control : gte_read_control)(&ctx, r - 32);
                if (got != c.out[r] && reported < 40) {
                    ++reported;
                    ADD_FAILURE() << "test " << c.test_number << " "
                                  << (c.has_command ? c.command_text : std::string("register writes alone"))
                                  << (inline_moves ? " (inline moves)" : "") << ": r[" << r << "] expected 0x"
                                  << std::hex << c.out[r] << " got 0x" << got;
                }
            }
        }
    }
    // Without this, a group absent from the log would pass with nothing compared.
    EXPECT_GT(ran, 0) << "no recorded cases for group 0x" << std::hex << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Commands, GteHardware,
                         ::testing::Values(0x01u, 0x06u, 0x0Cu, 0x10u, 0x11u, 0x12u, 0x13u, 0x14u, 0x16u, 0x1Bu,
                                           0x1Cu, 0x1Eu, 0x20u, 0x28u, 0x29u, 0x2Au, 0x2Du, 0x2Eu, 0x30u, 0x3Du,
                                           0x3Eu, 0x3Fu, 0x40u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             char buf[16];
                             std::snprintf(buf, sizeof buf, "op%02X", info.param);
                             return std::string(buf);
                         });

}  // namespace
