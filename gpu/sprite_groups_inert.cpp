// Inert sprite grouping until the joining of neighbouring sprites lands: every record is a
// group of its own, anchored by the third of the width its centre lies in (or at its own
// centre), as the grouping does when it cannot join records.
#include "gpu/dma_prescan.h"

int gpu_group_sprite_anchors(SpriteAnchorRecord* records, int count, int32_t W, bool all_centre,
                             bool centre_of_group) {
    if (!records || count <= 0 || W <= 0) return 1;
    for (int i = 0; i < count; i++) {
        SpriteAnchorRecord& r = records[i];
        r.group = i;
        if (all_centre) {
            r.anchor = W / 2;
            continue;
        }
        int64_t centre2 = int64_t(r.x) * 2 + r.w;  // twice the centre
        if (centre_of_group) {
            r.anchor = int32_t(centre2 / 2);
        } else {
            int64_t six = centre2 * 3;  // 6 x centre
            r.anchor = six < 2 * int64_t(W) ? 0 : six <= 4 * int64_t(W) ? W / 2 : W;
        }
    }
    return 0;
}
