// The worker of a texture-pack root (see texture_pack.h): one thread per pack, started on first
// need, at a lowered priority. It writes the queued dump jobs as PNG files into the pack's
// "dumps" folder (each written under a ".partial-<n>" name created exclusively, then moved to
// its key's name without replacing anything there), and decodes the replacement images the
// lookup asks for into a cache bounded in bytes and records. Dump jobs always go first.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

#include "assets/pack_common.h"
#include "assets/texture_image.h"
#include "assets/texture_pack.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text_files.h"
#include "platform/thread.h"
#include "present/png_writer.h"

namespace fs = std::filesystem;

namespace {

// Serialises PNG encoding and writing across packs (an old and a new pack during a reload).
std::mutex g_png_write_lock;
// Temporary-name counter; starts from the monotonic clock so that runs do not repeat each other.
std::atomic<uint64_t> g_dump_temp_counter{platform_time_ns()};

// Evicts the least recently used ready record; false when none is ready. Under worker_mutex.
bool evict_oldest_ready(PackRoot* pack)
{
    // The end iterator stands for "no victim yet", so the first ready record is taken without
    // comparing stamps. Requested, decoding and failed records are passed over.
    auto victim = pack->decode_records.end();
    for (auto it = pack->decode_records.begin(); it != pack->decode_records.end(); ++it)
        if (it->second.state == k_hd_decode_ready && (victim == pack->decode_records.end() || it->second.stamp < victim->second.stamp))
            victim = it;
    if (victim == pack->decode_records.end()) return false;
    // decoded_bytes counts ready images only, so the size must come off before the record goes.
    // Erasing drops just the cache's share: a view handed out by hd_decoded_image_get holds its
    // own shared pointer and keeps the pixels alive.
    pack->decoded_bytes -= victim->second.image ? victim->second.image->rgba.size() : 0;
    ++pack->decode_evictions;
    pack->decode_records.erase(victim);
    return true;
}

// Reads and decodes one replacement image file; null when it cannot be.
HdImagePtr decode_file(const std::string& path, uint64_t budget)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    in.seekg(0, std::ios::end);
    // tellg gives -1 on failure, which the size test below rejects together with an empty file.
    // The bound is applied before the buffer is allocated.
    const std::streamoff size = in.tellg();
    if (size <= 0 || uint64_t(size) > k_hd_max_image_file) return nullptr;
    in.seekg(0, std::ios::beg);
    std::vector<uint8_t> bytes(size_t(size), 0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return nullptr;
    TextureImage decoded;
    std::string error;
    if (!hd_decode_image(bytes.data(), bytes.size(), budget, &decoded, &error)) return nullptr;
    HdImagePtr image = std::make_shared<Image>();
    image->width = decoded.width;
    image->height = decoded.height;
    image->rgba = std::move(decoded.rgba);
    return image;
}

// Stores the outcome of a decode that ran without the lock, so the record is looked up again here.
// If it is gone, the image is dropped.
void finish_decode(PackRoot* pack, uint64_t entry, HdImagePtr image)
{
    std::lock_guard<std::mutex> lock(pack->worker_mutex);
    const auto it = pack->decode_records.find(entry);
    if (it == pack->decode_records.end()) return;
    // A failed record stays in the map, so later requests for the entry get -1 at once instead of
    // another decode, until the record limit pushes it out.
    if (!image) {
        it->second.state = k_hd_decode_failed;
        return;
    }
    const uint64_t bytes = image->rgba.size();
    // Makes room by age. With a budget of 100, ready images of 40 (oldest) and 30 and a new one of
    // 50, 70 + 50 is too much; after the 40 goes, 30 + 50 fits. An image larger than the whole
    // budget empties the cache of ready images and then fails.
    while (pack->decoded_bytes + bytes > pack->decode_budget) {
        if (!evict_oldest_ready(pack)) {
            // The record survived eviction (it is not ready), so the iterator stays valid.
            it->second.state = k_hd_decode_failed;
            return;
        }
    }
    // The bytes are added under the same lock that makes the record ready, so the total matches
    // the ready images whenever the lock is free.
    pack->decoded_bytes += bytes;
    it->second.image = std::move(image);
    it->second.state = k_hd_decode_ready;
    ++pack->decode_clock;
    ++pack->decoded_images;
    it->second.stamp = pack->decode_clock;
}

// Does the slow encoding and writing without worker_mutex, then takes it to give back the job's
// bytes and mark the worker idle.
void write_job(PackRoot* pack, const DumpJob& job)
{
    std::string error;
    // An exception must not pass this point: the steps below would be skipped, leaving worker_busy
    // set and the job's bytes counted as queued.
    try {
        error = hd_write_dump_png(job);
    } catch (const std::bad_alloc&) {
        error = "texture dump allocation failed";
    }
    std::lock_guard<std::mutex> lock(pack->worker_mutex);
    // The minimum keeps the unsigned counter from wrapping: with 10 counted and a job of 16, it
    // subtracts 10 and ends at 0.
    pack->queued_dump_bytes -= std::min<uint64_t>(pack->queued_dump_bytes, job.image ? job.image->rgba.size() : 0);
    pack->worker_busy = false;
    if (!error.empty()) pack->writer_error = error;
    // The worker is the caller here, so this wake can only concern other threads waiting on the
    // same variable.
    pack->worker_cv.notify_all();
}

// Each round takes one dump job or one decode request under the lock and releases the lock for the
// slow part.
void worker_main(void* arg)
{
    PackRoot* pack = static_cast<PackRoot*>(arg);
    platform_thread_set_name("hd-pack-worker");
    platform_thread_lower_priority(5);
    for (;;) {
        std::unique_lock<std::mutex> lock(pack->worker_mutex);
        pack->worker_cv.wait(lock, [&] {
            return pack->worker_stop || !pack->decode_requests.empty() || !pack->dump_queue.empty();
        });
        // A stop still lets the queued dumps be written first; decode requests left at that point
        // are abandoned.
        if (pack->worker_stop && pack->dump_queue.empty()) return;
        if (!pack->dump_queue.empty()) {
            DumpJob job = std::move(pack->dump_queue.front());
            pack->dump_queue.pop_front();
            // Set under the same lock as the pop, so nobody can see an empty queue and an idle
            // worker while a job is in hand.
            pack->worker_busy = true;
            pack->worker_cv.notify_all();
            lock.unlock();
            write_job(pack, job);
            continue;
        }
        // No dump is queued and no stop is pending here, so the wait condition guarantees at least
        // one decode request.
        const uint64_t entry = pack->decode_requests.front();
        pack->decode_requests.pop_front();
        const auto it = pack->decode_records.find(entry);
        if (it == pack->decode_records.end()) continue;
        // This state keeps the record out of both eviction scans while its file is being decoded.
        it->second.state = k_hd_decode_decoding;
        // Path and budget are copied because other threads may change the pack once the lock is
        // released. finish_decode tests the image against the budget in force by then.
        const std::string path = it->second.path;
        const uint64_t budget = pack->decode_budget;
        lock.unlock();
        HdImagePtr image;
        try {
            image = decode_file(path, budget);
        } catch (const std::bad_alloc&) {
            image = nullptr;
        }
        finish_decode(pack, entry, std::move(image));
    }
}

} // namespace

// The caller holds worker_mutex, which keeps two callers from each starting a thread. A failed
// start leaves the pointer null, so the next call tries again.
bool hd_worker_start_locked(PackRoot* pack)
{
    if (!pack->worker_thread) pack->worker_thread = platform_thread_start(worker_main, pack);
    return pack->worker_thread != nullptr;
}

// Returns an error text, or an empty string when the file was written or its name was already
// taken.
std::string hd_write_dump_png(const DumpJob& job)
{
    // The temporary file sits beside its target, so the later rename stays within one folder.
    const std::string tmp = job.path + ".partial-" + std::to_string(++g_dump_temp_counter);
    std::error_code ec;
    const fs::path dir = fs::path(job.path).parent_path();
    fs::create_directories(dir, ec);
    if (ec) return "cannot create texture dump directory: " + ec.message();
    // The dumps folder may not lead out of its pack (a link to another place is refused).
    const std::string pack_dir = hd_resolved_path(dir.parent_path());
    // Resolving needs an existing path, so this follows the folder's creation. For a pack at /p
    // whose dump folder links to /q, the second path resolves to /q and is refused.
    if (pack_dir.empty() || !hd_path_within(hd_resolved_path(dir), pack_dir))
        return "texture dump directory lies outside the pack: " + dir.string();
    // The link itself is examined, so even a dangling link counts as a taken name. This early exit
    // saves the encoding; a file that appears later is handled by the rename that does not
    // replace.
    if (fs::exists(fs::symlink_status(job.path, ec))) return std::string();  // never replaced
    const int fd = platform_create_exclusive(tmp.c_str(), 0644);
    if (fd < 0) return "cannot create temporary texture dump PNG";
    bool ok = true;
    {
        std::lock_guard<std::mutex> lock(g_png_write_lock);
        std::vector<uint8_t> png;
        ok = job.image && host_png_encode_rgba(&png, job.image->rgba.data(), job.image->width, job.image->height) &&
             platform_raw_write(fd, png.data(), png.size()) == 0;
    }
    // Closing can report a delayed write error, so its result counts before the file gets its
    // final name.
    if (platform_raw_close(fd) != 0) ok = false;
    if (!ok) {
        platform_raw_remove(tmp.c_str());
        return "cannot write texture dump PNG";
    }
    // Any result but zero leaves the temporary file behind to be removed, but only a negative one
    // is reported as an error.
    const int moved = platform_rename_no_replace(tmp.c_str(), job.path.c_str());
    if (moved != 0) platform_raw_remove(tmp.c_str());
    return moved < 0 ? "cannot publish texture dump PNG" : std::string();
}

// Returns 1 when the image is ready, 0 when it is pending or the caller should ask again, and -1
// when it cannot be had.
int hd_request_decode(PackRoot* pack, uint64_t entry)
{
    // Entry numbers start at 1, so entry 1 is entries[0] and 0 names nothing.
    if (!pack || entry == 0 || entry > pack->entries.size() || pack->entries[entry - 1].ambiguous) return -1;
    try {
        std::lock_guard<std::mutex> lock(pack->worker_mutex);
        const auto found = pack->decode_records.find(entry);
        if (found != pack->decode_records.end()) {
            // Asking counts as use: the fresh stamp moves the record to the back of the eviction
            // order.
            found->second.stamp = ++pack->decode_clock;
            if (found->second.state == k_hd_decode_ready) return 1;
            return found->second.state == k_hd_decode_failed ? -1 : 0;
        }
        if (pack->decode_budget == 0) return -1;
        // A full queue answers 0 and creates no record, so a later call can still queue the entry.
        if (pack->decode_requests.size() >= k_hd_max_decode_requests) return 0;
        if (pack->decode_records.size() >= k_hd_max_decode_records) {
            // Unlike evict_oldest_ready, this also takes failed records, which hold no counted
            // bytes. Waiting and decoding records must stay, because the worker looks them up
            // again.
            auto victim = pack->decode_records.end();
            for (auto it = pack->decode_records.begin(); it != pack->decode_records.end(); ++it) {
                const uint32_t st = it->second.state;
                if ((st == k_hd_decode_ready || st == k_hd_decode_failed) &&
                    (victim == pack->decode_records.end() || it->second.stamp < victim->second.stamp))
                    victim = it;
            }
            if (victim == pack->decode_records.end()) return 0;
            if (victim->second.state == k_hd_decode_ready && victim->second.image)
                pack->decoded_bytes -= victim->second.image->rgba.size();
            pack->decode_records.erase(victim);
        }
        // The thread comes before the record, so a failed start leaves no entry waiting for a
        // worker that does not exist.
        if (!hd_worker_start_locked(pack)) return -1;
        DecodeRecord record;
        record.path = pack->entries[entry - 1].path;
        pack->decode_records.emplace(entry, std::move(record));
        pack->decode_requests.push_back(entry);
        pack->worker_cv.notify_all();
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Only looks and never queues a decode: 0 means not ready or never requested, -1 failed, 1 a
// filled view.
int hd_decoded_image_get(PackRoot* pack, uint64_t entry, ImageView* view)
{
    // Clearing first means a view from a call that did not return 1 can still be passed to the
    // release function.
    if (view) *view = ImageView{nullptr, 0, 0, 0, nullptr};
    if (!pack || !view) return -1;
    std::lock_guard<std::mutex> lock(pack->worker_mutex);
    const auto found = pack->decode_records.find(entry);
    if (found == pack->decode_records.end()) return 0;
    DecodeRecord& r = found->second;
    if (r.state == k_hd_decode_failed) return -1;
    if (r.state != k_hd_decode_ready || !r.image) return 0;
    // A heap copy of the shared pointer keeps the pixels valid after eviction. The caller owns it
    // and must hand the view to hd_decoded_image_release.
    HdImagePtr* holder = new (std::nothrow) HdImagePtr(r.image);
    if (!holder) return -1;
    r.stamp = ++pack->decode_clock;
    view->pixels = r.image->rgba.data();
    view->width = r.image->width;
    view->height = r.image->height;
    // In bytes, four per pixel: a width of 640 gives 2560.
    view->stride = r.image->width * 4;
    view->reference = holder;
    return 1;
}

void hd_decoded_image_release(ImageView* view)
{
    if (!view) return;
    // The cast must match the type allocated in hd_decoded_image_get. Releasing a cleared view
    // deletes null, which does nothing.
    delete static_cast<HdImagePtr*>(view->reference);
    *view = ImageView{nullptr, 0, 0, 0, nullptr};
}

void hd_set_decode_budget(PackRoot* pack, uint64_t bytes)
{
    if (!pack) return;
    std::lock_guard<std::mutex> lock(pack->worker_mutex);
    pack->decode_budget = bytes;
    // The eviction call does the work, hence the empty body. It stops early when no ready record
    // is left; a decode still running meets the new budget in finish_decode.
    while (pack->decoded_bytes > pack->decode_budget && evict_oldest_ready(pack)) {
    }
}

// Stops the worker and empties the pack; the PackRoot object itself is not deleted here.
void hd_pack_root_destroy(PackRoot* pack)
{
    if (!pack) return;
    {
        // Setting the flag under the mutex keeps the worker from testing its condition just before
        // the change and then sleeping through the wake.
        std::lock_guard<std::mutex> lock(pack->worker_mutex);
        pack->worker_stop = true;
    }
    pack->worker_cv.notify_all();
    // May take a while, since the worker writes the remaining dumps first. The containers are
    // cleared without the lock only after this, when the worker can no longer touch them.
    platform_thread_join(pack->worker_thread);
    pack->worker_thread = nullptr;
    pack->dump_queue.clear();
    pack->decode_records.clear();
    pack->decode_requests.clear();
    pack->regions.clear();
    pack->page_sources.clear();
    pack->pending_sources.clear();
    pack->rect_hash_cache.clear();
    pack->page_candidate_cache.clear();
    pack->copy_conversions.clear();
    pack->entries.clear();
    for (int i = 0; i < 3; ++i) {
        pack->upload_index[i].clear();
        pack->page_index[i].clear();
    }
    pack->key_index.clear();
    pack->dump_history.reset();
}
