// ZIP central directory, entry data and the DEFLATE decoder (RFC 1951: stored, fixed and
// dynamic Huffman blocks) of the package installer. Huffman codes are decoded one bit at a
// time against the per-length counts of the canonical code.
#include "mods/mod_zip.h"

#include "mods/mod_checks.h"
#include "platform/checksum.h"

namespace KorvinaleV4 {

namespace {

// Both readers build the number byte by byte, so alignment and host byte order do not matter. The
// caller must have checked that the 2 or 4 bytes exist.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t zip_le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// The result is false in every case, so a caller can report and leave in one return statement.
bool zip_fail(std::string* error, const std::string& message)
{
    if (error) *error = message;
    return false;
}

// ---- DEFLATE ----

struct InflateFailure {};

// One decoder serves one entry. The block methods share the input position, the bit buffer and
// out, so each block goes on where the last one stopped. Space below limit is checked before out
// grows, and bad input leaves through InflateFailure, which mod_inflate catches.
struct Inflater {
    const uint8_t* in;
    size_t in_size;
    size_t pos = 0;
    uint32_t bit_buffer = 0;
    int bit_count = 0;
    size_t limit;
    std::vector<uint8_t>& out;

    Inflater(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& output)
        : in(data), in_size(size), limit(expected), out(output)
    {
    }

    // Takes bits lowest first and loads a byte only while bits are lacking, so fewer than 8 remain
    // after each call. With 3 bits held and 5 needed, one byte is loaded and 6 bits remain. A need
    // of 0 returns 0 and reads nothing.
    uint32_t bits(int need)
    {
        uint64_t value = bit_buffer;
        while (bit_count < need) {
            if (pos >= in_size) throw InflateFailure{};  // needs more input than the entry holds
            value |= uint64_t(in[pos++]) << bit_count;
            bit_count += 8;
        }
        bit_buffer = uint32_t(value >> need);
        bit_count -= need;
        return uint32_t(value & ((uint64_t(1) << need) - 1));
    }

    // At each length, first is the lowest code and index the place of its symbol in the sorted
    // list. With lengths 2, 1, 3, 3 for symbols 0 to 3, the list is 1, 0, 2, 3. Bits 110 pass
    // lengths 1 and 2, reach code 6 with first 6 and index 2, and give symbol 2.
    int decode(const HuffmanTable& table)
    {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= 15; len++) {
            code |= int(bits(1));
            const int count = table.counts[len];
            if (code - count < first) return table.symbols[size_t(index + (code - first))];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        throw InflateFailure{};  // a code the (incomplete) table does not hold
    }

    void put(uint8_t byte)
    {
        if (out.size() >= limit) throw InflateFailure{};
        out.push_back(byte);
    }

    void stored()
    {
        // bits() never holds a whole unread byte, so clearing the buffer drops padding only and
        // pos already stands at the length field.
        bit_buffer = 0;  // the rest of the current byte is padding
        bit_count = 0;
        if (in_size - pos < 4) throw InflateFailure{};
        const uint32_t len = le16(in + pos);
        const uint32_t nlen = le16(in + pos + 2);
        pos += 4;
        // The second length is the complement of the first: 0x0005 goes with 0xFFFA. The
        // subtractions cannot wrap, since pos stays within in_size and out within limit.
        if (len != (~nlen & 0xFFFF) || in_size - pos < len || limit - out.size() < len) throw InflateFailure{};
        out.insert(out.end(), in + pos, in + pos + len);
        pos += len;
    }

    // Decodes symbols until the end-of-block symbol 256. Values below 256 are literal bytes;
    // higher ones start a copy of earlier output, with the length read before the distance.
    void codes(const HuffmanTable& lengths, const HuffmanTable& distances)
    {
        static const uint16_t len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const uint8_t len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const uint16_t dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (;;) {
            const int symbol = decode(lengths);
            if (symbol < 256) {
                put(uint8_t(symbol));
                continue;
            }
            if (symbol == 256) return;
            const int l = symbol - 257;
            // The fixed code can also produce symbols 286 and 287 and distances 30 and 31, which
            // have no row in the tables, hence the tests before indexing.
            if (l >= 29) throw InflateFailure{};
            // Symbol 266 gives l = 9, base 13 and one extra bit, so a length of 13 or 14.
            const size_t length = len_base[l] + bits(len_extra[l]);
            const int d = decode(distances);
            if (d >= 30) throw InflateFailure{};
            const size_t distance = dist_base[d] + bits(dist_extra[d]);
            // A copy may reach back only into bytes already produced for this entry, and has to
            // fit as a whole before its first byte is written.
            if (distance > out.size() || limit - out.size() < length) throw InflateFailure{};
            // Source and target may overlap, so the copy goes byte by byte: distance 1 with length
            // 5 repeats the last byte five times.
            for (size_t i = 0; i < length; i++) {
                const uint8_t byte = out[out.size() - distance];
                out.push_back(byte);
            }
        }
    }

    void fixed()
    {
        static HuffmanTable lengths, distances;
        // The fixed tables never change, so the static initialiser builds them once. All 32
        // distance codes get a length, which fills the 5-bit code completely.
        static const bool built = [] {
            uint8_t l[288];
            for (int i = 0; i < 288; i++) l[i] = i < 144 ? 8 : (i < 256 ? 9 : (i < 280 ? 7 : 8));
            uint8_t d[32];
            for (uint8_t& x : d) x = 5;
            return mod_zip_build_huffman(l, 288, lengths) && mod_zip_build_huffman(d, 32, distances);
        }();
        (void)built;
        codes(lengths, distances);
    }

    void dynamic()
    {
        static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        // Declarators are evaluated from left to right, so the three counts are read in stream
        // order.
        const size_t nlen = bits(5) + 257, ndist = bits(5) + 1, ncode = bits(4) + 4;
        if (nlen > 286 || ndist > 30) throw InflateFailure{};
        // At most 286 + 30 = 316 entries are used. The array first holds the lengths of the
        // code-length code and is refilled from index 0 once code_lengths is built. The refill
        // covers at least 258 entries, so none of the first 19 survives.
        uint8_t lengths[320] = {};
        for (size_t i = 0; i < ncode; i++) lengths[order[i]] = uint8_t(bits(3));
        HuffmanTable code_lengths;
        if (!mod_zip_build_huffman(lengths, 19, code_lengths)) throw InflateFailure{};
        size_t index = 0;
        // Literal and distance lengths form a single run, and a repeat may cross from one to the
        // other. They are therefore split only after the loop.
        while (index < nlen + ndist) {
            int symbol = decode(code_lengths);
            if (symbol < 16) {
                lengths[index++] = uint8_t(symbol);
                continue;
            }
            uint8_t value = 0;
            size_t repeat = 0;
            if (symbol == 16) {
                if (index == 0) throw InflateFailure{};
                value = lengths[index - 1];
                // Extra bits of 2 repeat the previous length 5 times.
                repeat = 3 + bits(2);
            } else if (symbol == 17) {
                repeat = 3 + bits(3);
            } else {
                repeat = 11 + bits(7);
            }
            if (index + repeat > nlen + ndist) throw InflateFailure{};
            while (repeat--) lengths[index++] = value;
        }
        if (lengths[256] == 0) throw InflateFailure{};  // no end-of-block code
        HuffmanTable literal, distance;
        if (!mod_zip_build_huffman(lengths, nlen, literal) || !mod_zip_build_huffman(lengths + nlen, ndist, distance)) {
            throw InflateFailure{};
        }
        codes(literal, distance);
    }
};

}  // namespace

// Builds the counts per length and the sorted symbol list that decode() walks. A length of 0 means
// the symbol has no code.
bool mod_zip_build_huffman(const uint8_t* lengths, size_t count, HuffmanTable& table)
{
    table = HuffmanTable{};
    for (size_t i = 0; i < count; i++) {
        if (lengths[i] > 15) return false;
        table.counts[lengths[i]]++;
    }
    if (table.counts[0] == count) return false;
    // Counts the codes still free at each length, doubling with each bit. Three codes of length 1
    // leave 2 - 3 = -1, more than a prefix code can hold, and are refused. An incomplete code
    // passes, and decode() throws if the input uses a missing code.
    int left = 1;
    for (int len = 1; len <= 15; len++) {
        left <<= 1;
        left -= table.counts[len];
        if (left < 0) return false;
    }
    // Sorting by length and then by symbol value gives the canonical order, on which the index
    // arithmetic in decode() rests.
    for (int len = 1; len <= 15; len++) {
        for (size_t i = 0; i < count; i++) {
            if (lengths[i] == len) table.symbols.push_back(uint16_t(i));
        }
    }
    return true;
}

// Succeeds only if the blocks produce exactly expected_size bytes. On false, out may hold part of
// the output.
bool mod_inflate(const uint8_t* data, size_t size, size_t expected_size, std::vector<uint8_t>& out)
{
    out.clear();
    out.reserve(expected_size);
    Inflater inflater(data, size, expected_size, out);
    try {
        bool last = false;
        while (!last) {
            last = inflater.bits(1) != 0;
            switch (inflater.bits(2)) {
            case 0: inflater.stored(); break;
            case 1: inflater.fixed(); break;
            case 2: inflater.dynamic(); break;
            default: return false;
            }
        }
    } catch (const InflateFailure&) {
        return false;
    }
    return out.size() == expected_size;
}

bool mod_zip_read_directory(const std::vector<uint8_t>& archive, std::vector<ZipEntry>& entries, std::string* error)
{
    entries.clear();
    const size_t size = archive.size();
    if (size < 22) return zip_fail(error, "not a ZIP archive");
    const uint8_t* a = archive.data();
    // The search starts where the record lies when no comment follows and moves towards the front;
    // back stops at size - 22, so end cannot wrap.
    size_t end = size - 22;
    bool found = zip_le32(a + end) == 0x06054b50;
    // A comment of up to 65535 bytes may follow the end record.
    for (size_t back = 1; !found && back <= 65535 && back <= size - 22; back++) {
        end = size - 22 - back;
        found = zip_le32(a + end) == 0x06054b50;
    }
    if (!found) return zip_fail(error, "ZIP end record is missing");
    const uint32_t count = le16(a + end + 10);
    // Held in 64 bits so that the sum of offset and size below cannot wrap.
    const uint64_t directory_size = zip_le32(a + end + 12);
    const uint64_t directory_offset = zip_le32(a + end + 16);
    if (count > MOD_ZIP_MAX_ENTRIES || directory_offset + directory_size > size) {
        return zip_fail(error, "ZIP central directory is invalid");
    }
    uint64_t expanded = 0;
    size_t pos = size_t(directory_offset);
    for (uint32_t i = 0; i < count; i++) {
        // The directory check and the length check below keep pos within size, so this subtraction
        // cannot wrap.
        if (size - pos < 46 || zip_le32(a + pos) != 0x02014b50) return zip_fail(error, "ZIP entry record is invalid");
        const uint8_t* r = a + pos;
        if (le16(r + 8) & 1) return zip_fail(error, "encrypted ZIP entries are not supported");
        ZipEntry e;
        e.method = le16(r + 10);
        if (e.method != 0 && e.method != 8) return zip_fail(error, "ZIP compression method is not supported");
        e.crc32 = zip_le32(r + 16);
        e.compressed_size = zip_le32(r + 20);
        e.uncompressed_size = zip_le32(r + 24);
        const size_t name_length = le16(r + 28), extra_length = le16(r + 30), comment_length = le16(r + 32);
        e.local_header_offset = zip_le32(r + 42);
        if (size - pos - 46 < name_length + extra_length + comment_length) return zip_fail(error, "ZIP entry name is truncated");
        e.name.assign(reinterpret_cast<const char*>(r + 46), name_length);
        for (char& c : e.name) {
            if (c == '\\') c = '/';
        }
        e.directory = !e.name.empty() && e.name.back() == '/';
        const std::string tested = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        // A std::string may hold a NUL, but a C string ends there, so the name tested and the name
        // opened could differ.
        if (tested.find('\0') != std::string::npos || !mod_is_safe_relative_path(tested)) {
            return zip_fail(error, "unsafe ZIP path: " + e.name);
        }
        // A link entry (Unix mode in the high half of the external attributes) would be written
        // as a plain file holding its target; it is refused instead.
        const uint32_t unix_mode = zip_le32(r + 38) >> 16;
        if ((le16(r + 4) >> 8) == 3 && (unix_mode & 0170000) == 0120000) {
            return zip_fail(error, "ZIP entry is a symbolic link: " + e.name);
        }
        // Adds up the declared sizes before anything is unpacked. mod_zip_entry_data holds each
        // entry to its declared size, so the total stays true for the data.
        expanded += e.uncompressed_size;
        if (expanded > MOD_ZIP_MAX_EXPANDED) return zip_fail(error, "expanded archive exceeds the size limit");
        entries.push_back(std::move(e));
        pos += 46 + name_length + extra_length + comment_length;
    }
    return true;
}

bool mod_zip_entry_data(const std::vector<uint8_t>& archive, const ZipEntry& entry, std::vector<uint8_t>& out,
                        std::string* error)
{
    out.clear();
    const uint64_t size = archive.size();
    const uint64_t local = entry.local_header_offset;
    // Short-circuiting makes sure the 30-byte header is inside the archive before its fields are
    // read.
    if (local + 30 > size || zip_le32(archive.data() + local) != 0x04034b50) return zip_fail(error, "ZIP local entry is invalid");
    // The name and extra lengths come from the local header because its extra field may differ in
    // length from the one in the directory. Sizes, method and checksum come from the directory
    // entry.
    const uint64_t start = local + 30 + le16(archive.data() + local + 26) + le16(archive.data() + local + 28);
    if (start + entry.compressed_size > size) return zip_fail(error, "ZIP entry payload is invalid");
    const uint8_t* data = archive.data() + start;
    if (entry.method == 8) {
        if (!mod_inflate(data, entry.compressed_size, entry.uncompressed_size, out)) {
            out.clear();
            return zip_fail(error, "cannot inflate ZIP entry: " + entry.name);
        }
    } else {
        // Stored data is copied as it is, so two different sizes cannot both be right.
        if (entry.compressed_size != entry.uncompressed_size) return zip_fail(error, "stored ZIP entry has inconsistent size");
        out.assign(data, data + entry.compressed_size);
    }
    // Checked on the unpacked bytes for both methods, so out is meant for use only after true is
    // returned.
    if (crc32(out.data(), out.size()) != entry.crc32) return zip_fail(error, "ZIP entry checksum failed: " + entry.name);
    return true;
}

}  // namespace KorvinaleV4
