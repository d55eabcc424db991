// The CHD side of the image reader over a container whose answers come from the input: the
// track metadata texts (layout, pregaps, modes) and the frames of decoded hunks.
// Input: byte 0 = hunk size in frames (low 3 bits, +1; bit 7 set = a size that is no multiple
// of a frame), then metadata texts separated by '|' up to a zero byte, then the hunk bytes.
#include "cdrom/disc.h"
#include "cdrom/chd_file.h"
#include "cdrom/disc_chd.h"
#include "fuzz/disc_walk.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct FakeChd {
    uint32_t hunk_bytes = 0;
    std::vector<std::string> metadata;  // CHT2 entries by index
    std::vector<uint8_t> hunks;         // hunk h at h * hunk_bytes
};

FakeChd g_chd;

int32_t fake_open(const char*, void** handle)
{
    *handle = &g_chd;
    return CHD_OK;
}

uint32_t fake_hunk_bytes(void* handle) { return static_cast<FakeChd*>(handle)->hunk_bytes; }

int32_t fake_get_metadata(void* handle, uint32_t tag, uint32_t index, char* out, uint32_t out_len)
{
    const FakeChd* c = static_cast<FakeChd*>(handle);
    if (tag != CDROM_TRACK_METADATA2_TAG || index >= c->metadata.size()) return CHD_ERR_METADATA_NOT_FOUND;
    const std::string& text = c->metadata[index];
    const size_t n = std::min<size_t>(text.size(), out_len);
    std::memcpy(out, text.data(), n);
    if (n < out_len) out[n] = 0;
    return CHD_OK;
}

int32_t fake_read_hunk(void* handle, uint32_t hunk, uint8_t* dst)
{
    const FakeChd* c = static_cast<FakeChd*>(handle);
    const uint64_t begin = uint64_t(hunk) * c->hunk_bytes;
    if (begin + c->hunk_bytes > c->hunks.size()) return 7;  // a read error of the container
    std::memcpy(dst, c->hunks.data() + begin, c->hunk_bytes);
    return CHD_OK;
}

void fake_close(void*) {}

const ChdFileOps k_fake_ops = {fake_open, fake_hunk_bytes, fake_get_metadata, fake_read_hunk, fake_close,
                               nullptr, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint32_t frames = (data[0] & 7u) + 1;
    g_chd.hunk_bytes = frames * 2448u + ((data[0] & 0x80u) ? 16u : 0u);
    g_chd.metadata.clear();
    size_t i = 1;
    std::string text;
    for (; i < size && data[i] != 0; i++) {
        if (data[i] == '|') {
            g_chd.metadata.push_back(text);
            text.clear();
        } else {
            text.push_back(char(data[i]));
        }
    }
    g_chd.metadata.push_back(text);
    if (i < size) i++;
    g_chd.hunks.assign(data + i, data + size);

    disc_chd_set_ops(&k_fake_ops);
    const std::string path = fuzz_write_file("fuzz.chd", nullptr, 0);
    DiscImage* disc = disc_open(path.c_str());
    if (disc) {
        fuzz_walk_disc(disc);
        disc_close(disc);
    }
    disc_chd_set_ops(chd_file_ops());
    return 0;
}
