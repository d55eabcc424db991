// The decode cache of an HD asset root: the lookup asks for the image of a key, gets it when it
// is ready, and otherwise the key is queued for a worker thread that reads and decodes the PNG.
// Decoded images are kept within a byte budget, least recently used evicted first.
#include <cstdio>
#include <new>
#include <vector>

#include "assets/pack_session.h"
#include "assets/texture_image.h"
#include "platform/thread.h"

namespace {
// Keeps decoded images ready for callers that must not wait for file reads.
// hd_asset_request_decode queues a key and starts the worker; the worker reads and decodes without
// the lock and then stores the result; hd_asset_get_image lends it out. The cache mutex guards the
// entries, the queue, the budget and the use clock. An entry's state is 1 while the worker has it,
// 2 when its image is ready and 3 when it failed, and only state 2 counts towards the used bytes.
constexpr size_t k_max_pending = 32;
constexpr uint64_t k_max_file = 64ull << 20;

// Must pack the pair as the import does, since the same key looks up asset_entries: first 1 and
// second 2 give 0x0000000100000002.
uint64_t key_of(uint32_t first, uint32_t second) { return (uint64_t(first) << 32) | second; }

// Evicts ready entries until `n` more bytes fit; with the cache's mutex held.
void evict_for(AssetDecodeCache& c, uint64_t n)
{
    // With budget 100, used 90 and n 30, ready entries go until used is 70 or less. Entries in
    // other states hold no bytes and are passed over. Erasing drops only the cache's own
    // reference, so pixels lent through a view live on.
    while (c.budget < c.used + n) {
        auto victim = c.entries.end();
        for (auto it = c.entries.begin(); it != c.entries.end(); ++it)
            if (it->second.state == 2 && (victim == c.entries.end() || it->second.last_use < victim->second.last_use))
                victim = it;
        if (victim == c.entries.end()) return;
        c.used -= victim->second.bytes;
        c.entries.erase(victim);
    }
}

// Returns empty for a file that is missing, empty, over the size limit or read short; the worker
// marks the entry failed in each case.
std::vector<uint8_t> read_file(const std::string& path)
{
    std::vector<uint8_t> data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return data;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size > 0 && uint64_t(size) <= k_max_file && std::fseek(f, 0, SEEK_SET) == 0) {
            data.resize(size_t(size));
            if (std::fread(data.data(), 1, data.size(), f) != data.size()) data.clear();
        }
    }
    std::fclose(f);
    return data;
}

void worker_main(void* arg)
{
    AssetRoot* root = static_cast<AssetRoot*>(arg);
    AssetDecodeCache& c = root->decode;
    platform_thread_set_name("hd-asset-decode");
    platform_thread_lower_priority(5);
    for (;;) {
        uint64_t key = 0;
        std::string path;
        {
            std::unique_lock<std::mutex> lock(c.mutex);
            c.cv.wait(lock, [&] { return c.stop || !c.pending.empty(); });
            // Stop is tested before the queue, so keys still waiting at shutdown are dropped, not
            // decoded.
            if (c.stop) return;
            key = c.pending.front();
            c.pending.pop_front();
            auto it = c.entries.find(key);
            if (it == c.entries.end()) continue;
            it->second.state = 1;
            // The path is copied under the lock because the entry may not be touched once the lock
            // is released for the slow read and decode.
            path = it->second.path;
        }
        std::shared_ptr<DecodedImage> image;
        const std::vector<uint8_t> data = read_file(path);
        if (!data.empty()) {
            TextureImage decoded;
            std::string error;
            // The cache's budget bounds the image; the decoder's own budget refuses anything larger.
            if (hd_decode_image(data.data(), data.size(), 64ull << 20, &decoded, &error) && decoded.width > 0 &&
                decoded.height > 0) {
                image = std::make_shared<DecodedImage>();
                image->pixels = std::move(decoded.rgba);
                image->width = decoded.width;
                image->height = decoded.height;
            }
        }
        std::lock_guard<std::mutex> lock(c.mutex);
        // Looked up afresh, since other threads could change the map while the lock was free.
        auto it = c.entries.find(key);
        if (it == c.entries.end()) continue;
        // Widened to 64 bits before multiplying; 1024 x 512 pixels make 2097152 bytes.
        const uint64_t bytes = image ? uint64_t(image->width) * image->height * 4 : 0;
        // An image larger than the whole budget evicts nothing, as it could not be kept even in an
        // empty cache.
        if (image && c.budget >= bytes) {
            evict_for(c, bytes);
            it = c.entries.find(key);
        }
        if (image && it != c.entries.end() && c.budget >= c.used + bytes) {
            it->second.image = image;
            it->second.bytes = bytes;
            it->second.last_use = ++c.clock;
            it->second.state = 2;
            c.used += bytes;
        } else if (it != c.entries.end()) {
            // A failed entry stays in the map, so later requests get -1 at once and the file is
            // not read again.
            it->second.state = 3;
        }
    }
}
}  // namespace

// Returns 1 when the image is ready, 0 when it is on its way or could not be queued now, and -1
// when there is nothing to wait for. A key shared by several files is refused too.
int hd_asset_request_decode(AssetRoot* root, uint32_t first, uint32_t second)
{
    if (!root || root->asset_entries.empty()) return -1;
    const uint64_t key = key_of(first, second);
    auto e = root->asset_entries.find(key);
    if (e == root->asset_entries.end() || e->second.duplicate) return -1;
    AssetDecodeCache& c = root->decode;
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.entries.find(key);
    if (it != c.entries.end()) {
        if (it->second.state == 2) {
            // A request counts as use, which protects the image from eviction before it is
            // fetched.
            it->second.last_use = ++c.clock;
            return 1;
        }
        return it->second.state == 3 ? -1 : 0;
    }
    if (c.budget == 0) return -1;
    // No entry is made when the queue is full, so a later request for the key starts over and can
    // still be queued.
    if (c.pending.size() >= k_max_pending) return 0;
    try {
        AssetDecodeEntry entry;
        entry.path = e->second.path;
        c.entries.emplace(key, std::move(entry));
        c.pending.push_back(key);
    } catch (const std::bad_alloc&) {
        // An entry that never reached the queue would answer 0 forever, so it is taken out again.
        c.entries.erase(key);
        return 0;
    }
    // Started by the first request that queues a key, and under the mutex, so two callers cannot
    // both start one.
    if (!c.worker) c.worker = platform_thread_start(worker_main, root);
    c.cv.notify_one();
    return 0;
}

// Never queues anything: an unknown key gives 0 until someone requests it. The view is overwritten
// at the start, so it must not still hold an unreleased reference.
int hd_asset_get_image(AssetRoot* root, uint32_t first, uint32_t second, ImageView* view)
{
    if (view) *view = ImageView{nullptr, 0, 0, 0, nullptr};
    if (!root || !view) return -1;
    AssetDecodeCache& c = root->decode;
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.entries.find(key_of(first, second));
    if (it == c.entries.end()) return 0;
    if (it->second.state == 3) return -1;
    if (it->second.state != 2 || !it->second.image) return 0;
    // The view owns this heap copy of the shared pointer, which keeps the pixels alive after
    // eviction until hd_asset_release_image deletes it.
    auto* ref = new (std::nothrow) std::shared_ptr<DecodedImage>(it->second.image);
    if (!ref) return 0;
    it->second.last_use = ++c.clock;
    view->pixels = it->second.image->pixels.data();
    view->width = it->second.image->width;
    view->height = it->second.image->height;
    view->stride = it->second.image->width * 4;
    view->reference = ref;
    return 1;
}

void hd_asset_release_image(ImageView* view)
{
    if (!view) return;
    // Needs no cache lock, as only the view's own reference is dropped. Clearing the view
    // afterwards makes a second release delete a null pointer.
    delete static_cast<std::shared_ptr<DecodedImage>*>(view->reference);
    *view = ImageView{nullptr, 0, 0, 0, nullptr};
}

void hd_asset_set_decode_budget(AssetRoot* root, uint64_t bytes)
{
    if (!root) return;
    std::lock_guard<std::mutex> lock(root->decode.mutex);
    root->decode.budget = bytes;
    // A lowered budget takes effect at once instead of at the next decode.
    evict_for(root->decode, 0);
}

void hd_asset_decode_stop(AssetRoot* root)
{
    if (!root) return;
    AssetDecodeCache& c = root->decode;
    {
        // The lock must be released before the join, because the worker needs it to see the flag.
        // A decode under way is finished first.
        std::lock_guard<std::mutex> lock(c.mutex);
        c.stop = true;
    }
    c.cv.notify_all();
    platform_thread_join(c.worker);
    c.worker = nullptr;
}
