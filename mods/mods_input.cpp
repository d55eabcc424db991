// The pad sampler while no mod supplies, forces or transforms controller input: the host's
// own reading passes straight through, held neutral during the post-load hold.
#include "mods/mods.h"

#include "input/pad_record.h"

int mod_input_sample_pad(int port, const InputHostCallbacks* host, PadRecord* out)
{
    if (!host || !out || !host->read_pad) return 0;
    const int hold = host->post_load_hold ? host->post_load_hold(host->user) : 0;
    ModInputSourceState state = {};
    state.size = sizeof state;
    int replaced = 0;
    int produced;
    if (host->source_state && host->source_state(host->user, port, &state, &replaced)) {
        if (host->apply_source) host->apply_source(host->user, port, &state, hold, out);
        produced = 1;
    } else {
        produced = host->read_pad(host->user, port, out, hold);
    }
    if (produced && port == 0 && !hold && out->type != 3 && host->mouse_pad)
        host->mouse_pad(host->user, out->valid, out->type, &out->buttons, &out->sticks[2], &out->sticks[3]);
    return produced;
}

int mod_input_source_state(int, ModInputSourceState*, int* replaced)
{
    if (replaced) *replaced = 0;
    return 0;
}

int mod_input_forced_pad_type(int)
{
    return -1;
}

int mod_input_mode_override(int)
{
    return -1;
}

void mod_input_run_pad_transform(int, uint8_t*) {}

bool mod_input_frame_is_empty(const uint32_t* words)
{
    if (!words) return false;
    for (int i = 0; i < 10; ++i)
        if (words[i]) return false;
    return true;
}
