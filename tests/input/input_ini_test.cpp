// input.ini: source names, the default text, the loader and the port settings keys.
#include "fake_gamepads.h"
#include "temp_folder.h"

#include "input/controls.h"
#include "input/keybinds.h"

#include <gtest/gtest.h>

namespace {

struct SourceCase {
    const char* text;
    std::vector<InputSource> want;
};

bool same(const std::vector<InputSource>& a, const std::vector<InputSource>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].index != b[i].index) return false;
    return true;
}

constexpr uint32_t B = INPUT_SOURCE_BUTTON, P = INPUT_SOURCE_AXIS_POS, N = INPUT_SOURCE_AXIS_NEG;

TEST(InputSourceNames, TableOfNames)
{
    const SourceCase cases[] = {
        {"", {}}, {"none", {}}, {"Disabled", {}},
        {"a", {{B, 0}}}, {"B", {{B, 1}}}, {" x ", {{B, 2}}}, {"y", {{B, 3}}},
        {"back", {{B, 4}}}, {"view", {{B, 4}}}, {"select", {{B, 4}}}, {"guide", {{B, 5}}},
        {"start", {{B, 6}}}, {"menu", {{B, 6}}}, {"leftstick", {{B, 7}}}, {"rightstick", {{B, 8}}},
        {"leftshoulder", {{B, 9}}}, {"lb", {{B, 9}}}, {"l1", {{B, 9}}},
        {"rightshoulder", {{B, 10}}}, {"RB", {{B, 10}}}, {"r1", {{B, 10}}},
        {"dpup", {{B, 11}}}, {"dpadup", {{B, 11}}}, {"dpdown", {{B, 12}}}, {"dpaddown", {{B, 12}}},
        {"dpleft", {{B, 13}}}, {"dpadleft", {{B, 13}}}, {"dpright", {{B, 14}}}, {"dpadright", {{B, 14}}},
        {"lefttrigger", {{P, 4}}}, {"lefttrigger+", {{P, 4}}}, {"lefttrigger-", {{N, 4}}},
        {"lt", {{P, 4}}}, {"l2", {{P, 4}}}, {"righttrigger", {{P, 5}}}, {"rt-", {{N, 5}}}, {"r2", {{P, 5}}},
        {"leftx", {}}, {"leftx-", {{N, 0}}}, {"leftx+", {{P, 0}}}, {"lefty-", {{N, 1}}},
        {"rightx+", {{P, 2}}}, {"righty-", {{N, 3}}},
        {"lsright", {{P, 0}}}, {"lsleft", {{N, 0}}}, {"lsdown", {{P, 1}}}, {"lsup", {{N, 1}}},
        {"rsright", {{P, 2}}}, {"rsleft", {{N, 2}}}, {"rsdown", {{P, 3}}}, {"rsup", {{N, 3}}},
        {"a+", {{B, 0}}}, {"a-", {{B, 0}}},
        {"misc1", {{B, 15}}}, {"paddle1", {{B, 16}}}, {"touchpad", {{B, 20}}},
        {"bogus", {}}, {"leftx\xE2\x88\x92", {}},
        {"a, rightshoulder", {{B, 0}, {B, 10}}}, {"nothing,dpup,,b", {{B, 11}, {B, 1}}},
    };
    for (const SourceCase& c : cases) EXPECT_TRUE(same(input_parse_source(c.text), c.want)) << c.text;
}

class InputIni : public ::testing::Test {
protected:
    void SetUp() override { fake_gamepads_install(); }
    void TearDown() override { fake_gamepads_remove(); }
    TempFolder dir;
    std::string program() const { return dir.file("korvinale"); }
};

TEST_F(InputIni, FirstStartWritesTheDefaultTextByteForByte)
{
    input_load_config(program().c_str());
    const std::string text = dir.read("input.ini");
    EXPECT_EQ(text.size(), 872u);
    EXPECT_EQ(text, std::string(k_input_ini_default));
    EXPECT_NE(text.find("+/\xE2\x88\x92; both forms"), std::string::npos);
    EXPECT_TRUE(dir.exists("keybinds.ini"));
    InputMapping builtin;
    input_mapping_builtin(&builtin);
    for (int i = 0; i < k_pad_control_count; ++i)
        EXPECT_TRUE(same(input_default_mapping()->entries[i].sources, builtin.entries[i].sources)) << i;
}

TEST_F(InputIni, DefaultTextReadsBackAsTheBuiltInMapping)
{
    input_parse_config_text(k_input_ini_default);
    InputMapping builtin;
    input_mapping_builtin(&builtin);
    for (int i = 0; i < k_pad_control_count; ++i)
        EXPECT_TRUE(same(input_default_mapping()->entries[i].sources, builtin.entries[i].sources)) << i;
    EXPECT_EQ(g_input_global_deadzone, 3277);
}

TEST_F(InputIni, MappingLinesAndComments)
{
    dir.write("input.ini", "[mapping]\ncross = a, rightshoulder\nl2 = lefttrigger+\nr2 = leftx\n"
                           "square = x ; comment\ntriangle = y#1\n");
    input_load_config(program().c_str());
    const InputMapping* m = input_default_mapping();
    EXPECT_TRUE(same(m->entries[PAD_CROSS].sources, {{B, 0}, {B, 10}}));
    EXPECT_TRUE(same(m->entries[PAD_L2].sources, {{P, 4}}));
    EXPECT_TRUE(same(m->entries[PAD_R2].sources, {}));
    EXPECT_TRUE(same(m->entries[PAD_SQUARE].sources, {{B, 2}}));
    EXPECT_TRUE(same(m->entries[PAD_TRIANGLE].sources, {{B, 3}}));
}

TEST_F(InputIni, DeadzoneClamps)
{
    input_parse_config_text("[controller]\ndeadzone = -5\n");
    EXPECT_EQ(g_input_global_deadzone, 0);
    input_parse_config_text("[Controller]\nDEADZONE = 99999\n");
    EXPECT_EQ(g_input_global_deadzone, 32767);
    input_parse_config_text("[other]\ndeadzone = 100\n");
    EXPECT_EQ(g_input_global_deadzone, 32767);
}

TEST_F(InputIni, DisabledControllerEmptiesEveryMappingAlsoEarlierDeviceSections)
{
    input_parse_config_text("[Mapping.03000000DEADBEEF]\ncross = b\n[controller]\nenabled = off\n");
    for (const InputMappingEntry& e : input_default_mapping()->entries) EXPECT_TRUE(e.sources.empty());
    ASSERT_EQ(input_device_mappings().count("03000000deadbeef"), 1u);
    for (const InputMappingEntry& e : input_device_mappings()["03000000deadbeef"].entries)
        EXPECT_TRUE(e.sources.empty());
}

TEST_F(InputIni, UnknownBooleanKeepsTheValue)
{
    input_parse_config_text("[controller]\nenabled = maybe\n");
    EXPECT_FALSE(input_default_mapping()->entries[PAD_CROSS].sources.empty());
}

TEST_F(InputIni, DeviceSectionCopiesTheDefaultAsItStandsAtThatLine)
{
    input_parse_config_text("[mapping.aa]\ncross = y\n[mapping]\ncircle = x\n[mapping.bb]\nsquare = a\n");
    auto& dev = input_device_mappings();
    // "aa" was copied from the built-in default; "bb" after the circle edit.
    EXPECT_TRUE(same(dev["aa"].entries[PAD_CIRCLE].sources, {{B, 1}}));
    EXPECT_TRUE(same(dev["aa"].entries[PAD_CROSS].sources, {{B, 3}}));
    EXPECT_TRUE(same(dev["bb"].entries[PAD_CIRCLE].sources, {{B, 2}}));
    EXPECT_TRUE(same(dev["bb"].entries[PAD_SQUARE].sources, {{B, 0}}));
    EXPECT_TRUE(same(input_default_mapping()->entries[PAD_SQUARE].sources, {{B, 2}}));
}

TEST_F(InputIni, EmptyDeviceGuidSectionIsIgnored)
{
    input_parse_config_text("[mapping.]\ncross = y\n");
    EXPECT_TRUE(input_device_mappings().empty());
    EXPECT_TRUE(same(input_default_mapping()->entries[PAD_CROSS].sources, {{B, 0}}));
}

TEST_F(InputIni, UnknownDeviceUsesTheDefaultMapping)
{
    input_parse_config_text("[mapping.aa]\ncross = y\n");
    InputPort port;
    std::snprintf(port.device_key, sizeof port.device_key, "zz");
    EXPECT_EQ(input_mapping_for_device(&port), input_default_mapping());
    std::snprintf(port.device_key, sizeof port.device_key, "aa");
    EXPECT_EQ(input_mapping_for_device(&port), &input_device_mappings()["aa"]);
}

TEST_F(InputIni, ReloadStartsFromTheBuiltInMapping)
{
    dir.write("input.ini", "[mapping]\ncross = y\n[mapping.aa]\ncross = b\n");
    input_load_config(program().c_str());
    dir.write("input.ini", "[mapping]\ncircle = y\n");
    input_load_config(program().c_str());
    EXPECT_TRUE(same(input_default_mapping()->entries[PAD_CROSS].sources, {{B, 0}}));
    EXPECT_TRUE(input_device_mappings().empty());
}

TEST_F(InputIni, PlayerSettings)
{
    fake_gamepads().add(7, "guid-x");
    std::map<std::string, std::string> s = {
        {"player1.kind", "2"},     {"player1.guid", "guid-x"}, {"player1.deadzone", "40000"},
        {"player1.mode", "2"},     {"player0.kind", "1"},      {"player0.mode", "abc"},
        {"map.03000000DEADBEEF.cross", "y"},
    };
    EXPECT_EQ(input_apply_player_settings(s), 1);
    EXPECT_EQ(g_input_ports[1].kind, 2);
    EXPECT_STREQ(g_input_ports[1].device_key, "guid-x");
    EXPECT_EQ(g_input_ports[1].instance, 7);
    EXPECT_EQ(g_input_ports[1].deadzone, 3277) << "out-of-range text keeps the value";
    EXPECT_EQ(g_input_ports[1].mode, 2);
    EXPECT_EQ(g_input_ports[0].kind, 1);
    EXPECT_EQ(g_input_ports[0].mode, 1);
    // The GUID of a map key is kept as written: it never matches a lower-case device key.
    EXPECT_EQ(input_device_mappings().count("03000000DEADBEEF"), 1u);
    EXPECT_EQ(input_device_mappings().count("03000000deadbeef"), 0u);

    s = {{"player1.deadzone", "-1"}, {"player1.kind", "9"}};
    input_apply_player_settings(s);
    EXPECT_EQ(g_input_ports[1].deadzone, 0);
    EXPECT_EQ(g_input_ports[1].kind, 2);
}

} // namespace
