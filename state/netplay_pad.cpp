// The netplay front's pad hand-over: outside a session every sampled record goes straight
// into the emulated controller slot.
#include "state/state.h"

#include "devices/sio_pad.h"
#include "input/pad_record.h"

void netplay_apply_pad(int port, const PadRecord* r)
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
