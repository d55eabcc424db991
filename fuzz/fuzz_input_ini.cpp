// input.ini: the gamepad mapping file (its [controller] switches, the [mapping] section and
// the per-device [mapping.<guid>] sections, comments, comma lists of source names). Every
// source read names a button or an axis a gamepad has; then every mapping is evaluated on a
// gamepad at rest, which presses nothing, and on one with every button held, which presses
// every control that lists a button.
#include "input/controls.h"
#include "input/gamepad_layer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int k_buttons = 32;  // the button bits a mapping may name
constexpr int k_axes = 6;

bool g_held = false;

[[noreturn]] void fault(const std::string& what)
{
    std::fprintf(stderr, "input_ini: %s\n", what.c_str());
    std::abort();
}

bool pad_button(PlatformGamepad*, int button)
{
    if (button < 0 || button >= k_buttons) fault("a source reads button " + std::to_string(button));
    return g_held;
}

int16_t pad_axis(PlatformGamepad*, int axis)
{
    if (axis < 0 || axis >= k_axes) fault("a source reads axis " + std::to_string(axis));
    return 0;
}

const InputGamepadLayer k_layer = {
    [](std::vector<int32_t>* ids) { ids->clear(); },
    [](int32_t) { return false; },
    [](int32_t, char out[40]) { out[0] = '\0'; },
    [](int32_t) { return static_cast<PlatformGamepad*>(nullptr); },
    [](int32_t) { return static_cast<PlatformGamepad*>(nullptr); },
    [](PlatformGamepad*) {},
    [](PlatformGamepad*) { return true; },
    [](PlatformGamepad*) { return int32_t(1); },
    [](PlatformGamepad*, char out[40]) { out[0] = '\0'; },
    [](PlatformGamepad*) { return "fuzz pad"; },
    pad_button,
    pad_axis,
    [](PlatformGamepad*, int axis) { return axis >= 0 && axis < k_axes; },
    [](PlatformGamepad*, uint16_t, uint16_t, uint32_t) { return 0; },
    [] { return uint32_t(0); },
    [] { return ""; },
};

void check_mapping(const InputMapping& m, const std::string& which)
{
    PlatformGamepad* pad = reinterpret_cast<PlatformGamepad*>(const_cast<InputMapping*>(&m));
    uint16_t button_bits = 0;
    for (const InputMappingEntry& e : m.entries) {
        for (const InputSource& s : e.sources) {
            if (s.kind == INPUT_SOURCE_BUTTON) {
                if (s.index < 0 || s.index >= k_buttons) fault(which + ": button " + std::to_string(s.index));
                button_bits = uint16_t(button_bits | e.bit | e.digital_bit);
            } else if (s.kind == INPUT_SOURCE_AXIS_POS || s.kind == INPUT_SOURCE_AXIS_NEG) {
                if (s.index < 0 || s.index >= k_axes) fault(which + ": axis " + std::to_string(s.index));
            } else {
                fault(which + ": a source of kind " + std::to_string(s.kind));
            }
        }
    }
    g_held = false;
    if (input_gamepad_buttons(&m, pad, false, 0, 0) != 0xFFFF) fault(which + ": a gamepad at rest presses a control");
    g_held = true;
    const uint16_t word = input_gamepad_buttons(&m, pad, false, 0, 0);
    // Active-low: every control with a button source reads pressed.
    if ((word & button_bits) != 0) fault(which + ": a held button does not press its control");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    input_set_gamepad_layer(&k_layer);
    input_mapping_builtin(input_default_mapping());
    input_device_mappings().clear();
    input_parse_config_text(std::string(reinterpret_cast<const char*>(data), size));
    check_mapping(*input_default_mapping(), "[mapping]");
    for (const auto& kv : input_device_mappings()) check_mapping(kv.second, "[mapping." + kv.first + "]");
    input_device_mappings().clear();
    input_mapping_builtin(input_default_mapping());
    input_set_gamepad_layer(nullptr);
    return 0;
}
