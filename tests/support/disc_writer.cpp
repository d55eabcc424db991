// Disc image writer: ISO 9660 layout, sector encoding (EDC/ECC) and the ISO and BIN/CUE files.
#include "tests/support/disc_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace discw {

namespace {

// Sectors 0 to 15 are the system area and stay zero. Metadata starts here, so sector lba is kept
// in meta[lba - k_pvd_lba].
const uint32_t k_pvd_lba = 16;
const uint32_t k_path_l_lba = 18;
const uint32_t k_path_m_lba = 19;
// The root directory comes first, then the subdirectories, then the files. Sectors 20 and 21
// between the path tables and the root stay zero.
const uint32_t k_root_lba = 22;
// Two seconds at 75 sectors per second.
const uint32_t k_pregap = 150;

uint32_t s_edc_table[256];
// Tables for arithmetic in GF(2^8) with polynomial 0x11D: s_ecc_f multiplies by 2 and s_ecc_b
// divides by 3. For 0x80, doubling gives 0x100 ^ 0x11D = 0x1D, so s_ecc_f[0x80] = 0x1D and
// s_ecc_b[0x80 ^ 0x1D] = s_ecc_b[0x9D] = 0x80.
uint8_t s_ecc_f[256];
uint8_t s_ecc_b[256];
bool s_tables = false;

void init_tables()
{
    if (s_tables) return;
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t e = i;
        // Works from the low bit up (a reflected CRC), to match the right shift in edc().
        for (int k = 0; k < 8; k++) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0u);
        s_edc_table[i] = e;
        const uint32_t j = (i << 1) ^ ((i & 0x80) ? 0x11Du : 0u);
        s_ecc_f[i] = uint8_t(j);
        // i ^ j is i times 3, which is different for each i, so the loop fills the whole table.
        s_ecc_b[i ^ j] = uint8_t(i);
    }
    s_tables = true;
}

// Computes two parity bytes for each of major_count codewords of minor_count bytes. The first
// parity bytes fill dest[0 .. major_count - 1] and the second ones the same number of bytes after
// them. src must hold major_count * minor_count bytes.
void ecc_block(const uint8_t* src, uint32_t major_count, uint32_t minor_count, uint32_t major_mult,
               uint32_t minor_inc, uint8_t* dest)
{
    const uint32_t size = major_count * minor_count;
    for (uint32_t major = 0; major < major_count; major++) {
        // Codewords start in pairs of neighbouring bytes. With a multiplier of 2 the start is
        // major itself (5 gives 2 * 2 + 1 = 5); with 86, major 5 starts at 2 * 86 + 1 = 173.
        uint32_t index = (major >> 1) * major_mult + (major & 1);
        uint8_t a = 0, b = 0;
        for (uint32_t minor = 0; minor < minor_count; minor++) {
            const uint8_t t = src[index];
            index += minor_inc;
            // Lets the diagonal codewords wrap round the block. One subtraction is enough because
            // both index and minor_inc are below size.
            if (index >= size) index -= size;
            a ^= t;
            b ^= t;
            // Doubling after each byte weights it by its position, while b stays the plain XOR.
            a = s_ecc_f[a];
        }
        // Solves for the two bytes that make both the XOR and the weighted sum of the codeword
        // zero. For a single data byte 1, a = 2 and b = 1, so the first parity is (4 ^ 1) / 3 = 3
        // and the second 3 ^ 1 = 2; indeed 1 ^ 3 ^ 2 = 0.
        a = s_ecc_b[s_ecc_f[a] ^ b];
        dest[major] = a;
        dest[major + major_count] = uint8_t(a ^ b);
    }
}

// Little-endian, then big-endian: 1 becomes 01 00 00 01.
void put16_both(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void put32_le(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

void put32_be(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (24 - 8 * i));
}

// Takes eight bytes: 22 becomes 16 00 00 00 00 00 00 16 in hex.
void put32_both(uint8_t* p, uint32_t v)
{
    put32_le(p, v);
    put32_be(p + 4, v);
}

// Pads with spaces and writes no terminator; text longer than n is cut.
void put_text(uint8_t* p, size_t n, const std::string& s)
{
    std::memset(p, ' ', n);
    std::memcpy(p, s.data(), std::min(n, s.size()));
}

// A directory record; returns its length. name is the on-disc identifier (0x00 / 0x01 for
// "." and "..").
size_t dir_record(uint8_t* out, uint32_t lba, uint32_t size, bool directory, const std::string& name)
{
    const size_t n = name.size();
    size_t len = 33 + n;
    // Records have an even length: a 12-byte name gives 45, stored as 46. The length is kept in
    // one byte, so a name may have at most 221 bytes.
    if (len & 1) len++;
    // Fields not set below, such as the time of day, and the padding byte rely on this clear.
    std::memset(out, 0, len);
    out[0] = uint8_t(len);
    put32_both(out + 2, lba);
    put32_both(out + 10, size);
    out[18] = 126;  // 2026
    out[19] = 12;
    out[20] = 17;
    out[25] = directory ? 0x02 : 0x00;
    put16_both(out + 28, 1);
    out[32] = uint8_t(n);
    std::memcpy(out + 33, name.data(), n);
    return len;
}

struct Entry {
    std::string name;  // on-disc identifier
    uint32_t lba;
    uint32_t size;
    bool directory;
};

// Directory sectors of a list of entries; records never cross a sector boundary.
std::vector<std::vector<uint8_t>> dir_sectors(const std::vector<Entry>& entries)
{
    // Starts with one sector, so even an empty list takes up a sector.
    std::vector<std::vector<uint8_t>> out(1, std::vector<uint8_t>(k_user, 0));
    size_t pos = 0;
    for (const Entry& e : entries) {
        uint8_t rec[256];
        const size_t len = dir_record(rec, e.lba, e.size, e.directory, e.name);
        // At position 2030 a 46-byte record would end at 2076, past 2048, so it opens a new sector
        // and the rest of the old one stays zero.
        if (pos + len > k_user) {
            out.emplace_back(k_user, 0);
            pos = 0;
        }
        std::memcpy(out.back().data() + pos, rec, len);
        pos += len;
    }
    return out;
}

// Rounds up: 2049 bytes need 2 sectors. 0 bytes give 0, which callers raise to 1 where an empty
// file must still have a place.
uint32_t sectors_of(uint64_t bytes) { return uint32_t((bytes + k_user - 1) / k_user); }

bool write_all(std::FILE* f, const void* p, size_t n) { return std::fwrite(p, 1, n, f) == n; }

// Changes ASCII letters only, whatever the locale.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

} // namespace

std::string system_cnf(const std::string& boot_name)
{
    return "BOOT = cdrom:\\" + boot_name + "\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
}

// Starts from 0 and does not invert the result, so a block of zeros has the code 0.
uint32_t edc(const uint8_t* data, size_t length)
{
    init_tables();
    uint32_t e = 0;
    for (size_t i = 0; i < length; i++) e = (e >> 8) ^ s_edc_table[(e ^ data[i]) & 0xFF];
    return e;
}

// Expects a 2352-byte sector whose data and EDC are already in place. The first parity covers
// bytes 12 to 2075 and goes to 2076; the second covers 12 to 2247, including the first parity, and
// goes to 2248. The two calls must therefore stay in this order.
void ecc_generate(uint8_t* sector, bool mode2)
{
    init_tables();
    uint8_t saved[4];
    std::memcpy(saved, sector + 12, 4);
    // In mode 2 the parity is computed with the four header bytes as zero, so it does not depend
    // on the sector's address. The real header is put back afterwards.
    if (mode2) std::memset(sector + 12, 0, 4);
    ecc_block(sector + 12, 86, 24, 2, 86, sector + 2076);
    ecc_block(sector + 12, 52, 43, 86, 88, sector + 2248);
    std::memcpy(sector + 12, saved, 4);
}

void header_msf(uint32_t lba, uint8_t* m, uint8_t* s, uint8_t* f)
{
    // Disc time runs 150 sectors ahead of the LBA: sector 16 becomes 166, that is 00:02:16, each
    // part in BCD.
    const uint32_t a = lba + 150;
    auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
    *m = bcd((a / 4500) % 100);
    *s = bcd((a % 4500) / 75);
    *f = bcd(a % 75);
}

// Fills bytes 0 to 23: the sync pattern, the address, mode 2 and the subheader, which is stored
// twice.
static void encode_head(uint8_t* out, uint32_t lba, const uint8_t subheader[4])
{
    out[0] = 0;
    std::memset(out + 1, 0xFF, 10);
    out[11] = 0;
    header_msf(lba, &out[12], &out[13], &out[14]);
    out[15] = 2;
    std::memcpy(out + 16, subheader, 4);
    std::memcpy(out + 20, subheader, 4);
}

void encode_form1(uint8_t* out, uint32_t lba, const uint8_t* user2048, const uint8_t subheader[4])
{
    // Bit 0x20 of the submode marks form 2, so it is cleared here whatever the caller passes;
    // encode_form2 sets it.
    uint8_t sh[4] = {subheader[0], subheader[1], uint8_t(subheader[2] & ~0x20), subheader[3]};
    encode_head(out, lba, sh);
    std::memcpy(out + 24, user2048, k_user);
    // Covers the subheader and the user data, bytes 16 to 2071. It has to come before the parity,
    // which covers the EDC too.
    put32_le(out + 2072, edc(out + 16, 8 + k_user));
    ecc_generate(out, true);
}

void encode_form2(uint8_t* out, uint32_t lba, const uint8_t* user2324, const uint8_t subheader[4])
{
    uint8_t sh[4] = {subheader[0], subheader[1], uint8_t(subheader[2] | 0x20), subheader[3]};
    encode_head(out, lba, sh);
    std::memcpy(out + 24, user2324, k_form2_user);
    // Form 2 gives the parity space to user data: 24 + 2324 = 2348, and the EDC takes the last
    // four bytes.
    put32_le(out + 2348, edc(out + 16, 8 + k_form2_user));
}

// Places everything before any sector is produced. Directory positions depend on directory sizes,
// so the directories are built twice: once with zero positions to count their sectors, then with
// the real ones. On false, st is only partly filled and error, if given, holds the reason.
bool iso_plan(const DiscPlan& plan, IsoStream* st, std::string* error)
{
    st->plan = plan;
    st->layout = DiscLayout{};
    st->meta.clear();
    // Group files by directory.
    std::map<std::string, std::vector<size_t>> dirs;  // "" = root
    for (size_t i = 0; i < plan.files.size(); i++) {
        // Grouping uses the upper-case path, so "data/a" and "DATA/b" land in the same directory.
        const std::string p = upper(plan.files[i].path);
        const size_t slash = p.find('/');
        if (slash != std::string::npos && p.find('/', slash + 1) != std::string::npos) {
            if (error) *error = "only one directory level is supported: " + plan.files[i].path;
            return false;
        }
        if (p.empty() || slash == 0 || slash + 1 == p.size()) {
            if (error) *error = "bad file path: '" + plan.files[i].path + "'";
            return false;
        }
        // Keeps indexes into plan.files, so files can be laid out in plan order while directory
        // records are sorted by name.
        dirs[slash == std::string::npos ? "" : p.substr(0, slash)].push_back(i);
    }
    // Makes the root exist even when no file lies directly in it.
    dirs[""];
    // Directory sizes first (each directory's record count decides its sectors).
    std::vector<std::string> subdirs;
    // The map iterates in name order, which gives the subdirectories, and later the path table,
    // their sorting.
    for (auto& d : dirs)
        if (!d.first.empty()) subdirs.push_back(d.first);
    auto leaf = [&](size_t i) {
        const std::string p = upper(plan.files[i].path);
        const size_t slash = p.find('/');
        return (slash == std::string::npos ? p : p.substr(slash + 1)) + ";1";
    };
    auto file_size = [&](size_t i) {
        // Given data decides the size; generated_size counts only when data is empty, and
        // iso_sector then makes up the bytes.
        return plan.files[i].data.empty() ? plan.files[i].generated_size : uint64_t(plan.files[i].data.size());
    };
    // Root: ".", "..", subdirectories and root files, sorted by name.
    auto entries_for = [&](const std::string& d, uint32_t self_lba, uint32_t self_size, uint32_t parent_lba,
                           uint32_t parent_size, const std::map<std::string, std::pair<uint32_t, uint32_t>>& sub_pos,
                           const std::vector<uint32_t>& file_lba) {
        std::vector<Entry> list;
        list.push_back({std::string(1, '\0'), self_lba, self_size, true});
        list.push_back({std::string(1, '\1'), parent_lba, parent_size, true});
        std::vector<Entry> rest;
        if (d.empty())
            for (const std::string& s : subdirs) rest.push_back({s, sub_pos.at(s).first, sub_pos.at(s).second, true});
        for (size_t i : dirs[d]) rest.push_back({leaf(i), file_lba[i], uint32_t(file_size(i)), false});
        // Sorts only what follows "." and "..", which must stay the first two records.
        std::sort(rest.begin(), rest.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        list.insert(list.end(), rest.begin(), rest.end());
        return list;
    };
    // Pass 1 with placeholder positions gives every directory's sector count.
    std::map<std::string, std::pair<uint32_t, uint32_t>> sub_pos;
    // entries_for looks subdirectories up with at(), so each needs an entry before the first pass.
    for (const std::string& s : subdirs) sub_pos[s] = {0, 0};
    std::vector<uint32_t> file_lba(plan.files.size(), 0);
    uint32_t next = k_root_lba;
    // A record's length depends only on its name, so the count found with zero positions also
    // holds for the final directories.
    const uint32_t root_secs = uint32_t(dir_sectors(entries_for("", 0, 0, 0, 0, sub_pos, file_lba)).size());
    next += root_secs;
    for (const std::string& s : subdirs) {
        const uint32_t secs = uint32_t(dir_sectors(entries_for(s, 0, 0, 0, 0, sub_pos, file_lba)).size());
        // With a one-sector root and two one-sector subdirectories these sit at 23 and 24, and
        // files start at 25.
        sub_pos[s] = {next, secs * k_user};
        next += secs;
    }
    st->first_file_lba = next;
    st->layout.file_lba.assign(plan.files.size(), 0);
    st->layout.file_size.assign(plan.files.size(), 0);
    for (size_t i = 0; i < plan.files.size(); i++) {
        const uint64_t sz = file_size(i);
        if (sz > 0xFFFFFFFFull) {
            if (error) *error = "file too large for ISO 9660: " + plan.files[i].path;
            return false;
        }
        file_lba[i] = next;
        st->layout.file_lba[i] = next;
        st->layout.file_size[i] = sz;
        // An empty file still takes one sector. File positions therefore strictly increase, which
        // the search in iso_sector relies on.
        next += std::max<uint32_t>(1, sectors_of(sz));
    }
    const uint32_t total = std::max(next, plan.min_sectors);
    st->layout.data_sectors = total;
    const uint32_t root_size = root_secs * k_user;

    // Metadata sectors 16 .. first_file_lba - 1.
    st->meta.assign(st->first_file_lba - k_pvd_lba, std::vector<uint8_t>(k_user, 0));
    // Path table: root, then subdirectories (parent 1).
    std::vector<uint8_t> pt_l, pt_m;
    // Adds the same record to both path tables, little-endian in one and big-endian in the other,
    // so they stay in step.
    auto add_pt = [&](const std::string& name, uint32_t lba, uint16_t parent) {
        const std::string id = name.empty() ? std::string(1, '\0') : name;
        for (int form = 0; form < 2; form++) {
            std::vector<uint8_t>& t = form == 0 ? pt_l : pt_m;
            t.push_back(uint8_t(id.size()));
            t.push_back(0);
            uint8_t b[4];
            if (form == 0) put32_le(b, lba);
            else put32_be(b, lba);
            t.insert(t.end(), b, b + 4);
            if (form == 0) {
                t.push_back(uint8_t(parent));
                t.push_back(uint8_t(parent >> 8));
            } else {
                t.push_back(uint8_t(parent >> 8));
                t.push_back(uint8_t(parent));
            }
            t.insert(t.end(), id.begin(), id.end());
            // Keeps records even: the root's one-byte identifier gives 8 + 1 + 1 = 10 bytes.
            if (id.size() & 1) t.push_back(0);
        }
    };
    // The root is entry 1 and its own parent.
    add_pt("", k_root_lba, 1);
    for (const std::string& s : subdirs) add_pt(s, sub_pos[s].first, 1);
    std::memcpy(st->meta[k_path_l_lba - k_pvd_lba].data(), pt_l.data(), std::min<size_t>(pt_l.size(), k_user));
    std::memcpy(st->meta[k_path_m_lba - k_pvd_lba].data(), pt_m.data(), std::min<size_t>(pt_m.size(), k_user));

    uint8_t* pvd = st->meta[0].data();
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    put_text(pvd + 8, 32, "PLAYSTATION");
    put_text(pvd + 40, 32, upper(plan.volume_id));
    put32_both(pvd + 80, total);
    put16_both(pvd + 120, 1);
    put16_both(pvd + 124, 1);
    put16_both(pvd + 128, k_user);
    put32_both(pvd + 132, uint32_t(pt_l.size()));
    put32_le(pvd + 140, k_path_l_lba);
    put32_be(pvd + 148, k_path_m_lba);
    // The root's record has a one-byte name and so takes 34 bytes, filling 156 to 189 exactly up
    // to the next field.
    dir_record(pvd + 156, k_root_lba, root_size, true, std::string(1, '\0'));
    put_text(pvd + 190, 128, "");
    put_text(pvd + 318, 128, "");
    put_text(pvd + 446, 128, "");
    put_text(pvd + 574, 128, "KORVINALE DISC WRITER");
    put_text(pvd + 702, 37, "");
    put_text(pvd + 739, 37, "");
    put_text(pvd + 776, 37, "");
    // Four time stamps of 16 digits and a zone byte. All digits '0' means not specified; only the
    // first two are filled in below.
    for (int d = 0; d < 4; d++) {
        uint8_t* t = pvd + 813 + 17 * d;
        std::memset(t, '0', 16);
        t[16] = 0;
    }
    std::memcpy(pvd + 813, "2026121700000000", 16);
    std::memcpy(pvd + 830, "2026121700000000", 16);
    pvd[881] = 1;
    std::memcpy(pvd + 1024, "CD-XA001", 8);
    uint8_t* term = st->meta[1].data();
    term[0] = 0xFF;
    std::memcpy(term + 1, "CD001", 5);
    term[6] = 1;

    // Second pass, now with real positions. The root names itself as its parent, and the sector
    // counts equal those reserved in the first pass.
    const auto root = dir_sectors(entries_for("", k_root_lba, root_size, k_root_lba, root_size, sub_pos, file_lba));
    for (size_t i = 0; i < root.size(); i++) st->meta[k_root_lba - k_pvd_lba + i] = root[i];
    for (const std::string& s : subdirs) {
        const auto secs =
            dir_sectors(entries_for(s, sub_pos[s].first, sub_pos[s].second, k_root_lba, root_size, sub_pos, file_lba));
        for (size_t i = 0; i < secs.size(); i++) st->meta[sub_pos[s].first - k_pvd_lba + i] = secs[i];
    }
    return true;
}

// Produces the 2048 user bytes of one sector on demand, so file contents need not be assembled
// into an image in memory. Sectors that belong to nothing come out as zeros with the plain data
// submode.
void iso_sector(const IsoStream& st, uint32_t lba, uint8_t* out, uint8_t* submode)
{
    std::memset(out, 0, k_user);
    *submode = 0x08;
    if (lba < k_pvd_lba) return;
    if (lba < st.first_file_lba) {
        std::memcpy(out, st.meta[lba - k_pvd_lba].data(), k_user);
        // 0x89 is data (0x08) with end of record (0x01) and end of file (0x80); it also marks the
        // last sector of each file below.
        if (lba == k_pvd_lba + 1) *submode = 0x89;
        return;
    }
    // Files are laid out in order; find the one holding lba.
    const DiscLayout& L = st.layout;
    size_t lo = 0, hi = L.file_lba.size();
    // Narrows to the last file that starts at or before lba; lo stays 0 when lba lies before all
    // of them, which the next check catches.
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (L.file_lba[mid] <= lba) lo = mid;
        else hi = mid;
    }
    if (L.file_lba.empty() || lba < L.file_lba[lo]) return;
    const uint32_t secs = std::max<uint32_t>(1, sectors_of(L.file_size[lo]));
    const uint32_t k = lba - L.file_lba[lo];
    // Padding behind the last file, up to min_sectors.
    if (k >= secs) return;
    if (k + 1 == secs) *submode = 0x89;
    const DiscFile& f = st.plan.files[lo];
    const uint64_t off = uint64_t(k) * k_user;
    // For a 3000-byte file, sector 1 starts at 2048 and holds 952 bytes; the rest stays zero. An
    // empty file gives n = 0.
    const uint64_t n = std::min<uint64_t>(k_user, L.file_size[lo] - std::min(off, L.file_size[lo]));
    if (!f.data.empty()) {
        std::memcpy(out, f.data.data() + off, size_t(n));
    } else {
        // The pattern follows the offset in the file, so a file's bytes do not depend on where it
        // is placed.
        for (uint64_t i = 0; i < n; i++) out[i] = pattern_byte(off + i);
    }
}

bool write_iso(const std::string& iso_path, const DiscPlan& plan, DiscLayout* layout, std::string* error)
{
    if (!plan.audio.empty()) {
        if (error) *error = "a plain ISO holds no audio tracks";
        return false;
    }
    IsoStream st;
    if (!iso_plan(plan, &st, error)) return false;
    std::FILE* f = std::fopen(iso_path.c_str(), "wb");
    if (!f) {
        if (error) *error = "cannot create " + iso_path;
        return false;
    }
    std::vector<uint8_t> chunk(k_user * 64);
    bool ok = true;
    uint8_t sub = 0;
    for (uint32_t lba = 0; lba < st.layout.data_sectors && ok; lba += 64) {
        const uint32_t n = std::min<uint32_t>(64, st.layout.data_sectors - lba);
        // A plain ISO stores user data only, so the submode is dropped.
        for (uint32_t i = 0; i < n; i++) iso_sector(st, lba + i, chunk.data() + i * k_user, &sub);
        ok = write_all(f, chunk.data(), size_t(n) * k_user);
    }
    // Buffered data may fail to reach the file only at close, so the close counts too. It comes
    // first in the expression so that it runs even after a failed write.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok && error) *error = "cannot write " + iso_path;
    st.layout.leadout = st.layout.data_sectors;
    if (layout) *layout = st.layout;
    return ok;
}

bool write_cue_bin(const std::string& cue_path, const DiscPlan& plan, DiscLayout* layout, std::string* error)
{
    IsoStream st;
    if (!iso_plan(plan, &st, error)) return false;
    std::string bin_path = cue_path;
    const size_t dot = bin_path.rfind('.');
    const size_t slash = bin_path.find_last_of("/\\");
    // Drops the extension only if the dot is in the file name: "out/game.cue" gives
    // "out/game.bin", while "a.b/disc" gives "a.b/disc.bin".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) bin_path.resize(dot);
    bin_path += ".bin";
    // The cue sheet names the BIN without its folder, so the two files must stay side by side.
    const std::string bin_name = slash == std::string::npos ? bin_path : bin_path.substr(bin_path.find_last_of("/\\") + 1);

    std::FILE* f = std::fopen(bin_path.c_str(), "wb");
    if (!f) {
        if (error) *error = "cannot create " + bin_path;
        return false;
    }
    std::vector<uint8_t> chunk(k_raw * 64);
    uint8_t user[k_user];
    bool ok = true;
    for (uint32_t lba = 0; lba < st.layout.data_sectors && ok; lba += 64) {
        const uint32_t n = std::min<uint32_t>(64, st.layout.data_sectors - lba);
        for (uint32_t i = 0; i < n; i++) {
            uint8_t sub = 0;
            iso_sector(st, lba + i, user, &sub);
            const uint8_t sh[4] = {0, 0, sub, 0};
            encode_form1(chunk.data() + i * k_raw, lba + i, user, sh);
        }
        ok = write_all(f, chunk.data(), size_t(n) * k_raw);
    }
    std::string cue = "FILE \"" + bin_name + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    uint32_t lba = st.layout.data_sectors;
    // Counts from the start of the BIN file, without the 150 sectors that header_msf adds.
    auto msf = [](uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "%02u:%02u:%02u", v / 4500, (v / 75) % 60, v % 75);
        return std::string(b);
    };
    std::vector<uint8_t> silence(k_raw, 0);
    for (size_t t = 0; t < plan.audio.size() && ok; t++) {
        char head[64];
        std::snprintf(head, sizeof head, "  TRACK %02u AUDIO\n", unsigned(t + 2));
        cue += head;
        // The pregap is really stored in the BIN as silence. With 1000 data sectors, INDEX 00 is
        // at 00:13:25 and INDEX 01, where audio_start points, is at sector 1150, 00:15:25.
        cue += "    INDEX 00 " + msf(lba) + "\n";
        for (uint32_t i = 0; i < k_pregap && ok; i++) ok = write_all(f, silence.data(), k_raw);
        lba += k_pregap;
        cue += "    INDEX 01 " + msf(lba) + "\n";
        st.layout.audio_start.push_back(lba);
        const std::vector<int16_t>& pcm = plan.audio[t].pcm;
        const size_t per = k_raw / 2;  // samples per sector
        // 1176 samples fill a sector. An empty track still gets one sector, and a last partial
        // sector ends in silence because sec starts zeroed.
        const size_t secs = std::max<size_t>(1, (pcm.size() + per - 1) / per);
        for (size_t s = 0; s < secs && ok; s++) {
            uint8_t sec[k_raw] = {};
            for (size_t i = 0; i < per && s * per + i < pcm.size(); i++) {
                const uint16_t v = uint16_t(pcm[s * per + i]);
                sec[2 * i] = uint8_t(v);
                sec[2 * i + 1] = uint8_t(v >> 8);
            }
            ok = write_all(f, sec, k_raw);
        }
        lba += uint32_t(secs);
    }
    ok = (std::fclose(f) == 0) && ok;
    st.layout.leadout = lba;
    // The cue sheet is written only after the BIN was completed and closed without error.
    if (ok) {
        std::FILE* c = std::fopen(cue_path.c_str(), "wb");
        ok = c && write_all(c, cue.data(), cue.size());
        if (c) ok = (std::fclose(c) == 0) && ok;
    }
    if (!ok && error) *error = "cannot write " + cue_path + " / " + bin_path;
    if (layout) *layout = st.layout;
    return ok;
}

} // namespace discw
