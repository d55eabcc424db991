// The controls model: the 24 controls, the gamepad mapping registry, the two ports and the
// gamepad layer in use.
#include "input/controls.h"

#include "input/gamepad_layer.h"
#include "platform/host_input.h"

#include <cstring>

// Ties each pad control to a button bit, a text key and a list of host sources, and finds which
// mapping applies to a port. Mappings live in one registry, built on first use, that holds a
// default and per-device copies of it. Lookups for a port fall back to the default when its device
// has no entry. The two tables run in parallel in PadControl order, so a row moved in one must
// move in the other. input_reset restores ports, globals and registry but leaves the gamepad layer
// as it is.
const PadControlInfo k_pad_controls[k_pad_control_count] = {
    {"up", "Up", 0x0010},           {"down", "Down", 0x0040},
    {"left", "Left", 0x0080},       {"right", "Right", 0x0020},
    {"cross", "Cross (X)", 0x4000}, {"circle", "Circle (O)", 0x2000},
    {"square", "Square", 0x8000},   {"triangle", "Triangle", 0x1000},
    {"l1", "L1", 0x0400},           {"r1", "R1", 0x0800},
    {"l2", "L2", 0x0100},           {"r2", "R2", 0x0200},
    {"l3", "L3 (stick)", 0x0002},   {"r3", "R3 (stick)", 0x0004},
    {"start", "Start", 0x0008},     {"select", "Select", 0x0001},
    {"ls_up", "L-Stick Up", 0},     {"ls_down", "L-Stick Down", 0},
    {"ls_left", "L-Stick Left", 0}, {"ls_right", "L-Stick Right", 0},
    {"rs_up", "R-Stick Up", 0},     {"rs_down", "R-Stick Down", 0},
    {"rs_left", "R-Stick Left", 0}, {"rs_right", "R-Stick Right", 0},
};

// Built-in sources in control order (the same as the default input.ini text).
static const InputSource k_builtin_sources[k_pad_control_count] = {
    {INPUT_SOURCE_BUTTON, 11}, {INPUT_SOURCE_BUTTON, 12}, {INPUT_SOURCE_BUTTON, 13}, {INPUT_SOURCE_BUTTON, 14},
    {INPUT_SOURCE_BUTTON, 0},  {INPUT_SOURCE_BUTTON, 1},  {INPUT_SOURCE_BUTTON, 2},  {INPUT_SOURCE_BUTTON, 3},
    {INPUT_SOURCE_BUTTON, 9},  {INPUT_SOURCE_BUTTON, 10}, {INPUT_SOURCE_AXIS_POS, 4}, {INPUT_SOURCE_AXIS_POS, 5},
    {INPUT_SOURCE_BUTTON, 7},  {INPUT_SOURCE_BUTTON, 8},  {INPUT_SOURCE_BUTTON, 6},  {INPUT_SOURCE_BUTTON, 4},
    {INPUT_SOURCE_AXIS_NEG, 1}, {INPUT_SOURCE_AXIS_POS, 1}, {INPUT_SOURCE_AXIS_NEG, 0}, {INPUT_SOURCE_AXIS_POS, 0},
    {INPUT_SOURCE_AXIS_NEG, 3}, {INPUT_SOURCE_AXIS_POS, 3}, {INPUT_SOURCE_AXIS_NEG, 2}, {INPUT_SOURCE_AXIS_POS, 2},
};

// Writes all four fields of every entry, so it can also reset a mapping that was already edited.
void input_mapping_builtin(InputMapping* out)
{
    for (int i = 0; i < k_pad_control_count; ++i) {
        InputMappingEntry& e = out->entries[i];
        e.bit = k_pad_controls[i].bit;
        e.key = k_pad_controls[i].key;
        // assign drops whatever list was there and leaves exactly one source.
        e.sources.assign(1, k_builtin_sources[i]);
        e.digital_bit = 0;
    }
    // The stick directions have 0 as their own bit, so the d-pad bit sits in a separate field;
    // PAD_LS_UP gets 0x0010, the bit of "up".
    out->entries[PAD_LS_UP].digital_bit = 0x0010;
    out->entries[PAD_LS_DOWN].digital_bit = 0x0040;
    out->entries[PAD_LS_LEFT].digital_bit = 0x0080;
    out->entries[PAD_LS_RIGHT].digital_bit = 0x0020;
}

int input_control_index(const char* key)
{
    if (!key) return -1;
    for (int i = 0; i < k_pad_control_count; ++i)
        if (std::strcmp(key, k_pad_controls[i].key) == 0) return i;
    return -1;
}

// The key is resolved before anything is written, so a failed call leaves the mapping as it was.
// On success the old list is replaced, not extended.
bool input_mapping_edit(InputMapping* mapping, const char* key, const char* sources)
{
    const int index = input_control_index(key);
    if (index < 0 || !mapping) return false;
    mapping->entries[index].sources = input_parse_source(sources);
    return true;
}

void controls_config_destroy(InputMapping* mapping)
{
    if (!mapping) return;
    // Swapping with an empty temporary frees the storage, which clear() would keep. The mapping
    // object itself still belongs to the caller.
    for (InputMappingEntry& e : mapping->entries) std::vector<InputSource>().swap(e.sources);
}

namespace {

struct Registry {
    InputMapping default_mapping;
    std::map<std::string, InputMapping> devices;
    Registry() { input_mapping_builtin(&default_mapping); }
};

Registry& registry()
{
    // Built on the first call, so code that runs during static initialisation can already use it.
    static Registry r;   // freed at process exit
    return r;
}

} // namespace

InputMapping* input_default_mapping()
{
    return &registry().default_mapping;
}

std::map<std::string, InputMapping>& input_device_mappings()
{
    return registry().devices;
}

InputMapping* input_device_mapping_get(const std::string& device_key)
{
    auto& devices = registry().devices;
    auto it = devices.find(device_key);
    // The copy is taken once: later edits to the default do not reach a device that already has an
    // entry. The returned pointer survives further insertions, but not input_reset.
    if (it == devices.end()) it = devices.emplace(device_key, registry().default_mapping).first;
    return &it->second;
}

InputPort g_input_ports[2];
int32_t g_input_global_deadzone = 3277;
int32_t g_input_anti_deadzone = 0;
int32_t g_input_players = 2;
uint32_t g_input_reserved_buttons = 0;

// Unlike input_device_mapping_get, this never adds an entry. A null port or an empty device_key
// goes straight to the default.
const InputMapping* input_mapping_for_device(const InputPort* port)
{
    if (port && port->device_key[0]) {
        auto& devices = registry().devices;
        auto it = devices.find(port->device_key);
        if (it != devices.end()) return &it->second;
    }
    return &registry().default_mapping;
}

void input_reset()
{
    // Must come before the ports are overwritten, because a fresh InputPort has a null gamepad and
    // the open handle would be lost.
    input_close_controllers();
    input_mapping_builtin(&registry().default_mapping);
    registry().devices.clear();
    for (InputPort& p : g_input_ports) p = InputPort();
    g_input_global_deadzone = 3277;
    g_input_anti_deadzone = 0;
    g_input_players = 2;
    g_input_reserved_buttons = 0;
}

// ---- the gamepad layer ----

static const InputGamepadLayer k_platform_layer = {
    platform_joysticks,      platform_is_gamepad,  platform_joystick_guid,     platform_gamepad_open,
    platform_gamepad_from_id, platform_gamepad_close, platform_gamepad_connected, platform_gamepad_id,
    platform_gamepad_guid,   platform_gamepad_name, platform_gamepad_button,    platform_gamepad_axis,
    platform_gamepad_has_axis, platform_gamepad_rumble, platform_mouse_buttons,
    platform_input_last_error,
};
// Never null: the setter turns null back into the platform table.
static const InputGamepadLayer* s_layer = &k_platform_layer;

const InputGamepadLayer* input_gamepad_layer()
{
    return s_layer;
}

// Keeps the pointer and not a copy, so the table must outlive its use here.
void input_set_gamepad_layer(const InputGamepadLayer* layer)
{
    s_layer = layer ? layer : &k_platform_layer;
}
