// A scripted gamepad layer for host input tests: a list of joysticks with GUIDs, names,
// buttons and axes; open handles are pointers into the list.
#pragma once

#include "input/gamepad_layer.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct FakePad {
    int32_t id = 0;
    std::string guid;
    std::string name;
    bool gamepad = true;
    bool buttons[21] = {};
    int16_t axes[6] = {};
    bool has_trigger_axes = true;
    int opened = 0;        // open count
    int rumble_calls = 0;
    uint32_t last_rumble[3] = {};   // low, high, ms of the last rumble call
    bool refuse_rumble = false;
};

struct FakeGamepads {
    std::vector<FakePad> pads;   // fixed once handles are taken (reserve enough)
    uint32_t mouse = 0;
    FakeGamepads() { pads.reserve(8); }
    FakePad& add(int32_t id, const char* guid, const char* name = "Fake Pad")
    {
        FakePad p;
        p.id = id;
        p.guid = guid;
        p.name = name;
        pads.push_back(p);
        return pads.back();
    }
    FakePad* find(int32_t id)
    {
        for (FakePad& p : pads)
            if (p.id == id) return &p;
        return nullptr;
    }
    void unplug(int32_t id)
    {
        for (size_t i = 0; i < pads.size(); ++i)
            if (pads[i].id == id) pads[i].id = -1000 - int32_t(i);
    }
};

FakeGamepads& fake_gamepads();
// Installs the fake layer over a fresh FakeGamepads and resets host input.
void fake_gamepads_install();
void fake_gamepads_remove();
inline FakePad* fake_of(PlatformGamepad* p)
{
    return reinterpret_cast<FakePad*>(p);
}
