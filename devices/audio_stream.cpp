// The one host audio stream: a thin wrapper that keeps the stream and its producer, over the
// platform's audio device (or a test's device operations).
#include "devices/audio_host.h"

#include <atomic>

namespace {

const AudioDeviceOps k_platform_ops = {
    platform_audio_open, platform_audio_device_id, platform_audio_resume, platform_audio_put,
    platform_audio_queued, platform_audio_clear, platform_audio_lock, platform_audio_unlock,
    platform_audio_close,
};

// Size in bytes of the feed callback's stack buffer, and so the largest single request a producer
// gets.
constexpr int k_feed_chunk = 0x4000;

AudioDeviceOps s_ops = k_platform_ops;
PlatformAudioStream* s_stream = nullptr;
// Read on the audio thread by the feed callback.
std::atomic<AudioStreamProducer> s_producer{nullptr};
std::atomic<void*> s_producer_user{nullptr};

} // namespace

void audio_stream_set_device_ops(const AudioDeviceOps* ops)
{
    // The table cannot change under an open stream, because that stream must be driven and closed
    // by the operations that opened it.
    if (s_stream != nullptr) return;
    s_ops = ops != nullptr ? *ops : k_platform_ops;
}

uint32_t audio_stream_open(const AudioStreamParams* params, AudioStreamParams* out, AudioStreamProducer producer,
                           void* user, std::string* error)
{
    if (s_stream != nullptr) {
        if (error) *error = "an audio stream is already open";
        return 0;
    }
    if (params == nullptr) {
        if (error) *error = "no audio format given";
        return 0;
    }
    // Both are stored before the device opens, since the feed callback may run before open
    // returns. The user pointer goes first, so a callback that sees the producer also finds its
    // user.
    s_producer_user.store(user);
    s_producer.store(producer);
    const PlatformAudioParams want = {params->format, params->channels, params->rate};
    std::string why;
    PlatformAudioStream* stream = s_ops.open(&want, params->buffer_frames,
                                             producer != nullptr ? audio_stream_feed_callback : nullptr, nullptr, &why);
    const unsigned id = stream != nullptr ? s_ops.device_id(stream) : 0;
    // A stream without a usable id counts as a failure too. It is closed before the producer is
    // cleared, and s_stream stays null so a later open can try again.
    if (stream == nullptr || id == 0) {
        if (stream != nullptr) s_ops.close(stream);
        s_producer.store(nullptr);
        s_producer_user.store(nullptr);
        if (error) *error = why.empty() ? "the audio device did not open" : why;
        return 0;
    }
    s_stream = stream;
    // The caller gets back the format it asked for. On failure *out is left untouched.
    if (out != nullptr) *out = *params;
    return id;
}

void audio_stream_feed_callback(void*, PlatformAudioStream* stream, int wanted, int)
{
    // A large request is served in pieces: 40000 bytes become 16384, 16384 and 7232.
    uint8_t buffer[k_feed_chunk];
    while (wanted > 0) {
        // Loaded again for each piece, so clearing the producer ends the feed at the next piece.
        const AudioStreamProducer producer = s_producer.load();
        if (producer == nullptr) return;
        const int chunk = wanted < k_feed_chunk ? wanted : k_feed_chunk;
        producer(s_producer_user.load(), buffer, chunk);
        // Uses the stream passed in, because s_stream is not set until audio_stream_open has
        // finished.
        if (s_ops.put(stream, buffer, chunk) != 0) return;
        wanted -= chunk;
    }
}

bool audio_stream_is_open()
{
    return s_stream != nullptr;
}

int audio_stream_resume()
{
    return s_stream != nullptr ? (s_ops.resume(s_stream) == 0 ? 0 : -1) : -1;
}

void audio_stream_close()
{
    if (s_stream == nullptr) return;
    // Closing waits for the audio thread, so the producer is not running once it returns.
    s_ops.close(s_stream);
    s_stream = nullptr;
    s_producer.store(nullptr);
    s_producer_user.store(nullptr);
}

void audio_stream_clear()
{
    if (s_stream != nullptr) s_ops.clear(s_stream);
}

int audio_stream_queued()
{
    if (s_stream == nullptr) return 0;
    const int q = s_ops.queued(s_stream);
    // A negative answer from the device is reported as an empty queue.
    return q > 0 ? q : 0;
}

int audio_stream_put(const void* data, int bytes)
{
    if (s_stream == nullptr) return -1;
    return s_ops.put(s_stream, data, bytes) == 0 ? 0 : -1;
}

void audio_stream_lock()
{
    if (s_stream != nullptr) s_ops.lock(s_stream);
}

void audio_stream_unlock()
{
    if (s_stream != nullptr) s_ops.unlock(s_stream);
}
