// The netplay front's pad records (see netplay.h): the normal form the engine shares, the
// write into the emulated pads, and the pad sampler's hand-over outside a session.
#include "state/netplay.h"

#include "core/frame_count.h"
#include "devices/sio_pad.h"
#include "state/selfcheck.h"

// Brings pad records to one normal form and writes them into the emulated pads. Normalizing edits
// the record in place, turns types above 3 into 0 and centres the sticks of type 0; the offline
// hand-over applies a record first, then gives it to the self-check and start-button logs.
void netplay_pad_normalize(NetplayPadRecord* r)
{
    if (!r) return;
    r->valid = 1;
    if (r->type > 3) r->type = 0;
    const int snapped = r->type == 0 ? 0 : r->type == 3 ? 1 : 4;
    if (r->type == 0)
        for (uint8_t& s : r->sticks) s = 0x80;
    // Near-centre values snap to 128: 105 and 151 do, 104 and 152 stay. Type 3 snaps sticks[0]
    // alone.
    for (int i = 0; i < snapped; ++i)
        if (r->sticks[i] >= 105 && r->sticks[i] <= 151) r->sticks[i] = 128;
}

void netplay_pad_apply(int port, const NetplayPadRecord* r)
{
    if (port < 0 || port > 1 || !r) return;
    sio_pad_set_buttons(port, r->buttons);
    if (r->type == 3) {
        sio_pad_set_sticks(port, r->sticks[0], 0x80, 0x80, 0x80);
        sio_pad_set_negcon(port, r->sticks[2], r->sticks[3], r->sticks[1]);
    } else {
        sio_pad_set_sticks(port, r->sticks[0], r->sticks[1], r->sticks[2], r->sticks[3]);
        sio_pad_set_negcon(port, 0, 0, 0);
    }
    sio_pad_request_type(port, r->type > 3 ? 0 : r->type);
}

void netplay_apply_pad(int port, const PadRecord* r)
{
    if (port < 0 || port > 1 || !r) return;
    netplay_pad_apply(port, r);
    selfcheck_record_pad(port, r->buttons, r->sticks, r->type);
    const uint32_t frame = uint32_t(host_frame_count);
    // Runs after the apply, so the log sets the record's button bit beside the one the emulated
    // pad now holds.
    if (port == 0 && netplay_start_bisect_enabled())
        netplay_start_bisect_log("offline", frame, (r->buttons & 0x0008) ? 0 : 1, -1, -1,
                                 (sio_pad_get_buttons(0) & 0x0008) ? 0 : 1, 0, 0, 0);
    netplay_start_consumer_log(port, frame, r->buttons);
}
