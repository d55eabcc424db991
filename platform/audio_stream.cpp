// SDL3-style audio device stream on SDL2: an SDL2 device with our callback, and an SDL2
// audio stream that converts the caller's format to the device's.
#include "platform/audio_stream.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

struct PlatformAudioStream {
    SDL_AudioDeviceID device;
    SDL_AudioStream* convert;  // caller format -> device format
    PlatformAudioParams in;      // caller's format
    PlatformAudioParams out;     // device's format
    int in_frame_bytes;
    int out_frame_bytes;
    PlatformAudioCallback callback;
    void* user;
};

namespace {

int sample_bytes(int format)
{
    return format == PLATFORM_AUDIO_F32LE ? 4 : 2;
}

bool valid_params(const PlatformAudioParams* params)
{
    return params != nullptr && (params->format == PLATFORM_AUDIO_S16LE || params->format == PLATFORM_AUDIO_F32LE) &&
           params->channels >= 1 && params->channels <= 8 && params->rate >= 1000 && params->rate <= 384000;
}

// Input bytes that produce `out_bytes` of device data, rounded up to whole frames.
int input_bytes_for(const PlatformAudioStream* s, int out_bytes)
{
    if (out_bytes <= 0) return 0;
    const long long out_frames = (out_bytes + s->out_frame_bytes - 1) / s->out_frame_bytes;
    const long long in_frames = (out_frames * s->in.rate + s->out.rate - 1) / s->out.rate;
    return int(in_frames * s->in_frame_bytes);
}

// SDL2 runs this on its audio thread with the device locked.
void SDLCALL device_callback(void* userdata, Uint8* out, int len)
{
    PlatformAudioStream* s = static_cast<PlatformAudioStream*>(userdata);
    if (s->callback != nullptr) {
        const int available = SDL_AudioStreamAvailable(s->convert);
        if (available < len) {
            const int additional = input_bytes_for(s, len - available);
            s->callback(s->user, s, additional, input_bytes_for(s, len));
        }
    }
    int got = SDL_AudioStreamGet(s->convert, out, len);
    if (got < 0) got = 0;
    // Whatever the stream could not supply plays as silence.
    if (got < len) std::memset(out + got, 0, size_t(len - got));
}

// Whether the ALSA library has somewhere to play: a PCM device node of the kernel's sound
// drivers, or a configuration of the user's or the system's (which may route elsewhere).
bool alsa_has_output()
{
    if (DIR* d = opendir("/dev/snd")) {
        bool pcm = false;
        while (const dirent* e = readdir(d))
            if (std::strncmp(e->d_name, "pcmC", 4) == 0) pcm = true;
        closedir(d);
        if (pcm) return true;
    }
    if (access("/etc/asound.conf", R_OK) == 0) return true;
    const char* home = std::getenv("HOME");
    return home && *home && access((std::string(home) + "/.asoundrc").c_str(), R_OK) == 0;
}

// When the user named no audio driver, SDL tries each of its own in turn, and the ALSA library,
// asked for a default device on a machine without one, writes a page of probing errors to the
// terminal before it fails. The list SDL is given here leaves ALSA out when it has nothing to
// play on (sndio too, which falls back to ALSA, and OSS without its device), so such a machine
// starts silent with our one line.
// Returns the list it gave SDL, "" when the user's choice stands.
std::string choose_audio_drivers()
{
    const char* env = std::getenv("SDL_AUDIODRIVER");
    const char* hint = SDL_GetHint(SDL_HINT_AUDIODRIVER);
    if ((env && *env) || (hint && *hint)) return "";
    std::string list;
    const bool alsa = alsa_has_output(), dsp = access("/dev/dsp", W_OK) == 0;
    // sndio without a server of its own plays through ALSA's devices (and says so as loudly).
    const char* sndio_device = std::getenv("AUDIODEVICE");
    const bool sndio = alsa || (sndio_device && *sndio_device) || access("/tmp/sndio", F_OK) == 0;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
        const char* name = SDL_GetAudioDriver(i);
        if (!name || (!alsa && std::strcmp(name, "alsa") == 0) || (!dsp && std::strcmp(name, "dsp") == 0) ||
            (!sndio && std::strcmp(name, "sndio") == 0))
            continue;
        // The drivers SDL only uses when named: never a choice of ours either.
        if (std::strcmp(name, "disk") == 0 || std::strcmp(name, "dummy") == 0) continue;
        if (!list.empty()) list += ',';
        list += name;
    }
    // Nothing left: a name that matches no driver, so SDL reports that none is available.
    if (list.empty()) list = "none";
    // Over the environment: SDL takes a variable set to "" for a choice of all its drivers.
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, list.c_str(), SDL_HINT_OVERRIDE);
    return list;
}

} // namespace

PlatformAudioStream* platform_audio_open(const PlatformAudioParams* params, int buffer_frames,
                                         PlatformAudioCallback callback, void* user, std::string* error)
{
    if (!valid_params(params)) {
        if (error) *error = "cannot open audio: unsupported sample format, channel count or rate";
        return nullptr;
    }
    const std::string tried = choose_audio_drivers();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        // SDL's own message names only the last driver it tried.
        if (error && !tried.empty()) {
            std::string names = tried;
            for (size_t at = names.find(','); at != std::string::npos; at = names.find(',', at + 2)) names.replace(at, 1, ", ");
            *error = "cannot start audio: no sound server or sound device found (tried " + names + ")";
        }
        else if (error) *error = std::string("cannot start audio: ") + SDL_GetError();
        return nullptr;
    }
    PlatformAudioStream* s = new (std::nothrow) PlatformAudioStream();
    if (s == nullptr) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        if (error) *error = "cannot open audio: out of memory";
        return nullptr;
    }
    s->in = *params;
    s->callback = callback;
    s->user = user;

    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = params->rate;
    want.format = SDL_AudioFormat(params->format);
    want.channels = Uint8(params->channels);
    want.samples = Uint16(buffer_frames > 0 && buffer_frames <= 32768 ? buffer_frames : 1024);
    want.callback = device_callback;
    want.userdata = s;
    SDL_AudioSpec have;
    SDL_zero(have);
    s->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                    SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (s->device == 0) {
        if (error) *error = std::string("cannot open the audio device: ") + SDL_GetError();
        delete s;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    s->out.format = PlatformAudioFormat(have.format);
    s->out.channels = have.channels;
    s->out.rate = have.freq;
    s->in_frame_bytes = sample_bytes(params->format) * params->channels;
    s->out_frame_bytes = int(SDL_AUDIO_BITSIZE(have.format) / 8) * have.channels;
    s->convert = SDL_NewAudioStream(want.format, want.channels, want.freq, have.format, have.channels, have.freq);
    if (s->convert == nullptr || s->out_frame_bytes <= 0) {
        if (error) *error = std::string("cannot convert audio for the device: ") + SDL_GetError();
        SDL_CloseAudioDevice(s->device);
        if (s->convert) SDL_FreeAudioStream(s->convert);
        delete s;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    return s;
}

unsigned platform_audio_device_id(const PlatformAudioStream* stream)
{
    return stream != nullptr ? unsigned(stream->device) : 0;
}

PlatformAudioParams platform_audio_device_params(const PlatformAudioStream* stream)
{
    PlatformAudioParams none = {PLATFORM_AUDIO_S16LE, 0, 0};
    return stream != nullptr ? stream->out : none;
}

int platform_audio_resume(PlatformAudioStream* stream)
{
    if (stream == nullptr) return -1;
    SDL_PauseAudioDevice(stream->device, 0);
    return 0;
}

int platform_audio_pause(PlatformAudioStream* stream)
{
    if (stream == nullptr) return -1;
    SDL_PauseAudioDevice(stream->device, 1);
    return 0;
}

int platform_audio_put(PlatformAudioStream* stream, const void* data, int bytes)
{
    if (stream == nullptr || bytes < 0 || (bytes > 0 && data == nullptr)) return -1;
    if (bytes == 0) return 0;
    // The audio thread reads the conversion stream: hold the device lock (it nests, so a
    // callback that puts data from inside the audio thread is fine).
    SDL_LockAudioDevice(stream->device);
    int rc = SDL_AudioStreamPut(stream->convert, data, bytes);
    SDL_UnlockAudioDevice(stream->device);
    return rc == 0 ? 0 : -1;
}

int platform_audio_queued(PlatformAudioStream* stream)
{
    if (stream == nullptr) return 0;
    SDL_LockAudioDevice(stream->device);
    int available = SDL_AudioStreamAvailable(stream->convert);
    SDL_UnlockAudioDevice(stream->device);
    if (available <= 0) return 0;
    // Count converted data back in input bytes, whole frames.
    const long long out_frames = available / stream->out_frame_bytes;
    const long long in_frames = out_frames * stream->in.rate / stream->out.rate;
    return int(in_frames * stream->in_frame_bytes);
}

int platform_audio_clear(PlatformAudioStream* stream)
{
    if (stream == nullptr) return -1;
    SDL_LockAudioDevice(stream->device);
    SDL_AudioStreamClear(stream->convert);
    SDL_UnlockAudioDevice(stream->device);
    return 0;
}

void platform_audio_lock(PlatformAudioStream* stream)
{
    if (stream != nullptr) SDL_LockAudioDevice(stream->device);
}

void platform_audio_unlock(PlatformAudioStream* stream)
{
    if (stream != nullptr) SDL_UnlockAudioDevice(stream->device);
}

void platform_audio_close(PlatformAudioStream* stream)
{
    if (stream == nullptr) return;
    // Closing waits for the audio thread, so the callback cannot run afterwards.
    SDL_CloseAudioDevice(stream->device);
    SDL_FreeAudioStream(stream->convert);
    delete stream;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
