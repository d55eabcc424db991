// Inert stand-in for the capture side of subsystem 12 until it is built: the capture store,
// autocapture and seeds, autocompile and data shards. Nothing is captured, compiled or armed,
// so every query answers "nothing" unless a test sets an answer in g_overlay_inert.
#include "overlay/overlay.h"

OverlayInertState g_overlay_inert{};

const char* overlay_autocompile_degraded_reason() { return nullptr; }
int overlay_compile_busy() { return 0; }
void overlay_autocapture_counters(uint32_t* triggers, uint64_t* last_dispatch_delta)
{
    if (triggers) *triggers = 0;
    if (last_dispatch_delta) *last_dispatch_delta = 0;
}
int32_t overlay_capture_seed_count() { return 0; }
void overlay_autocapture_frame() {}
const AutocompileBackendOps* autocompile_backend_ops()
{
    static const AutocompileBackendOps none = {"none", nullptr};
    return &none;
}
void overlay_capture_preserve_range(uint32_t, uint32_t) {}
void overlay_capture_add_seed(uint32_t, uint32_t, const uint8_t*) {}
uint32_t overlay_capture_tag(uint8_t* out)
{
    if (out) *out = 0;
    return g_overlay_inert.capture_tag;
}

int datashard_capture_armed = 0;
void datashard_on_read(uint32_t, uint32_t) {}
void datashard_on_write(uint32_t, uint32_t) {}
void datashard_poison_dma() {}
void datashard_note_thread_switch() {}
