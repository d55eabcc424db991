/*
 * Replaces the host's gamepad layer with functions that read and update a scripted list of FakePad
 * records, which tests edit directly. A handle is the address of a FakePad cast to the opaque
 * type, so records must not move while handles are held. The table reaches the list through one
 * global pointer, valid from install to remove.
 */
#include "fake_gamepads.h"

#include "input/controls.h"
#include "input/keybinds.h"

namespace {

FakeGamepads* s_fake;

PlatformGamepad* handle(FakePad* p)
{
    return reinterpret_cast<PlatformGamepad*>(p);
}

// Unplugging makes the id negative but keeps the record, so an old handle can still be examined
// while its buttons and axes read as released.
bool live(PlatformGamepad* p)
{
    return p && fake_of(p)->id >= 0;
}

const InputGamepadLayer k_fake_layer = {
    [](std::vector<int32_t>* ids) {
        ids->clear();
        for (FakePad& p : s_fake->pads)
            if (p.id >= 0) ids->push_back(p.id);
    },
    [](int32_t id) {
        FakePad* p = s_fake->find(id);
        return p && p->gamepad;
    },
    [](int32_t id, char out[40]) {
        FakePad* p = s_fake->find(id);
        std::snprintf(out, 40, "%s", p ? p->guid.c_str() : "");
    },
    [](int32_t id) -> PlatformGamepad* {
        FakePad* p = s_fake->find(id);
        if (!p || !p->gamepad) return nullptr;
        ++p->opened;
        return handle(p);
    },
    [](int32_t id) -> PlatformGamepad* {
        FakePad* p = s_fake->find(id);
        return p && p->opened > 0 ? handle(p) : nullptr;
    },
    [](PlatformGamepad* p) {
        // Counts down for unplugged pads as well, which lets a test see that a dead handle was
        // closed.
        if (p) --fake_of(p)->opened;
    },
    [](PlatformGamepad* p) { return live(p); },
    [](PlatformGamepad* p) { return p ? fake_of(p)->id : -1; },
    [](PlatformGamepad* p, char out[40]) { std::snprintf(out, 40, "%s", p ? fake_of(p)->guid.c_str() : ""); },
    [](PlatformGamepad* p) -> const char* { return p ? fake_of(p)->name.c_str() : nullptr; },
    [](PlatformGamepad* p, int b) { return live(p) && b >= 0 && b < 21 && fake_of(p)->buttons[b]; },
    [](PlatformGamepad* p, int a) -> int16_t { return live(p) && a >= 0 && a < 6 ? fake_of(p)->axes[a] : 0; },
    [](PlatformGamepad* p, int a) { return live(p) && (a < 4 || fake_of(p)->has_trigger_axes); },
    [](PlatformGamepad* p, uint16_t low, uint16_t high, uint32_t ms) {
        FakePad* f = fake_of(p);
        ++f->rumble_calls;
        f->last_rumble[0] = low;
        f->last_rumble[1] = high;
        f->last_rumble[2] = ms;
        return f->refuse_rumble ? -1 : 0;
    },
    []() -> uint32_t { return s_fake->mouse; },
    []() -> const char* { return "rumble not supported"; },
};

} // namespace

FakeGamepads& fake_gamepads()
{
    return *s_fake;
}

void fake_gamepads_install()
{
    if (s_fake) fake_gamepads_remove();
    s_fake = new FakeGamepads();
    input_set_gamepad_layer(&k_fake_layer);
    input_reset();
    keybinds_reset();
    dev_input_forget();
}

void fake_gamepads_remove()
{
    // Input is reset while the layer and the list still exist, so handles it closes can reach
    // their pads. The layer is detached before the list it reads is deleted.
    input_reset();
    input_set_gamepad_layer(nullptr);
    delete s_fake;
    s_fake = nullptr;
}
