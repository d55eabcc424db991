// CHD container: header, hunk map, metadata chain and hunk reads (codecs in chd_codec.cpp).
#include "cdrom/chd_file.h"
#include "platform/checksum.h"


#include <cstdio>
#include <cstring>
#include <vector>

// Opening an image parses the header, then turns the map of whichever version into one array of
// these entries. Reading a hunk follows self references to a final entry, fetches its bytes,
// decodes them and compares the checksum. Because the parsers translate the stored kinds into
// MapType, the read path needs little knowledge of versions. Compressed version 5 maps and version
// 3/4 maps are range-checked while parsed; offsets of uncompressed version 5 files are checked by
// read_at when used.
struct ChdMapEntry {
    uint8_t type;     // one of MapType
    uint32_t length;  // compressed bytes in the file
    uint64_t offset;  // file offset, or hunk number for self references
    uint32_t crc;     // CRC-16 (version 5) or CRC-32 (versions 3 and 4) of the decoded hunk
    uint8_t check;    // 0: no CRC to check (a version 3/4 entry flagged so)
};

// Reads go through either `file` or `memory`. The file position and `scratch` change with each
// read, so one ChdFile must not be read from two threads at once.
struct ChdFile {
    std::FILE* file;         // null when reading from memory
    // Borrowed, not copied: chd_file_close does not free it, so the caller's buffer must outlive
    // this object.
    const uint8_t* memory;
    uint64_t size;           // bytes in the file
    uint32_t version;
    // Indexed by the entry types 0 to 3. A zero in slot 0 marks an uncompressed file; versions 3
    // and 4 use slot 0 alone.
    uint32_t codecs[4];
    uint64_t logical_bytes;
    uint64_t map_offset;
    uint64_t meta_offset;
    uint32_t hunk_bytes;
    // Parent references count in these units; versions 3 and 4 set it equal to hunk_bytes.
    uint32_t unit_bytes;
    uint32_t hunk_count;
    // Holds exactly hunk_count entries after a successful open, so a check against hunk_count also
    // covers indexing here.
    std::vector<ChdMapEntry> map;
    // Kept between reads so that its memory is reused.
    std::vector<uint8_t> scratch;  // compressed bytes of one hunk
};

namespace {

// Map entry kinds: 0..3 the header's codec slots, then these.
enum MapType : uint8_t {
    MAP_CODEC0 = 0,
    MAP_CODEC3 = 3,
    MAP_NONE = 4,
    MAP_SELF = 5,
    MAP_PARENT = 6,
    // Kinds 7 to 13 occur only in the packed version 5 map. The two passes of parse_map_v5 expand
    // 7 and 8 into repeats and turn 9 to 13 into MAP_SELF or MAP_PARENT, so none of them reaches
    // ChdFile::map.
    MAP_RLE_SMALL = 7,
    MAP_RLE_LARGE = 8,
    MAP_SELF_0 = 9,
    MAP_SELF_1 = 10,
    MAP_PARENT_SELF = 11,
    MAP_PARENT_0 = 12,
    MAP_PARENT_1 = 13,
    MAP_MINI = 14,  // versions 3/4: the hunk is the 8-byte offset field repeated
};

const uint32_t k_header_v5 = 124;
const uint32_t k_header_v4 = 108;
// Longer than the version 4 header, which is why parse_header_v34 sizes its buffer by this one.
const uint32_t k_header_v3 = 120;
const uint32_t k_max_hunk_bytes = 1u << 24;   // far above what CD images use (8 frames)
// Also bounds the memory taken at open: 524288 hunks at 12 bytes make about 6 MB for the unpacked
// version 5 map.
const uint32_t k_max_hunks = 1u << 19;        // a CD holds under 450000 frames
const uint32_t k_max_meta_entries = 65536;    // guards against a looping metadata chain

// The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
// signed int.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }
uint64_t be48(const uint8_t* p) { return uint64_t(p[0]) << 40 | uint64_t(p[1]) << 32 | be32(p + 2); }

// Gives the four characters from the top byte down, 0x63647A6C becoming "cdzl", with '?' for
// anything unprintable so that a damaged header cannot put control bytes into a message.
std::string tag_text(uint32_t tag)
{
    std::string s;
    for (int i = 3; i >= 0; --i) {
        const char c = char(tag >> (8 * i));
        s += c >= 32 && c < 127 ? c : '?';
    }
    return s;
}

// Reads n bytes at offset, refusing anything past the end of the file.
bool read_at(ChdFile* f, uint64_t offset, void* dst, size_t n)
{
    // Written as a subtraction because offset + n could wrap for an offset taken from a damaged
    // file.
    if (offset > f->size || n > f->size - offset) return false;
    // Returns before memcpy or fread sees dst, which may be null when it comes from an empty
    // vector.
    if (n == 0) return true;
    if (f->memory) {
        std::memcpy(dst, f->memory + offset, n);
        return true;
    }
    if (fseeko(f->file, off_t(offset), SEEK_SET) != 0) {
        std::clearerr(f->file);
        return false;
    }
    const size_t got = std::fread(dst, 1, n, f->file);
    // Clears the end-of-file and error flags so that one failed read leaves no mark on the next.
    std::clearerr(f->file);
    return got == n;
}

// Bits of the compressed map, most significant first; reading past the end yields zeros and
// sets `overrun`.
struct BitReader {
    const uint8_t* data;
    size_t bytes;
    size_t bit = 0;
    bool overrun = false;
    // The first bit read ends up highest: from the byte 0xA5, read(3) gives 5 and a following
    // read(5) gives 5 again. At most 32 bits fit the result; n = 0 returns 0 and moves nothing.
    uint32_t read(uint32_t n)
    {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t b = 0;
            // Bit 10, for example, is in byte 1 and is shifted down by 5.
            if (bit < bytes * 8) b = (data[bit >> 3] >> (7 - (bit & 7))) & 1;
            else overrun = true;
            ++bit;
            v = v << 1 | b;
        }
        return v;
    }
    // Leaves `overrun` alone on purpose: decode looks 8 bits ahead even where the last valid code
    // is shorter, and only bits really consumed may count as missing.
    uint32_t peek(uint32_t n) const
    {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const size_t at = bit + i;
            const uint32_t b = at < bytes * 8 ? (data[at >> 3] >> (7 - (at & 7))) & 1 : 0;
            v = v << 1 | b;
        }
        return v;
    }
};

// The canonical Huffman code of the map: 16 symbols, codes of at most 8 bits, whose lengths
// are stored run-length coded in front of the map.
struct MapHuffman {
    // Code length per symbol; 0 means the symbol is unused.
    uint8_t bits[16];
    // A used entry has a length of at least 1 in its low four bits, so an entry of 0 means that no
    // code matches.
    uint16_t lookup[256];  // symbol << 4 | length, by the next 8 bits

    bool import(BitReader* br)
    {
        std::memset(bits, 0, sizeof bits);
        uint32_t n = 0;
        while (n < 16) {
            // Lengths come as 4-bit values with 1 as the escape. 1,1 stands for a single length of
            // 1; 1,v,r stands for r + 3 symbols of length v, so 1,4,2 gives five symbols of length
            // 4.
            uint32_t v = br->read(4);
            if (v != 1) {
                bits[n++] = uint8_t(v);
                continue;
            }
            v = br->read(4);
            if (v == 1) {
                bits[n++] = 1;
                continue;
            }
            const uint32_t rep = br->read(4) + 3;
            // A run may not go past the 16th symbol, which also keeps the writes inside `bits`.
            if (n + rep > 16) return false;
            for (uint32_t i = 0; i < rep; ++i) bits[n++] = uint8_t(v);
        }
        if (br->overrun) return false;
        // Starting code of every length, longest first.
        uint32_t histo[9] = {};
        for (uint32_t i = 0; i < 16; ++i) {
            // Tested before the count: a longer code would index past `histo` and would not fit
            // the 8-bit lookup.
            if (bits[i] > 8) return false;
            histo[bits[i]]++;
        }
        uint32_t start = 0;
        // Replaces each count by the first code of that length. Lengths 1, 2, 2 show it: at length
        // 2 the start is 0 and the next start is (0 + 2) >> 1 = 1, so the long codes are 00 and 01
        // and the short one is 1.
        for (int len = 8; len > 0; --len) {
            const uint32_t next = (start + histo[len]) >> 1;
            // Codes of one length must pair up into prefixes one bit shorter; an odd total leaves
            // half a pair and means a damaged table. Length 1 has no shorter length to pair into.
            if (len != 1 && next * 2 != start + histo[len]) return false;
            histo[len] = start;
            start = next;
        }
        std::memset(lookup, 0, sizeof lookup);
        for (uint32_t i = 0; i < 16; ++i) {
            const uint32_t len = bits[i];
            if (len == 0) continue;
            // Symbols of equal length take consecutive codes in symbol order.
            const uint32_t code = histo[len]++;
            const uint32_t shift = 8 - len;
            const uint32_t first = code << shift;
            // Lengths that claim more than the whole code space would run past the table.
            if (first + (1u << shift) > 256) return false;
            // Every 8-bit pattern that starts with the code gets the same entry. Symbol 5 with the
            // 2-bit code 01 fills 64 to 127 with 0x52.
            for (uint32_t j = 0; j < (1u << shift); ++j) lookup[first + j] = uint16_t(i << 4 | len);
        }
        return true;
    }
    // A symbol; false for a bit pattern that no code matches.
    bool decode(BitReader* br, uint32_t* sym)
    {
        const uint16_t e = lookup[br->peek(8)];
        if ((e & 15) == 0) return false;
        // Consumes only the code's own length, through read, so that a code cut off by the end of
        // the map sets `overrun`.
        br->read(e & 15);
        *sym = e >> 4;
        return true;
    }
};

bool fail(std::string* error, const std::string& text)
{
    if (error) *error = text;
    return false;
}

// Relies on parse_header for a map_offset inside the file, a bounded hunk_count and a nonzero
// unit_bytes; the size subtractions and the division below would go wrong without them.
bool parse_map_v5(ChdFile* f, std::string* error)
{
    const uint32_t n = f->hunk_count;
    f->map.assign(n, ChdMapEntry{});
    if (f->codecs[0] == 0) {
        // Uncompressed file: one 32-bit hunk number per hunk (0 = never written: zeros).
        if (uint64_t(n) * 4 > f->size - f->map_offset)
            return fail(error, "the CHD hunk map runs past the end of the file");
        std::vector<uint8_t> raw(size_t(n) * 4);
        if (!read_at(f, f->map_offset, raw.data(), raw.size()))
            return fail(error, "the CHD hunk map runs past the end of the file");
        for (uint32_t i = 0; i < n; ++i) {
            // Block numbers count in hunks: block 3 with 19584-byte hunks lies at 58752. The
            // 64-bit type keeps the product from overflowing.
            const uint64_t block = be32(&raw[size_t(i) * 4]);
            ChdMapEntry& e = f->map[i];
            e.type = MAP_NONE;
            e.offset = block * f->hunk_bytes;
            // Length 0 is the mark by which chd_file_read_hunk fills the hunk with zeros instead
            // of reading it.
            e.length = block ? f->hunk_bytes : 0;
        }
        return true;
    }
    uint8_t head[16];
    if (!read_at(f, f->map_offset, head, sizeof head))
        return fail(error, "the CHD hunk map header lies past the end of the file");
    const uint32_t map_bytes = be32(head);
    const uint64_t first_offset = be48(head + 4);
    const uint16_t map_crc = uint16_t(head[10] << 8 | head[11]);
    const uint32_t length_bits = head[12], self_bits = head[13], parent_bits = head[14];
    // BitReader::read returns 32 bits, so wider fields could not be represented.
    if (length_bits > 32 || self_bits > 32 || parent_bits > 32)
        return fail(error, "the CHD hunk map header is corrupt");
    // The header read above succeeded, so at least 16 bytes follow map_offset and the subtraction
    // cannot wrap.
    if (map_bytes > f->size - f->map_offset - 16)
        return fail(error, "the CHD hunk map runs past the end of the file");
    std::vector<uint8_t> packed(map_bytes);
    if (!read_at(f, f->map_offset + 16, packed.data(), packed.size()))
        return fail(error, "the CHD hunk map runs past the end of the file");

    // One reader serves the code table, all kinds and then all fields, which follow each other
    // without alignment; the passes must consume bits in exactly this order.
    BitReader br{packed.data(), packed.size()};
    MapHuffman huff;
    if (!huff.import(&br)) return fail(error, "the CHD hunk map's code table is corrupt");
    // First pass: the kind of every hunk, with run-length repeats of the previous kind.
    std::vector<uint8_t> kind(n);
    // A run before any real kind therefore repeats kind 0.
    uint8_t last = 0;
    uint32_t repeat = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (repeat > 0) {
            kind[i] = last;
            --repeat;
            continue;
        }
        uint32_t v = 0;
        if (!huff.decode(&br, &v)) return fail(error, "the CHD hunk map is corrupt");
        if (v == MAP_RLE_SMALL) {
            uint32_t r = 0;
            if (!huff.decode(&br, &r)) return fail(error, "the CHD hunk map is corrupt");
            kind[i] = last;
            // The run symbol accounts for this hunk too, so r = 0 covers three hunks and r = 15
            // covers eighteen. A run that goes beyond the last hunk is cut off by the loop.
            repeat = 2 + r;
        } else if (v == MAP_RLE_LARGE) {
            uint32_t hi = 0, lo = 0;
            if (!huff.decode(&br, &hi) || !huff.decode(&br, &lo)) return fail(error, "the CHD hunk map is corrupt");
            kind[i] = last;
            // Continues where the small form stops: hi = lo = 0 covers nineteen hunks, and hi = 1,
            // lo = 2 leaves 36 more after this one.
            repeat = 2 + 16 + (hi << 4) + lo;
        } else {
            // Only real kinds update `last`; a run symbol must not become the kind that a later
            // run repeats.
            kind[i] = last = uint8_t(v);
        }
    }
    // Second pass: lengths, offsets and CRCs.
    uint64_t cursor = first_offset;
    // The short reference kinds store no number and build on these: SELF_0 repeats the previous
    // target and SELF_1 takes the hunk after it, with the parent kinds alike but stepping by
    // units_per_hunk.
    uint64_t last_self = 0, last_parent = 0;
    const uint64_t units_per_hunk = f->hunk_bytes / f->unit_bytes;
    // The map's CRC covers the unpacked form, 12 bytes per hunk, so that form is rebuilt here just
    // to be checked.
    std::vector<uint8_t> raw(size_t(n) * 12);
    for (uint32_t i = 0; i < n; ++i) {
        ChdMapEntry& e = f->map[i];
        uint8_t t = kind[i];
        uint64_t offset = cursor;
        uint32_t length = 0;
        uint16_t crc = 0;
        switch (t) {
        case 0: case 1: case 2: case 3:
            length = br.read(length_bits);
            crc = uint16_t(br.read(16));
            cursor += length;
            break;
        case MAP_NONE:
            // No length is stored for an uncompressed hunk, since it is known; the CRC still is.
            length = f->hunk_bytes;
            crc = uint16_t(br.read(16));
            cursor += length;
            break;
        case MAP_SELF:
            last_self = offset = br.read(self_bits);
            break;
        case MAP_PARENT:
            last_parent = offset = br.read(parent_bits);
            break;
        case MAP_SELF_1:
            ++last_self;
            // fall through
        case MAP_SELF_0:
            // The kind is rewritten before it is stored, so both the entry and the checksummed
            // bytes hold the plain MAP_SELF.
            t = MAP_SELF;
            offset = last_self;
            break;
        case MAP_PARENT_SELF:
            t = MAP_PARENT;
            // Points to the same position in the parent as this hunk has in the image, expressed
            // in units.
            last_parent = offset = uint64_t(i) * units_per_hunk;
            break;
        case MAP_PARENT_1:
            last_parent += units_per_hunk;
            // fall through
        case MAP_PARENT_0:
            t = MAP_PARENT;
            offset = last_parent;
            break;
        default:
            return fail(error, "the CHD hunk map holds an unknown hunk kind");
        }
        e.type = t;
        e.length = length;
        e.offset = offset;
        e.crc = crc;
        e.check = 1;
        uint8_t* r = &raw[size_t(i) * 12];
        // Big-endian layout: kind in 1 byte, length in 3, offset in 6, CRC in 2. Any change here
        // breaks the checksum comparison.
        r[0] = t;
        r[1] = uint8_t(length >> 16);
        r[2] = uint8_t(length >> 8);
        r[3] = uint8_t(length);
        for (int k = 0; k < 6; ++k) r[4 + k] = uint8_t(offset >> (40 - 8 * k));
        r[10] = uint8_t(crc >> 8);
        r[11] = uint8_t(crc);
    }
    // One test after the loop is enough because reads past the end just return zeros.
    if (br.overrun) return fail(error, "the CHD hunk map is truncated");
    // Done before the checks on single entries, so that garbled entries are not reported as parent
    // references or as a truncated file.
    if (chd_crc16(raw.data(), raw.size()) != map_crc)
        return fail(error, "the CHD hunk map fails its checksum (the file is corrupt)");
    // Every entry must point inside the file, at an earlier hunk, or at a codec in use.
    for (uint32_t i = 0; i < n; ++i) {
        const ChdMapEntry& e = f->map[i];
        if (e.type == MAP_PARENT)
            return fail(error, "the CHD refers to a parent image for some of its hunks; parent (delta) CHDs are "
                               "not supported");
        if (e.type == MAP_SELF) {
            // Requiring a strictly smaller number rules out self-loops and makes each chain of
            // references end at a stored hunk: hunk 5 may name 4, but not 5.
            if (e.offset >= i) return fail(error, "the CHD hunk map holds a reference to a later hunk");
            continue;
        }
        // Kinds 0 to 3 double as slot numbers, and chd_file_read_hunk uses them as an index
        // without a further check.
        if (e.type <= MAP_CODEC3 && f->codecs[e.type] == 0)
            return fail(error, "the CHD hunk map names a codec slot that the header leaves empty");
        if (e.offset > f->size || e.length > f->size - e.offset)
            return fail(error, "a CHD hunk lies past the end of the file (the file is truncated)");
    }
    return true;
}

// Versions 3 and 4: a flags word (bit 0: needs a parent), one compression number for the
// whole file (1 and 2 are zlib), the hunk count, and a map of 16-byte entries after the header.
bool parse_header_v34(ChdFile* f, uint32_t length, std::string* error)
{
    const uint32_t want = f->version == 4 ? k_header_v4 : k_header_v3;
    uint8_t h[k_header_v3];
    // The exact length is required before the read, so `want` is known to fit the buffer.
    if (length != want || !read_at(f, 0, h, want)) return fail(error, "the CHD header is truncated or has the wrong length");
    if (be32(h + 16) & 1)
        return fail(error, "the CHD is a delta image that needs its parent CHD; parent (delta) CHDs are not "
                           "supported, convert it to a standalone CHD with chdman");
    const uint32_t compression = be32(h + 20);
    if (compression > 2) return fail(error, "the CHD uses a compression that is not supported (A/V codec)");
    // Both zlib numbers lead to the same raw deflate decoder in slot 0, the one slot that
    // parse_map_v34 assigns.
    f->codecs[0] = compression == 0 ? 0 : k_chd_codec_zlib;
    f->hunk_count = be32(h + 24);
    f->logical_bytes = be64(h + 28);
    f->meta_offset = be64(h + 36);
    f->hunk_bytes = be32(h + (f->version == 4 ? 44 : 76));
    f->unit_bytes = f->hunk_bytes;
    f->map_offset = want;
    if (f->hunk_bytes == 0 || f->hunk_bytes > k_max_hunk_bytes) return fail(error, "the CHD header gives an invalid hunk size");
    // Here the count is stored rather than computed, so it must cover logical_bytes; a larger
    // count is accepted. The product is taken in 64 bits because both factors have 32.
    if (f->hunk_count == 0 || f->hunk_count > k_max_hunks ||
        f->logical_bytes > uint64_t(f->hunk_count) * f->hunk_bytes)
        return fail(error, "the CHD header gives an invalid image size");
    // Zero means no metadata; any other offset must lie behind the header and inside the file.
    if (f->meta_offset != 0 && (f->meta_offset < want || f->meta_offset >= f->size))
        return fail(error, "the CHD metadata offset lies outside the file");
    return true;
}

// This map has no checksum of its own, so each entry is checked as it is converted, and one bad
// entry refuses the file.
bool parse_map_v34(ChdFile* f, std::string* error)
{
    const uint32_t n = f->hunk_count;
    if (uint64_t(n) * 16 > f->size - f->map_offset) return fail(error, "the CHD hunk map runs past the end of the file");
    std::vector<uint8_t> raw(size_t(n) * 16);
    if (!read_at(f, f->map_offset, raw.data(), raw.size()))
        return fail(error, "the CHD hunk map runs past the end of the file");
    f->map.assign(n, ChdMapEntry{});
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* r = &raw[size_t(i) * 16];
        ChdMapEntry& e = f->map[i];
        e.offset = be64(r);
        e.crc = be32(r + 8);
        // The 24-bit length is split: low 16 bits first, then the high byte. Bytes 0x12, 0x34,
        // 0x01 give 0x011234, or 70196.
        e.length = uint32_t(r[12]) << 8 | r[13] | uint32_t(r[14]) << 16;
        e.check = (r[15] & 0x10) ? 0 : 1;
        switch (r[15] & 0x0F) {
        case 1: e.type = 0; break;
        // The stored length is replaced because the hunk is read at full size, and the range check
        // below must test that size.
        case 2: e.type = MAP_NONE; e.length = f->hunk_bytes; break;
        case 3: e.type = MAP_MINI; break;
        case 4: e.type = MAP_SELF; break;
        case 5:
            return fail(error, "the CHD refers to a parent image for some of its hunks; parent (delta) CHDs are "
                               "not supported");
        default: return fail(error, "the CHD hunk map holds an unknown hunk kind");
        }
        if (e.type == MAP_SELF) {
            if (e.offset >= i) return fail(error, "the CHD hunk map holds a reference to a later hunk");
        } else if (e.type == 0 && f->codecs[0] == 0) {
            return fail(error, "the CHD hunk map names a compressed hunk in an uncompressed file");
        } else if (e.type != MAP_MINI && (e.offset > f->size || e.length > f->size - e.offset)) {
            return fail(error, "a CHD hunk lies past the end of the file (the file is truncated)");
        }
    }
    return true;
}

bool parse_header(ChdFile* f, std::string* error)
{
    uint8_t h[k_header_v5];
    // Only the tag, length and version are read at first; they decide which header layout applies
    // and how long it must be.
    if (f->size < 16 || !read_at(f, 0, h, 16)) return fail(error, "the file is too short to be a CHD image");
    if (std::memcmp(h, "MComprHD", 8) != 0) return fail(error, "the file is not a CHD image (no MComprHD tag)");
    f->version = be32(h + 12);
    const uint32_t length = be32(h + 8);
    if (f->version == 3 || f->version == 4) return parse_header_v34(f, length, error);
    if (f->version != 5) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "CHD version %u is not supported (only version 5; chdman can convert it)",
                      unsigned(f->version));
        return fail(error, buf);
    }
    if (length != k_header_v5 || !read_at(f, 0, h, k_header_v5))
        return fail(error, "the CHD header is truncated or has the wrong length");
    for (int i = 0; i < 4; ++i) f->codecs[i] = be32(h + 16 + 4 * i);
    f->logical_bytes = be64(h + 32);
    f->map_offset = be64(h + 40);
    f->meta_offset = be64(h + 48);
    f->hunk_bytes = be32(h + 56);
    f->unit_bytes = be32(h + 60);
    bool has_parent = false;
    // Any nonzero byte in the 20-byte parent field marks a delta image.
    for (int i = 0; i < 20; ++i) has_parent |= h[104 + i] != 0;
    if (has_parent)
        return fail(error, "the CHD is a delta image that needs its parent CHD; parent (delta) CHDs are not "
                           "supported, convert it to a standalone CHD with chdman");
    for (int i = 0; i < 4; ++i) {
        // An empty slot is fine here; parse_map_v5 refuses a hunk that names one.
        if (f->codecs[i] != 0 && !chd_codec_supported(f->codecs[i]))
            return fail(error, "the CHD uses the codec '" + tag_text(f->codecs[i]) + "', which is not supported");
    }
    // The zero tests come first because the remainder would otherwise divide by zero.
    if (f->hunk_bytes == 0 || f->hunk_bytes > k_max_hunk_bytes || f->unit_bytes == 0 ||
        f->hunk_bytes % f->unit_bytes != 0)
        return fail(error, "the CHD header gives an invalid hunk size");
    // Rounds up without an addition that could wrap: 100000 bytes in 19584-byte hunks are 5 full
    // ones plus a partial one, so 6. The limit is tested in 64 bits before the count is narrowed.
    const uint64_t hunks = f->logical_bytes / f->hunk_bytes + (f->logical_bytes % f->hunk_bytes != 0);
    if (hunks == 0 || hunks > k_max_hunks) return fail(error, "the CHD header gives an invalid image size");
    f->hunk_count = uint32_t(hunks);
    if (f->map_offset < k_header_v5 || f->map_offset >= f->size)
        return fail(error, "the CHD hunk map offset lies outside the file");
    if (f->meta_offset != 0 && (f->meta_offset < k_header_v5 || f->meta_offset >= f->size))
        return fail(error, "the CHD metadata offset lies outside the file");
    return true;
}

// Takes ownership of f: the caller gets it back ready for use, or gets null after it has been
// closed. parse_header must run first, since it sets the version that selects the map parser.
ChdFile* finish_open(ChdFile* f, std::string* error)
{
    std::string why;
    if (parse_header(f, &why) && (f->version == 5 ? parse_map_v5(f, &why) : parse_map_v34(f, &why))) return f;
    if (error) *error = why;
    chd_file_close(f);
    return nullptr;
}

// Message of the latest failure through the ops table, per thread: images on different
// threads share nothing.
thread_local const char* g_ops_error = "";
thread_local std::string g_ops_error_text;

void set_ops_error(const std::string& s)
{
    g_ops_error_text = s;
    // Fetched again after each assignment, which may have moved the string's buffer.
    g_ops_error = g_ops_error_text.c_str();
}

// On failure *handle is set to null and the message is kept for ops_last_error; success clears an
// older message.
int32_t ops_open(const char* path, void** handle)
{
    std::string error;
    ChdFile* f = chd_file_open_path(path, &error);
    *handle = f;
    if (!f) {
        set_ops_error(error);
        return CHD_ERR_FORMAT;
    }
    set_ops_error("");
    return CHD_OK;
}

uint32_t ops_hunk_bytes(void* h) { return chd_file_hunk_bytes(static_cast<ChdFile*>(h)); }

int32_t ops_get_metadata(void* h, uint32_t tag, uint32_t index, char* out, uint32_t out_len)
{
    // Leaves the message untouched, so after a failure here ops_last_error still returns an
    // earlier one.
    return chd_file_get_metadata(static_cast<ChdFile*>(h), tag, index, out, out_len);
}

int32_t ops_read_hunk(void* h, uint32_t hunk, uint8_t* dst)
{
    std::string error;
    const int32_t rc = chd_file_read_hunk(static_cast<ChdFile*>(h), hunk, dst, &error);
    // A successful read does not clear the message either; it has meaning only after a failed
    // call.
    if (rc != CHD_OK) set_ops_error(error);
    return rc;
}

void ops_close(void* h) { chd_file_close(static_cast<ChdFile*>(h)); }

const char* ops_last_error() { return g_ops_error; }

uint32_t ops_hunk_count(void* h) { return chd_file_hunk_count(static_cast<ChdFile*>(h)); }

// Filled by position, so the order must follow the members of ChdFileOps.
const ChdFileOps k_file_ops = {ops_open,  ops_hunk_bytes, ops_get_metadata, ops_read_hunk,
                               ops_close, ops_last_error, ops_hunk_count};

} // namespace

// Polynomial 0x1021, highest bit first, starting from 0xFFFF, which is also the result for empty
// input. It checks both the version 5 map and the decoded version 5 hunks.
uint16_t chd_crc16(const uint8_t* data, size_t length)
{
    struct Table {
        uint16_t v[256];
        Table()
        {
            for (uint32_t i = 0; i < 256; ++i) {
                uint16_t c = uint16_t(i << 8);
                // Each entry is the effect of shifting one byte through the register: for i = 1
                // the bit reaches the top after seven shifts and the eighth gives 0x1021.
                for (int k = 0; k < 8; ++k) c = uint16_t(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
                v[i] = c;
            }
        }
    };
    static const Table table;  // built once, thread-safe
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) crc = uint16_t((crc << 8) ^ table.v[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

ChdFile* chd_file_open_path(const char* path, std::string* error)
{
    std::FILE* fp = path ? std::fopen(path, "rb") : nullptr;
    if (!fp) {
        if (error) *error = "the CHD file cannot be opened";
        return nullptr;
    }
    // The parentheses zero all plain members, so chd_file_close also works on an object that was
    // only partly set up.
    ChdFile* f = new ChdFile();
    f->file = fp;
    if (fseeko(fp, 0, SEEK_END) != 0 || ftello(fp) < 0) {
        if (error) *error = "the CHD file cannot be read";
        chd_file_close(f);
        return nullptr;
    }
    f->size = uint64_t(ftello(fp));
    return finish_open(f, error);
}

// The buffer is used in place and must stay valid until chd_file_close.
ChdFile* chd_file_open_memory(const uint8_t* data, size_t size, std::string* error)
{
    ChdFile* f = new ChdFile();
    // read_at takes a null `memory` to mean a file, so a null buffer becomes a non-null pointer
    // with size 0, which parse_header refuses as too short.
    f->memory = data ? data : reinterpret_cast<const uint8_t*>("");
    f->size = data ? size : 0;
    return finish_open(f, error);
}

// Accepts null and half-opened objects; a memory buffer stays with its owner.
void chd_file_close(ChdFile* f)
{
    if (!f) return;
    if (f->file) std::fclose(f->file);
    delete f;
}

uint32_t chd_file_hunk_bytes(const ChdFile* f) { return f ? f->hunk_bytes : 0; }
uint32_t chd_file_hunk_count(const ChdFile* f) { return f ? f->hunk_count : 0; }
uint64_t chd_file_logical_bytes(const ChdFile* f) { return f ? f->logical_bytes : 0; }

// Follows the linked entries from meta_offset; `index` counts only entries with the wanted tag.
// The text is cut to out_len, and neither a terminator nor the full length is supplied, so the
// caller must allow for both.
int32_t chd_file_get_metadata(ChdFile* f, uint32_t tag, uint32_t index, char* out, uint32_t out_len)
{
    if (!f) return CHD_ERR_ARGUMENT;
    uint64_t at = f->meta_offset;
    uint32_t seen = 0;
    for (uint32_t steps = 0; at != 0; ++steps) {
        if (steps >= k_max_meta_entries) return CHD_ERR_FORMAT;
        uint8_t h[16];
        if (!read_at(f, at, h, sizeof h)) return CHD_ERR_FORMAT;
        const uint32_t entry_tag = be32(h);
        // The top byte of this word is not part of the length.
        const uint32_t length = be32(h + 4) & 0xFFFFFF;
        const uint64_t next = be64(h + 8);
        if (at + 16 > f->size || length > f->size - at - 16) return CHD_ERR_FORMAT;
        // `seen` advances only on a matching tag, so index 1 finds the second such entry whatever
        // lies between.
        if (entry_tag == tag && seen++ == index) {
            const uint32_t n = length < out_len ? length : out_len;
            // With out_len 0 a null `out` is accepted, which makes the call a test for existence.
            if (n > 0 && (!out || !read_at(f, at + 16, out, n))) return CHD_ERR_FORMAT;
            return CHD_OK;
        }
        at = next;
    }
    return CHD_ERR_METADATA_NOT_FOUND;
}

// `dst` must have room for hunk_bytes. It may hold partial or wrong data after a failure, so use
// it only on CHD_OK.
int32_t chd_file_read_hunk(ChdFile* f, uint32_t n, uint8_t* dst, std::string* error)
{
    if (!f || !dst || n >= f->hunk_count) {
        fail(error, "a CHD hunk number lies outside the image");
        return CHD_ERR_ARGUMENT;
    }
    // Self references always point at an earlier hunk (checked at open), so this ends.
    while (f->map[n].type == MAP_SELF) n = uint32_t(f->map[n].offset);
    const ChdMapEntry& e = f->map[n];
    // The map of an uncompressed version 5 file carries no CRCs, so this path returns before the
    // check at the end.
    if (f->version == 5 && f->codecs[0] == 0) {
        if (e.length == 0) {
            std::memset(dst, 0, f->hunk_bytes);
            return CHD_OK;
        }
        if (!read_at(f, e.offset, dst, f->hunk_bytes)) {
            fail(error, "a CHD hunk cannot be read (the file is truncated)");
            return CHD_ERR_FILE;
        }
        return CHD_OK;
    }
    if (e.type == MAP_MINI) {
        // Repeats the eight bytes from the highest down: 0x0102030405060708 gives 01 02 up to 08,
        // then 01 again.
        for (uint32_t i = 0; i < f->hunk_bytes; ++i) dst[i] = uint8_t(e.offset >> (56 - 8 * (i % 8)));
    } else if (e.type == MAP_NONE) {
        if (!read_at(f, e.offset, dst, f->hunk_bytes)) {
            fail(error, "a CHD hunk cannot be read (the file is truncated)");
            return CHD_ERR_FILE;
        }
    } else {
        f->scratch.resize(e.length);
        if (!read_at(f, e.offset, f->scratch.data(), e.length)) {
            fail(error, "a CHD hunk cannot be read (the file is truncated)");
            return CHD_ERR_FILE;
        }
        std::string why;
        // Only kinds 0 to 3 get this far, as the parsers refuse or convert the others, so the
        // index stays inside `codecs`.
        if (!chd_codec_decode(f->codecs[e.type], f->scratch.data(), e.length, dst, f->hunk_bytes, &why)) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "CHD hunk %u does not decode: ", unsigned(n));
            fail(error, buf + why);
            return CHD_ERR_DECODE;
        }
    }
    // Computed over the decoded bytes, so it also catches damage that the codecs let through.
    // Version 5 ignores `check`; versions 3 and 4 skip the comparison when it is 0.
    const bool bad = f->version == 5 ? chd_crc16(dst, f->hunk_bytes) != e.crc
                                     : e.check && crc32(dst, f->hunk_bytes) != e.crc;
    if (bad) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "CHD hunk %u fails its checksum (the file is corrupt)", unsigned(n));
        fail(error, buf);
        return CHD_ERR_DECODE;
    }
    return CHD_OK;
}

// The table is static and shared by all images, so callers must not free it.
const ChdFileOps* chd_file_ops() { return &k_file_ops; }
