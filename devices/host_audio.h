// What start-up asks of the host audio path and the memory cards: the audio pump that the
// guest VBlank hook drives, the SPU's idle test hook and the exit flush of the cards. Answered
// by host_audio_inert.cpp until the host audio path and the memory cards exist.
#pragma once

// Moves the SPU's finished samples to the host audio stream; with discard set they are
// drained and counted as dropped instead of played.
void host_audio_pump(bool discard);
// Installs the test the SPU asks before producing sound: non-zero means it may stay idle.
void spu_set_sample_callback(int (*idle)());
// The installed idle test, or null.
int (*spu_sample_callback())();
// Writes every changed memory card back to its file (a process exit handler).
void memcard_flush_all();
// Calls made to the inert stand-ins (tests).
struct HostAudioInertCalls {
    unsigned pumps;
    unsigned discarding_pumps;
    unsigned card_flushes;
};
const HostAudioInertCalls* host_audio_inert_calls();
