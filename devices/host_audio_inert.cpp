// Inert stand-in for the host audio pump and the memory-card flush until they are built: calls
// are counted, nothing is played or written.
#include "devices/host_audio.h"

namespace {
HostAudioInertCalls g_calls;
int (*g_idle)() = nullptr;
}  // namespace

void host_audio_pump(bool discard)
{
    g_calls.pumps++;
    if (discard) g_calls.discarding_pumps++;
}
void spu_set_sample_callback(int (*idle)()) { g_idle = idle; }
int (*spu_sample_callback())() { return g_idle; }
void memcard_flush_all() { g_calls.card_flushes++; }
const HostAudioInertCalls* host_audio_inert_calls() { return &g_calls; }
