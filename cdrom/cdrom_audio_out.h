// What the CD-ROM controller has sent to the SPU's CD-audio input ring: counters kept beside
// the ring's own, for the controller's diagnostics and tests.
#pragma once

#include <cstdint>

struct CdromAudioOutLog {
    uint64_t audio_pushes;   // calls that handed frames to the ring
    uint64_t audio_frames;   // 44100 Hz stereo frames handed over
    uint64_t audio_resets;   // ring resets the controller asked for
    int16_t last_first_left, last_first_right;  // first frame of the latest push
};
extern CdromAudioOutLog g_cdrom_audio_out;
