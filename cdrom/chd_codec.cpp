// Hunk codecs of CHD files: raw deflate, raw LZMA, zstd and the CD codecs that split each
// hunk into sector data and subcode streams (cdzl, cdlz, cdzs, cdfl).
#include "cdrom/chd_file.h"

#include "cdrom/cd_sector.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <vector>

namespace {

// A decoded CD hunk is a row of 2448-byte frames, each a 2352-byte sector followed by its 96
// subcode bytes. The compressed form keeps all sectors together and all subcode together, so
// cd_codec decodes two separate buffers and interleaves them into frames afterwards. The plain
// codecs ignore this layout and write straight to the caller's buffer.
const uint32_t k_frame = 2448;
const uint32_t k_sector = 2352;
const uint32_t k_subcode = 96;

// Returns false in every case so that callers can report and leave in one statement; a null error
// pointer drops the text.
bool fail(std::string* error, const char* text)
{
    if (error) *error = text;
    return false;
}

// Succeeds only if exactly `out` bytes come out. Raw deflate carries no checksum, so damage that
// still yields the right size is left for the hunk CRC in chd_file_read_hunk.
bool inflate_raw(const uint8_t* src, size_t n, uint8_t* dst, size_t out, std::string* error)
{
    z_stream z;
    // Zeroed allocator fields make zlib use its default allocator; inflateInit2 reads them.
    std::memset(&z, 0, sizeof z);
    // Negative window bits select deflate data without a zlib header or trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail(error, "deflate decoder unavailable");
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = uInt(n);
    z.next_out = dst;
    z.avail_out = uInt(out);
    const int rc = inflate(&z, Z_FINISH);
    const size_t got = z.total_out;
    inflateEnd(&z);
    // Z_OK and Z_BUF_ERROR are accepted because the output can fill up before inflate has read the
    // end-of-stream code. The byte count decides: a stream that ends early gives Z_STREAM_END but
    // too few bytes, and is refused.
    if ((rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) || got != out)
        return fail(error, "corrupt deflate data");
    return true;
}

// A raw LZMA stream has no header to describe itself, so the decoder must be given matching
// settings. `hunk_bytes` only sizes the dictionary; for cdlz it is the size of the sector stream,
// 18816 for 8 frames.
bool lzma_raw(const uint8_t* src, size_t n, uint8_t* dst, size_t out, uint32_t hunk_bytes, std::string* error)
{
    // The writer's LZMA settings: lc 3, lp 0, pb 2; any dictionary at least a hunk long.
    lzma_options_lzma opt;
    std::memset(&opt, 0, sizeof opt);
    // 4096 is the smallest dictionary liblzma accepts. No match can reach back further than the
    // data decoded so far, so the output size is enough otherwise.
    opt.dict_size = hunk_bytes < 4096 ? 4096 : hunk_bytes;
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    lzma_filter filters[2];
    filters[0].id = LZMA_FILTER_LZMA1;
    filters[0].options = &opt;
    // Terminates the filter chain; liblzma reads the array up to this id.
    filters[1].id = LZMA_VLI_UNKNOWN;
    filters[1].options = nullptr;
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&s, filters) != LZMA_OK) return fail(error, "LZMA decoder unavailable");
    s.next_in = src;
    s.avail_in = n;
    s.next_out = dst;
    s.avail_out = out;
    lzma_ret rc = LZMA_OK;
    // The stream need not hold an end marker, so a full output buffer is a normal way out with rc
    // still LZMA_OK.
    while (rc == LZMA_OK && s.avail_out > 0) {
        const size_t before_in = s.avail_in, before_out = s.avail_out;
        rc = lzma_code(&s, LZMA_RUN);
        // A call that neither consumes nor produces anything would repeat forever; leave and let
        // the size test below decide.
        if (rc == LZMA_OK && s.avail_in == before_in && s.avail_out == before_out) break;
        // With the input used up, LZMA_FINISH lets the decoder hand out what it can still produce.
        if (rc == LZMA_OK && s.avail_in == 0) rc = lzma_code(&s, LZMA_FINISH);
    }
    const size_t got = out - s.avail_out;
    lzma_end(&s);
    if ((rc != LZMA_OK && rc != LZMA_STREAM_END) || got != out) return fail(error, "corrupt LZMA data");
    return true;
}

bool zstd_frame(const uint8_t* src, size_t n, uint8_t* dst, size_t out, std::string* error)
{
    // The result is either a size or an error code in the same size_t. Output that would exceed
    // `out` comes back as an error, and output that falls short is caught by the comparison.
    const size_t got = ZSTD_decompress(dst, out, src, n);
    if (ZSTD_isError(got) || got != out) return fail(error, "corrupt zstd data");
    return true;
}

// FLAC: the writer stores bare frames (16-bit stereo, 44100 Hz) without the stream header,
// so a fixed one is put in front before libFLAC sees the bytes.
struct FlacSource {
    std::vector<uint8_t> bytes;  // header + frames
    // Counts from the start of the made-up header. flac_tell reports it, and libFLAC subtracts
    // what it has buffered but not yet decoded.
    size_t pos = 0;
    uint8_t* out = nullptr;      // big-endian 16-bit samples, interleaved
    size_t out_samples = 0;      // stereo sample pairs wanted
    size_t done = 0;
    // Set by the callbacks and final: flac_sectors refuses the hunk even if enough samples
    // arrived.
    bool bad = false;
};

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* ud)
{
    FlacSource* s = static_cast<FlacSource*>(ud);
    const size_t left = s->bytes.size() - s->pos;
    if (left == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    // On entry *bytes is the room in libFLAC's buffer, on return the number of bytes supplied.
    const size_t n = *bytes < left ? *bytes : left;
    std::memcpy(buffer, s->bytes.data() + s->pos, n);
    s->pos += n;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* at, void* ud)
{
    *at = static_cast<FlacSource*>(ud)->pos;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* ud)
{
    FlacSource* s = static_cast<FlacSource*>(ud);
    // A frame header can differ from the fixed stream header. Checking first matters because the
    // loop below reads buffer[1], which a mono frame does not have.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
        s->bad = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // Samples beyond the wanted count are dropped, so a long last block cannot write past the
    // sector buffer.
    for (uint32_t i = 0; i < frame->header.blocksize && s->done < s->out_samples; ++i, ++s->done) {
        // A stereo pair takes 4 bytes, so pair 588 starts at byte 2352, the second sector.
        uint8_t* p = s->out + s->done * 4;
        for (int c = 0; c < 2; ++c) {
            const uint16_t v = uint16_t(int16_t(buffer[c][i]));
            p[2 * c] = uint8_t(v >> 8);
            p[2 * c + 1] = uint8_t(v);
        }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* ud)
{
    // libFLAC can resynchronise after an error and carry on; the flag keeps such a gap from
    // passing as good audio.
    static_cast<FlacSource*>(ud)->bad = true;
}

// Decodes the audio of `frames` sectors; *used gets the compressed bytes consumed.
bool flac_sectors(const uint8_t* src, size_t n, uint32_t frames, uint8_t* dst, size_t* used, std::string* error)
{
    // Block size in stereo pairs for the made-up header, halved until it is at most 2352: 8 frames
    // give 4704, then 2352.
    uint32_t block = frames * k_sector / 4;
    while (block > k_sector) block /= 2;
    FlacSource s;
    const uint8_t head[42] = {
        'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22,  // last metadata block: STREAMINFO, 34 bytes
        uint8_t(block >> 8), uint8_t(block), uint8_t(block >> 8), uint8_t(block),
        0, 0, 0, 0, 0, 0,                            // frame sizes unknown
        0x0A, 0xC4, 0x42, 0xF0, 0, 0, 0, 0,          // 44100 Hz, 2 channels, 16 bits, length unknown
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    s.bytes.resize(sizeof head + n);
    std::memcpy(s.bytes.data(), head, sizeof head);
    // An empty input may come with a null pointer, which memcpy does not accept even for zero
    // bytes.
    if (n > 0) std::memcpy(s.bytes.data() + sizeof head, src, n);
    s.out = dst;
    s.out_samples = size_t(frames) * k_sector / 4;
    FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
    if (!d) return fail(error, "FLAC decoder unavailable");
    // The tell callback is required here because get_decode_position fails without it; seeking is
    // not needed.
    bool ok = FLAC__stream_decoder_init_stream(d, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write,
                                               nullptr, flac_error, &s) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    // Each step handles one metadata block or one audio frame. Stopping as soon as the last wanted
    // sample is written matters, since the bytes that follow are deflated subcode, not FLAC.
    while (ok && s.done < s.out_samples && !s.bad) {
        if (!FLAC__stream_decoder_process_single(d)) ok = false;
        const FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(d);
        if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
    }
    FLAC__uint64 pos = 0;
    // libFLAC reads ahead, so s.pos may already lie inside the subcode. The decode position marks
    // the true end of the audio: 5042 means 5000 compressed bytes after the 42-byte header.
    if (ok && !FLAC__stream_decoder_get_decode_position(d, &pos)) ok = false;
    FLAC__stream_decoder_delete(d);
    // The two position tests keep the subtraction from wrapping and guarantee *used <= n, on which
    // cd_codec relies for `n - used`.
    if (!ok || s.bad || s.done != s.out_samples || pos < sizeof head || pos - sizeof head > n)
        return fail(error, "corrupt FLAC data");
    *used = size_t(pos - sizeof head);
    return true;
}

// The CD codecs: an ECC bitmap (one bit per frame), the compressed length of the sector
// stream, the sector stream and the subcode stream. Frames whose bit is set had their sync
// and ECC removed by the writer and get them back here.
bool cd_codec(uint32_t codec, const uint8_t* src, size_t n, uint8_t* dst, size_t out, std::string* error)
{
    if (out % k_frame != 0) return fail(error, "CD hunk size is not whole frames");
    const uint32_t frames = uint32_t(out / k_frame);
    std::vector<uint8_t> sectors(size_t(frames) * k_sector), sub(size_t(frames) * k_subcode);
    // This codec stores neither bitmap nor length; the subcode begins where the FLAC decoder
    // stopped.
    if (codec == k_chd_codec_cdfl) {
        size_t used = 0;
        if (!flac_sectors(src, n, frames, sectors.data(), &used, error)) return false;
        if (!inflate_raw(src + used, n - used, sub.data(), sub.size(), error)) return false;
        for (uint32_t i = 0; i < frames; ++i) {
            std::memcpy(dst + size_t(i) * k_frame, &sectors[size_t(i) * k_sector], k_sector);
            std::memcpy(dst + size_t(i) * k_frame + k_sector, &sub[size_t(i) * k_subcode], k_subcode);
        }
        return true;
    }
    // Rounded up to whole bytes: 8 frames need 1 byte, 9 need 2.
    const size_t ecc_bytes = (frames + 7) / 8;
    // The width depends on the decoded hunk size: 8 frames (19584 bytes) use 2 bytes, 27 frames
    // (66096) use 3. The value is big-endian.
    const size_t len_bytes = out < 65536 ? 2 : 3;
    if (n < ecc_bytes + len_bytes) return fail(error, "CD hunk shorter than its header");
    const uint8_t* p = src + ecc_bytes;
    size_t base = size_t(p[0]) << 8 | p[1];
    if (len_bytes == 3) base = base << 8 | p[2];
    const size_t head = ecc_bytes + len_bytes;
    // Compared against the remainder, which the previous check keeps from wrapping; it also makes
    // `sn` below valid.
    if (base > n - head) return fail(error, "CD hunk sector stream runs past the hunk");
    const uint8_t* b = src + head;
    const uint8_t* s = b + base;
    const size_t sn = n - head - base;
    bool ok;
    if (codec == k_chd_codec_cdzl) {
        ok = inflate_raw(b, base, sectors.data(), sectors.size(), error) &&
             inflate_raw(s, sn, sub.data(), sub.size(), error);
    } else if (codec == k_chd_codec_cdlz) {
        // Only the sectors are LZMA here; the subcode is deflated as in cdzl.
        ok = lzma_raw(b, base, sectors.data(), sectors.size(), uint32_t(sectors.size()), error) &&
             inflate_raw(s, sn, sub.data(), sub.size(), error);
    } else {
        ok = zstd_frame(b, base, sectors.data(), sectors.size(), error) &&
             zstd_frame(s, sn, sub.data(), sub.size(), error);
    }
    if (!ok) return false;
    for (uint32_t i = 0; i < frames; ++i) {
        uint8_t* f = dst + size_t(i) * k_frame;
        std::memcpy(f, &sectors[size_t(i) * k_sector], k_sector);
        std::memcpy(f + k_sector, &sub[size_t(i) * k_subcode], k_subcode);
        // Bits run from the lowest up: frame 10 is bit 2 of byte 1.
        if (src[i / 8] & (1u << (i % 8))) {
            // Works on the frame in dst, so the sector must be copied first: f[15], the mode byte
            // after sync and address, selects the parity variant.
            std::memcpy(f, k_cd_sync, sizeof k_cd_sync);
            cd_sector_ecc_generate(f, f[15] == 2);  // Mode 2 parity counts the header as zero
        }
    }
    return true;
}

} // namespace

// parse_header uses this to refuse a file at open. Keep the list in step with chd_codec_decode, or
// a codec passes here and then fails on its first hunk.
bool chd_codec_supported(uint32_t codec)
{
    return codec == k_chd_codec_zlib || codec == k_chd_codec_lzma || codec == k_chd_codec_zstd ||
           codec == k_chd_codec_cdzl || codec == k_chd_codec_cdlz || codec == k_chd_codec_cdzs ||
           codec == k_chd_codec_cdfl;
}

// `dst_len` must be the exact decoded size, since every codec refuses a different amount. After a
// failure the plain codecs may leave partial output in dst, while the CD codecs write to it only
// once both streams have decoded.
bool chd_codec_decode(uint32_t codec, const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len,
                      std::string* error)
{
    if (codec == k_chd_codec_zlib) return inflate_raw(src, src_len, dst, dst_len, error);
    if (codec == k_chd_codec_lzma) return lzma_raw(src, src_len, dst, dst_len, uint32_t(dst_len), error);
    if (codec == k_chd_codec_zstd) return zstd_frame(src, src_len, dst, dst_len, error);
    if (codec == k_chd_codec_cdzl || codec == k_chd_codec_cdlz || codec == k_chd_codec_cdzs ||
        codec == k_chd_codec_cdfl)
        return cd_codec(codec, src, src_len, dst, dst_len, error);
    return fail(error, "unsupported codec");
}
