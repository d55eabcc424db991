// The post-processing preset language over any text: byte 0 picks the route (bit 0: the text is
// a preset file read from disk with shader files beside it; else the text is parsed with the
// built-in shader loader), the rest is the text. A preset that parses is whole and within its
// limits; one that does not is empty with exactly one message. Nothing else may happen.
#include "fuzz/fuzz_support.h"
#include "render_gl/postfx.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool within_limits(const PostfxPreset& p)
{
    if (p.pass_count < 1 || p.pass_count > k_postfx_max_passes) return false;
    if (std::memchr(p.name, 0, sizeof p.name) == nullptr) return false;
    bool mask = false;
    for (int32_t i = 0; i < p.pass_count; ++i) {
        const PostfxPass& pass = p.passes[i];
        if (!pass.shader || !pass.name[0] || std::memchr(pass.name, 0, sizeof pass.name) == nullptr) return false;
        if (!(pass.scale > 0.0f && pass.scale <= 4.0f)) return false;
        if (pass.format < 0 || pass.format > 1 || pass.filter < 0 || pass.filter > 1) return false;
        if (pass.blend && i + 1 != p.pass_count) return false;
        if (pass.input_count < 0 || pass.input_count > k_postfx_max_inputs) return false;
        if (pass.uniform_count < 0 || pass.uniform_count > k_postfx_max_uniforms) return false;
        for (int32_t k = 0; k < pass.input_count; ++k) {
            const int32_t s = pass.inputs[k].source;
            if (s < k_postfx_source_down || s >= i) return false;
            mask = mask || s == k_postfx_mask;
        }
        for (int32_t k = 0; k < pass.uniform_count; ++k)
            if (pass.uniforms[k].count < 1 || pass.uniforms[k].count > 4) return false;
        for (int32_t j = 0; j < i; ++j)
            if (std::strcmp(p.passes[j].name, pass.name) == 0) return false;
    }
    const PostfxPass& last = p.passes[p.pass_count - 1];
    return last.scale == 1.0f && last.generated == 0 && mask == (p.uses_mask != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    PostfxPreset preset;
    char error[256];
    std::memset(error, 0x55, sizeof error);
    int32_t ok;
    if (data[0] & 1) {
        const std::string path = fuzz_write_file("preset.pfx", data + 1, size - 1);
        ok = postfx_load_file(path.c_str(), &preset, error, int32_t(sizeof error));
    } else {
        const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        ok = postfx_parse(text.c_str(), "fuzz", nullptr, nullptr, &preset, error, int32_t(sizeof error));
    }
    if (ok == 1) {
        if (!within_limits(preset)) std::abort();
    } else {
        if (ok != 0 || preset.pass_count != 0) std::abort();
        if (std::memchr(error, 0, sizeof error) == nullptr || error[0] == '\0') std::abort();
        for (const PostfxPass& p : preset.passes)
            if (p.shader) std::abort();
    }
    postfx_free(&preset);
    return 0;
}
