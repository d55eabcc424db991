// Disc access interface over one DiscImage, with the mod runtime's sector supply, derived
// layouts and post-read hook in front of it.
#include "cdrom/disc.h"
#include "cdrom/cdrom_links.h"

#include <cstring>
#include <new>

namespace {

const int32_t k_user_bytes = 2048;
const int32_t k_raw_bytes = 2352;

} // namespace

DiscImage* disc_open(const char* path)
{
    if (!path) return nullptr;
    DiscImage* d = new (std::nothrow) DiscImage();
    if (!d) return nullptr;
    // On failure the object is freed here, so the caller gets either an opened image to hand to
    // disc_close or nothing to release.
    if (!d->open(path)) {
        delete d;
        return nullptr;
    }
    return d;
}

void disc_close(DiscImage* disc)
{
    if (!disc) return;
    disc->destroy();
    delete disc;
}

int disc_read_data_sector(DiscImage* disc, uint32_t lba, uint8_t* buffer, int32_t length)
{
    // length is signed, so this also turns away negative values before the cast to uint32_t below.
    if (!disc || !buffer || length < k_user_bytes) return 0;
    // The image is read only when the mod runtime does not supply the sector, so supplied data
    // takes precedence over the disc.
    if (!cdrom_links.read_extent_sector(lba, 0, buffer, uint32_t(length)) && !disc->read_user_data(lba, buffer)) return 0;
    // Runs for both sources and is given the sector size, not the caller's possibly larger buffer
    // length.
    cdrom_links.post_read(lba, 0, buffer, uint32_t(k_user_bytes));
    return 1;
}

int disc_read_raw_sector(DiscImage* disc, uint32_t lba, uint8_t* buffer, int32_t length)
{
    if (!disc || !buffer || length < k_raw_bytes) return 0;
    if (!cdrom_links.read_extent_sector(lba, 1, buffer, uint32_t(length)) && !disc->read_raw_sector(lba, buffer)) return 0;
    cdrom_links.post_read(lba, 1, buffer, uint32_t(k_raw_bytes));
    return 1;
}

int disc_read_cdda_sector(DiscImage* disc, uint32_t lba, uint8_t* buffer, int32_t length)
{
    if (!disc || !buffer || length < k_raw_bytes) return 0;
    // Without a derived layout an audio sector is an ordinary raw sector, including the mod
    // runtime's supply and hook.
    if (cdrom_links.track_count() == 0) return disc_read_raw_sector(disc, lba, buffer, length);
    uint32_t mapped = 0;
    const int answer = cdrom_links.read_added_track(lba, buffer, uint32_t(length), &mapped);
    if (answer == 1) return 1;
    // Answer 2 means the sector lives in the image at another address: mapped, not lba, is read.
    if (answer == 2) return disc->read_raw_sector(mapped, buffer) ? 1 : 0;
    return 0;
}

int disc_read_subq(DiscImage* disc, uint32_t lba, uint8_t* out, int32_t length, int32_t* valid)
{
    if (!disc || !out || !valid || length < 12) return 0;
    const uint32_t extra = cdrom_links.extra_track_start();
    SubchannelQ q;
    // The appended track is not in the image, so its Q record is built here. It covers the sectors
    // from extra up to, but not including, the lead-out.
    if (extra != 0 && lba >= extra && lba < cdrom_links.lead_out(extra)) {
        // Control 4 marks a data track, and ADR 1 marks a record that carries the position.
        q.control_adr = 0x41;
        // The appended track follows the image's last one; the remainder keeps the number within
        // two BCD digits.
        q.track = disc_bcd(uint32_t(disc->track_count() + 1) % 100);
        q.index = 0x01;
        // Absolute disc time runs 150 frames (two seconds) ahead of the LBA. 75 sectors into the
        // track, the relative time is one second and the absolute frame is lba + 150.
        disc_subq_fill_times(&q, lba - extra, lba + 150);
        std::memcpy(out, &q, sizeof q);
        *valid = 1;
        return 1;
    }
    uint8_t flag = 0;
    // A failed read leaves out and *valid untouched. A return of 1 can still come with *valid 0,
    // so callers must look at both.
    if (!disc->read_subchannel_q(lba, &q, &flag)) return 0;
    std::memcpy(out, &q, sizeof q);
    *valid = flag;
    return 1;
}

uint32_t disc_leadout(DiscImage* disc) { return disc ? cdrom_links.lead_out(disc->leadout()) : 0; }

int32_t disc_track_count(DiscImage* disc)
{
    if (!disc) return 1;
    return disc->track_count() + (cdrom_links.extra_track_start() != 0 ? 1 : 0);
}

uint32_t disc_track_start(DiscImage* disc, int32_t track)
{
    if (!disc) return 0;
    const uint32_t extra = cdrom_links.extra_track_start();
    if (extra != 0 && track == disc->track_count() + 1) return extra;
    return disc->track_start(track);
}

uint32_t disc_track_pregap_start(DiscImage* disc, int32_t track)
{
    if (!disc) return 0;
    const uint32_t extra = cdrom_links.extra_track_start();
    // The appended track has no pregap of its own: this is the same address that disc_track_start
    // gives.
    if (extra != 0 && track == disc->track_count() + 1) return extra;
    return disc->track_pregap_start(track);
}

int32_t disc_track_is_audio(DiscImage* disc, int32_t track) { return disc ? disc->track_is_audio(track) : 0; }

int32_t disc_layout_track_count(DiscImage* disc)
{
    const int d = cdrom_links.track_count();
    return d != 0 ? d : disc_track_count(disc);
}

uint32_t disc_layout_track_start(DiscImage* disc, int32_t track)
{
    // disc is not touched when a derived layout answers, and the plain query handles null, so no
    // check is needed here.
    return cdrom_links.track_count() != 0 ? cdrom_links.track_start(track) : disc_track_start(disc, track);
}

uint32_t disc_layout_track_pregap_start(DiscImage* disc, int32_t track)
{
    return cdrom_links.track_count() != 0 ? cdrom_links.track_start(track) : disc_track_pregap_start(disc, track);
}

int32_t disc_layout_track_is_audio(DiscImage* disc, int32_t track)
{
    const int d = cdrom_links.track_count();
    // In a derived layout every track after the first is audio; track 1 is still looked up in the
    // image.
    if (d != 0 && track > 1 && track <= d) return 1;
    return disc_track_is_audio(disc, track);
}

uint32_t disc_layout_leadout(DiscImage* disc)
{
    // Track 0 asks the derived layout for its lead-out.
    return cdrom_links.track_count() != 0 ? cdrom_links.track_start(0) : disc_leadout(disc);
}
