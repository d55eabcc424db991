// Resident pack preparation: request checks, the key, the cache folder, loading and
// verifying a stored pack, building from the disc, publishing and pruning, and the status
// table with its counters.
#include "cdrom/cdrom_links.h"
#include "cdrom/resident_cache.h"

#include "platform/checksum.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

const uint32_t k_default_max_file = 737280000u;
const uint32_t k_default_keep = 3;

// The mod runtime's counters this unit adds to (kept by pointer there).
const char k_invalid_spec[] = "resident.invalid_spec";
const char k_cache_rejected[] = "resident.cache_rejected";
const char k_verified[] = "resident.verified";
const char k_cache_write_failed[] = "resident.cache_write_failed";
const char k_prepared[] = "resident.prepared";
const char k_prepare_failed[] = "resident.prepare_failed";

// Created thread-safely on first use, released at exit; grows only (tests may empty it).
std::vector<std::unique_ptr<ResidentStatusEntry>>& status_table()
{
    // Holds pointers instead of entries, so an entry's address stays the same when the vector
    // grows. resident_status_at and resident_prepare_pack depend on that.
    static std::vector<std::unique_ptr<ResidentStatusEntry>> table;
    return table;
}

std::string hex_text(const uint8_t* bytes, size_t n)
{
    static const char k_digits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (size_t i = 0; i < n; i++) {
        // High four bits first: the byte 0x3a becomes "3a".
        out[2 * i] = k_digits[bytes[i] >> 4];
        out[2 * i + 1] = k_digits[bytes[i] & 15];
    }
    return out;
}

bool title_ok(const char* t)
{
    if (!t || !*t) return false;
    // The title becomes one folder name under the cache root. Without separators it stays a single
    // path component, and without dots it cannot be "..".
    for (; *t; t++)
        if (*t == '.' || *t == '/' || *t == ':' || *t == '\\') return false;
    return true;
}

bool format_ok(const char* f)
{
    if (!f || !*f) return false;
    for (; *f; f++) {
        const unsigned char c = static_cast<unsigned char>(*f);
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool spec_ok(const ResidentSpec* spec)
{
    // The size is tested before any other member is read, because a shorter record may not contain
    // them. A larger record is accepted and its extra bytes are ignored.
    if (!spec || spec->size < sizeof(ResidentSpec)) return false;
    if (!title_ok(spec->title) || !format_ok(spec->format)) return false;
    if (!spec->entries || spec->count < 1 || spec->strict > 1) return false;
    for (uint32_t i = 0; i < spec->count; i++) {
        const ResidentSpecEntry& e = spec->entries[i];
        if (!e.path || !*e.path) return false;
        // Only the length is tested. is_stock compares against lower-case text, so a digest with
        // upper-case letters passes here but never matches a file.
        if (e.expected_sha256 && std::strlen(e.expected_sha256) != 64) return false;
    }
    return true;
}

ResidentStatusEntry* status_entry(const ResidentSpec& spec)
{
    // Both texts must match: one title with two formats has two entries, each owning its own pack.
    for (auto& e : status_table())
        if (e->title == spec.title && e->format == spec.format) return e.get();
    auto entry = std::make_unique<ResidentStatusEntry>();
    entry->title = spec.title;
    entry->format = spec.format;
    status_table().push_back(std::move(entry));
    return status_table().back().get();
}

// The cache folder of this title; throws "no cache directory" when none can be formed.
std::string cache_folder(const std::string& title)
{
    const char* chosen = platform_env_get("PSX_RESIDENT_CACHE");
    // A variable that is set but empty counts as unset. The chosen folder gets the title only,
    // without the "seamless" level of the per-user path.
    if (chosen && *chosen) return (fs::path(chosen) / title).string();
    std::string base;
    if (!platform_user_cache_dir(&base, nullptr)) throw std::runtime_error("no cache directory");
    return (fs::path(base) / title / "seamless").string();
}

// The stored pack is used only when every file still sits where the pack says.
bool matches_disc(const ResidentSpec& spec, const ResidentPack& pack)
{
    for (uint32_t i = 0; i < spec.count; i++) {
        uint32_t lba = 0, size = 0;
        // The key covers the request and the plan but not the position of files on the disc, so
        // that is compared here. Indexing pack.files by i relies on the reader having accepted
        // exactly spec.count file records.
        if (!cdrom_links.file_extent(spec.entries[i].path, &lba, &size)) return false;
        if (lba != pack.files[i].lba || size != pack.files[i].byte_size) return false;
    }
    return true;
}

void touch(const std::string& path)
{
    std::error_code ec;
    // Pruning ranks packs by last-write time, so a reused pack is marked as recent. A failure is
    // dropped, as it affects only that ranking.
    fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
}

// Step 6: the stored pack, when it validates and matches the disc (counts a rejection when a
// file was there).
std::unique_ptr<ResidentPack> load_cached(const ResidentSpec& spec, const std::string& path, const uint8_t key[32])
{
    auto pack = std::make_unique<ResidentPack>();
    // The disc is consulted only after the file has passed all its own checks; matches_disc needs
    // the filled file records.
    if (resident_pack_read_file(path.c_str(), spec.count, key, pack.get(), nullptr) && matches_disc(spec, *pack))
        return pack;
    std::error_code ec;
    // A file that is simply absent, as on a first run, is not a rejection.
    if (fs::exists(path, ec)) cdrom_links.counter_add(k_cache_rejected, 1);
    return nullptr;
}

bool is_stock(const ResidentSpecEntry& e, const std::vector<uint8_t>& bytes, uint32_t byte_size)
{
    // Without an expected digest a file cannot be shown to be the shipped one, so it counts as
    // modified.
    if (!e.expected_sha256) return false;
    if (e.expected_size != 0 && e.expected_size != byte_size) return false;
    uint8_t digest[32];
    // Hashes the whole sectors, padding included, so expected_sha256 must be taken over the padded
    // bytes and not over byte_size bytes.
    sha256(bytes.data(), bytes.size(), digest);
    return hex_text(digest, 32) == e.expected_sha256;
}

// Step 7: every file read, checked, stored and derived from. Throws the failure's text.
std::unique_ptr<ResidentPack> build(const ResidentSpec& spec)
{
    auto pack = std::make_unique<ResidentPack>();
    ResidentPackBuilder builder;
    builder.pack = pack.get();
    builder.file_count = spec.count;
    const uint32_t largest = spec.max_file_bytes ? spec.max_file_bytes : k_default_max_file;
    for (uint32_t i = 0; i < spec.count; i++) {
        const ResidentSpecEntry& e = spec.entries[i];
        std::vector<uint8_t> bytes;
        uint32_t lba = 0, byte_size = 0;
        std::string error;
        if (!cdrom_links.read_file(e.path, largest, &bytes, &lba, &byte_size, &error)) throw std::runtime_error(error);
        const uint32_t padded = uint32_t(bytes.size());
        const uint32_t stock = is_stock(e, bytes, byte_size) ? 1 : 0;
        // Strict mode refuses only files that have an expected digest; one without a digest is
        // accepted with stock 0.
        if (!stock && spec.strict == 1 && e.expected_sha256)
            throw std::runtime_error(std::string(e.path) + ": differs from the original disc");
        // The blob is added before the file record because the record needs its index. Two files
        // with equal content get two records naming one blob.
        const uint32_t blob = resident_pack_add_blob(&builder, bytes.data(), padded);
        pack->files.push_back({lba, byte_size, padded, stock, blob});
        if (!spec.derive) continue;
        // Marks where this file's derived records begin, so the check after the callback looks
        // only at new ones. If 4 records exist and the callback adds 2, records 4 and 5 are
        // checked.
        const size_t derived_before = pack->derived.size();
        // Cleared for each file, so a failure does not report a text left by an earlier one.
        builder.error.clear();
        if (!spec.derive(&builder, i, bytes.data(), padded, stock, spec.user))
            throw std::runtime_error(!builder.error.empty() ? builder.error : std::string(e.path) + ": derive failed");
        // resident_pack_add_derived accepts any index below file_count; the stricter rule, that a
        // callback may name only the file it was called for, is enforced here.
        for (size_t d = derived_before; d < pack->derived.size(); d++)
            if (pack->derived[d].file != i)
                throw std::runtime_error(std::string(e.path) + ": derived blob names another file");
    }
    resident_pack_finish(pack.get());
    return pack;
}

// Step 8: the pack written beside its final name and moved over it. Throws the reason.
void publish(const ResidentPack& pack, const std::string& path, const uint8_t key[32])
{
    std::string error;
    if (platform_make_dirs(fs::path(path).parent_path().c_str(), 0777, &error) != 0) throw std::runtime_error(error);
    // Serialized before the publish begins. The head and then the data area must be written in
    // this order, as the reader expects the data straight after the table digest.
    const std::vector<uint8_t> head = resident_pack_serialize_head(pack, key);
    PlatformPublish pub;
    if (platform_publish_begin(&pub, path.c_str(), &error) != 0) throw std::runtime_error("cannot write " + error);
    platform_publish_write(&pub, head.data(), head.size());
    if (!pack.data.empty()) platform_publish_write(&pub, pack.data.data(), pack.data.size());
    // The writes are not checked one by one. The flag and the temporary name are copied before the
    // commit, so that a failed commit can tell a write error from a failed publish.
    const bool write_failed = pub.failed;
    const std::string tmp = pub.tmp_path;
    if (platform_publish_commit(&pub, &error) != 0)
        throw std::runtime_error(write_failed ? "cannot write " + tmp : "cannot publish " + path);
}

double elapsed_ms(uint64_t start_ns) { return double(platform_time_ns() - start_ns) / 1000000.0; }

} // namespace

void resident_spec_key(const ResidentSpec& spec, const std::string& plan_identity, uint8_t key[32])
{
    Sha256Context ctx;
    sha256_init(&ctx);
    // The extra byte is the closing zero of each text. It keeps neighbours apart: "ab", "c" and
    // "a", "bc" would otherwise feed the same bytes.
    auto text = [&ctx](const std::string& t) { sha256_update(&ctx, t.c_str(), t.size() + 1); };
    text("PSXRES01");
    text(plan_identity);
    text(spec.title);
    text(spec.format);
    // With strict 1 and no limit set this is "1/0". The keep count and the derive function are not
    // part of the key, so a change in what derive produces needs a new format, or an older stored
    // pack would still match.
    text(std::to_string(spec.strict) + "/" + std::to_string(spec.max_file_bytes));
    for (uint32_t i = 0; i < spec.count; i++) {
        const ResidentSpecEntry& e = spec.entries[i];
        text(e.path);
        text(std::to_string(e.expected_size));
        text(e.expected_sha256 ? e.expected_sha256 : "");
    }
    sha256_final(&ctx, key);
}

void resident_prune_packs(const std::string& pack_path, const std::string& format, uint32_t keep)
{
    const fs::path own(pack_path);
    std::vector<std::string> names;
    if (!platform_list_dir(own.parent_path().c_str(), nullptr, &names, nullptr)) return;
    struct Candidate {
        fs::path path;
        uint64_t mtime;
    };
    std::vector<Candidate> candidates;
    const std::string prefix = format + "-";
    for (const std::string& name : names) {
        const fs::path p = own.parent_path() / name;
        // Leaving out the pack itself means that up to keep + 1 packs remain.
        if (p == own || name.compare(0, prefix.size(), prefix) != 0 || p.extension() != ".pack") continue;
        uint64_t mtime = 0;
        platform_file_mtime_ns(p.c_str(), &mtime);
        candidates.push_back({p, mtime});
    }
    if (candidates.size() <= keep) return;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.mtime > b.mtime; });
    // Sorted newest first, so the tail is the oldest: with 5 candidates and keep 3, entries 3 and
    // 4 are deleted.
    for (size_t i = keep; i < candidates.size(); i++) {
        std::error_code ec;
        fs::remove(candidates[i].path, ec);
    }
}

ResidentPack* resident_prepare_pack(const ResidentSpec* spec)
{
    // An invalid request is only counted. It creates no status entry and leaves existing packs
    // alone.
    if (!spec_ok(spec)) {
        cdrom_links.counter_add(k_invalid_spec, 1);
        return nullptr;
    }
    ResidentStatusEntry* entry = status_entry(*spec);
    // Releases the previous pack before the new one is prepared, so a pointer returned earlier for
    // this title and format ends here, even when the preparation then fails.
    entry->pack.reset();
    entry->error.clear();
    entry->path.clear();
    const uint64_t start = platform_time_ns();
    const uint32_t keep = spec->keep ? spec->keep : k_default_keep;
    try {
        const std::string identity = cdrom_links.plan_identity();
        uint8_t key[32];
        resident_spec_key(*spec, identity, key);

        // An empty identity means that no mod plan is in force: no path is formed, and nothing is
        // loaded or published.
        bool cached = !identity.empty();
        std::string memory_only;  // why the pack stays in memory only
        if (cached) {
            try {
                // Only the first 16 key bytes go into the name, as 32 hex digits. The full 32-byte
                // key is stored in the header and compared on loading.
                const std::string name = std::string(spec->format) + "-" + hex_text(key, 16) + ".pack";
                entry->path = (fs::path(cache_folder(spec->title)) / name).string();
                if (std::unique_ptr<ResidentPack> loaded = load_cached(*spec, entry->path, key)) {
                    entry->state = "verified";
                    touch(entry->path);
                    resident_prune_packs(entry->path, spec->format, keep);
                    cdrom_links.counter_add(k_verified, 1);
                    entry->pack = std::move(loaded);
                    entry->ms = elapsed_ms(start);
                    return entry->pack.get();
                }
            } catch (const std::exception& e) {
                // A cache problem does not fail the request. Clearing cached skips publishing, and
                // the pack is still built from the disc.
                memory_only = e.what();
                cached = false;
            }
        }

        // Outside the inner try blocks, so an error while reading or deriving reaches the outer
        // handler and fails the preparation.
        std::unique_ptr<ResidentPack> pack = build(*spec);

        if (cached) {
            try {
                publish(*pack, entry->path, key);
                resident_prune_packs(entry->path, spec->format, keep);
            } catch (const std::exception& e) {
                // The pack is already complete in memory, so a failed publish changes only the
                // state text and a counter.
                memory_only = e.what();
            }
        }
        if (!memory_only.empty()) {
            entry->state = "prepared (memory only: " + memory_only + ")";
            // Also counts a cache folder that could not be formed, since both cases leave their
            // reason in memory_only.
            cdrom_links.counter_add(k_cache_write_failed, 1);
        } else {
            entry->state = identity.empty() ? "prepared (uncached: no mod plan)" : "prepared";
        }
        cdrom_links.counter_add(k_prepared, 1);
        entry->pack = std::move(pack);
        entry->ms = elapsed_ms(start);
        return entry->pack.get();
    } catch (const std::exception& e) {
        entry->pack.reset();
        entry->state = "failed";
        if (entry->error.empty()) entry->error = e.what();
        cdrom_links.counter_add(k_prepare_failed, 1);
        entry->ms = elapsed_ms(start);
        return nullptr;
    }
}

uint32_t resident_status_count() { return uint32_t(status_table().size()); }

const ResidentStatusEntry* resident_status_at(uint32_t i)
{
    return i < status_table().size() ? status_table()[i].get() : nullptr;
}

// Destroys the entries and the packs they own, so pointers from resident_prepare_pack and
// resident_status_at end here.
void resident_status_reset() { status_table().clear(); }
