// A recording renderer backend for GPU tests: every slot call is kept as (name, arguments), and
// pixel reads and writes go to the adopted VRAM image so mask tests behave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/renderer.h"

struct FakeCall {
    std::string name;
    std::vector<int64_t> args;
    bool operator==(const FakeCall& o) const { return name == o.name && args == o.args; }
};
std::ostream& operator<<(std::ostream& os, const FakeCall& c);

// The recorded calls since the last clear.
std::vector<FakeCall>& fake_calls();
void fake_clear();
// Calls with this name, in order.
std::vector<FakeCall> fake_calls_named(const std::string& name);
// The drawing calls only (no state slots such as semi-transparency or modulation).
std::vector<FakeCall> fake_draw_calls();

// Tables: every slot filled (the OpenGL front shape) or only the required ones.
const RendererBackend* fake_backend_full();
const RendererBackend* fake_backend_minimal();

// A texture-pack session on an empty pack folder with replacement and dumping as asked (both
// off: no session), so that the dispatch layer reports to the hooks; the hook calls recorded
// since the last clear.
struct HdHookCall;
void fake_pack_session(bool replacements, bool dump);
std::vector<HdHookCall>& fake_hook_calls();

// Installs a fake table, resets the GPU with VRAM cleared, and forgets the reset's calls.
class GpuFakeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Sends GP0 words one at a time.
    void gp0(std::initializer_list<uint32_t> words);
    virtual const RendererBackend* table() { return fake_backend_minimal(); }
};
