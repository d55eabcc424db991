// The manifest's [[patch]] section: guarded byte writes with a literal, option-driven or sparse
// replacement, their conditions and their placement.
#include "mods/mod_checks.h"
#include "mods/mod_manifest_toml.h"

namespace KorvinaleV4 {

namespace {

// 2^32, used for two limits: the end of the main_exe address range and the number of sector
// indexes a disc patch may use.
constexpr int64_t k_guest_space = int64_t(1) << 32;
// Bytes per sector as seen by disc_raw offsets; disc_user offsets count only the 2048 data bytes
// of each sector.
constexpr int64_t k_patch_raw_sector = 2352;
constexpr int64_t k_patch_user_sector = 2048;

// An integer option of the feature, or null.
const ModOption* integer_option(const ModPackage& package, const std::string& feature, const std::string& id)
{
    // A missing option and one of another type both give null, so callers need a single test. The
    // search is limited to the given feature.
    const ModOption* o = mod_find_option(package.options, feature, id);
    return o && o->type == MOD_OPTION_INTEGER ? o : nullptr;
}

// Whether every value of the option plus the addend fits the encoding (0..largest), without
// overflow.
bool range_fits(const ModOption& option, int64_t addend, ModPatchEncoding encoding)
{
    // Adding a constant keeps the order of values, so testing the two ends covers the whole range.
    // If the largest encodable value is 255, an option of 0..250 with addend 5 fits (5..255) and
    // with addend 6 does not (256). The cast of high is sound because max is not below min and low
    // was found non-negative first.
    int64_t low = 0, high = 0;
    if (__builtin_add_overflow(option.min, addend, &low) || __builtin_add_overflow(option.max, addend, &high)) {
        return false;
    }
    return low >= 0 && uint64_t(high) <= mod_encoding_max(encoding);
}

// Whether offset..offset+width lies inside a guard of `length` bytes.
bool fits_guard(int64_t offset, size_t width, size_t length)
{
    // Compares by subtraction because offset + width could wrap for a huge offset. With length 8,
    // offset 6 and width 4, only 2 bytes remain and the answer is false. Callers refuse negative
    // offsets first.
    return uint64_t(offset) <= length && width <= length - size_t(offset);
}

// Does no bounds check: the caller must know that four bytes exist from `at` on. Bytes 34 12 02 3C
// give 0x3C021234.
uint32_t read_le32(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// The eight guard bytes at `at` are LUI r, imm then ORI r, r, imm with one register r != 0.
bool is_linked_lui_ori(const std::vector<uint8_t>& guard, size_t at)
{
    // Both callers establish that eight bytes are there before calling. Example: 0x3C021234 is LUI
    // with register 2 (top six bits 0x0F, source field 0), and 0x34425678 is ORI with both
    // register fields 2 (top bits 0x0D), so the pair is linked. Register 0 is excluded because
    // MIPS discards writes to it.
    const uint32_t lui = read_le32(guard, at);
    const uint32_t ori = read_le32(guard, at + 4);
    const uint32_t reg = (lui >> 16) & 31;
    return (lui >> 26) == 0x0F && ((lui >> 21) & 31) == 0 && reg != 0 && (ori >> 26) == 0x0D &&
           ((ori >> 21) & 31) == reg && ((ori >> 16) & 31) == reg;
}

// Needs p.expected to be parsed already. Equal lengths mean the write covers exactly the bytes
// that the guard describes.
void read_replace(const ManifestValue& entry, ModPatch& p)
{
    if (!mod_parse_hex_bytes(manifest_required_string(entry, "replace"), p.replace) || p.replace.empty() ||
        p.replace.size() != p.expected.size()) {
        manifest_refuse("patch expected/replace must be equal-length non-empty hex");
    }
}

// Describes a value computed from an integer option and placed inside the guarded bytes. It
// depends on read_patch having set feature, target, offset and expected, because the checks below
// compare against them.
void read_replace_from(const ManifestValue& entry, const ModPackage& package, ModPatch& p)
{
    if (package.format_version < 2) manifest_refuse("replace_from requires format_version 2");
    const ManifestValue& table = toml::find(entry, "replace_from");
    manifest_check_keys(table, {"option", "encoding", "offset", "addend", "omit_when_default"},
                        "replace_from has unknown field: ");
    ModPatchReplaceFrom& r = p.replace_from;
    r.option = manifest_required_string(table, "option");
    const std::string encoding = manifest_required_string(table, "encoding");
    r.offset = manifest_fallback_int(table, "offset", 0);
    // Must come before fits_guard, which converts the offset to unsigned.
    if (r.offset < 0) manifest_refuse("replace_from offset must not be negative");
    r.addend = manifest_fallback_int(table, "addend", 0);
    r.omit_when_default = manifest_fallback_bool(table, "omit_when_default", false);
    if (!mod_parse_encoding(encoding, &r.encoding)) manifest_refuse("replace_from encoding is unsupported");
    const bool mips = r.encoding == MOD_ENCODING_MIPS_LUI_ORI_U32;
    if ((mips || r.omit_when_default) && package.format_version < 3) {
        manifest_refuse("typed MIPS encodings and omit_when_default require format_version 3");
    }
    const ModOption* option = integer_option(package, p.feature, r.option);
    if (!option) manifest_refuse("replace_from must reference a same-feature integer option");
    if (!fits_guard(r.offset, mod_encoding_width(r.encoding), p.expected.size())) {
        manifest_refuse("replace_from value exceeds expected byte range");
    }
    // Checked over the option's whole range at load time, so no setting the user can choose later
    // yields a value too large for the encoding.
    if (!range_fits(*option, r.addend, r.encoding)) manifest_refuse("replace_from option range/addend does not fit encoding");
    if (!mips) return;
    // The instruction pair form is stricter than plain encodings: the guard must be exactly the
    // two instructions, eight bytes, at an address divisible by 4, and the option value goes in
    // unchanged. The size test also makes the reads in is_linked_lui_ori valid.
    if (p.target != MOD_TARGET_MAIN_EXE || p.expected.size() != 8 || r.offset != 0 || r.addend != 0 || p.offset % 4 != 0) {
        manifest_refuse("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at "
                        "offset zero without an addend");
    }
    if (!is_linked_lui_ori(p.expected, 0)) manifest_refuse("typed MIPS encoding guard is not a linked LUI/ORI register pair");
}

// Half-open, so 0..2 and 2..4 are neighbours and do not overlap.
struct ByteRange {
    int64_t start;
    int64_t end;  // exclusive
};

// One element of `fields`; `taken` holds the byte ranges of the earlier fields of the patch.
ModPatchField read_field(const ManifestValue& element, const ModPackage& package, const ModPatch& p,
                         std::vector<ByteRange>& taken)
{
    manifest_check_keys(element, {"offset", "replace", "option", "encoding", "addend"},
                        "sparse patch field has unknown field: ");
    ModPatchField f;
    f.offset = manifest_fallback_int(element, "offset", 0);
    if (f.offset < 0) manifest_refuse("sparse patch field offset must not be negative");
    const bool r = element.contains("replace");
    const bool o = element.contains("option");
    const bool e = element.contains("encoding") || element.contains("addend");
    // Refuses option together with replace, and without an option refuses both "neither" and
    // "replace plus encoding or addend". A field with only encoding or addend gets past this test
    // and is caught in the dynamic branch, as is an option without an encoding.
    if ((o && r) || (!o && r == e)) {
        manifest_refuse("sparse patch field requires exactly one of literal replace or option encoding");
    }
    size_t width = 0;
    if (r) {
        if (!mod_parse_hex_bytes(manifest_required_string(element, "replace"), f.replace) || f.replace.empty()) {
            manifest_refuse("sparse patch literal field must be non-empty hex");
        }
        width = f.replace.size();
    } else {
        if (!o || !element.contains("encoding")) manifest_refuse("sparse dynamic field requires option and encoding");
        f.option = manifest_required_string(element, "option");
        if (!mod_parse_encoding(manifest_required_string(element, "encoding"), &f.encoding)) {
            manifest_refuse("sparse dynamic field encoding is unsupported");
        }
        f.addend = manifest_fallback_int(element, "addend", 0);
        const ModOption* option = integer_option(package, p.feature, f.option);
        if (!option) manifest_refuse("sparse dynamic field must reference a same-feature integer option");
        if (!range_fits(*option, f.addend, f.encoding)) {
            manifest_refuse("sparse dynamic field option range/addend does not fit encoding");
        }
        // Alignment is judged on the final address, patch offset plus field offset. Taking
        // remainders first avoids overflow in the sum: remainders 2 and 2 give 4 % 4 = 0, aligned.
        // fits_guard stands before is_linked_lui_ori so that its eight bytes are known to exist.
        if (f.encoding == MOD_ENCODING_MIPS_LUI_ORI_U32 &&
            (f.addend != 0 || p.target != MOD_TARGET_MAIN_EXE || (p.offset % 4 + f.offset % 4) % 4 != 0 ||
             !fits_guard(f.offset, 8, p.expected.size()) || !is_linked_lui_ori(p.expected, size_t(f.offset)))) {
            manifest_refuse("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an "
                            "addend");
        }
        width = mod_encoding_width(f.encoding);
    }
    // Covers literal and dynamic fields alike. It also bounds the offset by the guard's length, so
    // the end computed next cannot overflow.
    if (!fits_guard(f.offset, width, p.expected.size())) manifest_refuse("sparse patch field exceeds expected guard");
    ByteRange ranges[2] = {{f.offset, f.offset + int64_t(width)}, {0, 0}};
    int count = 1;
    if (f.encoding == MOD_ENCODING_MIPS_LUI_ORI_U32 && !r) {  // only the two immediates
        // In little-endian order the 16-bit immediate is the first half of each instruction. A
        // field at offset 0 claims 0..2 and 4..6; bytes 2, 3, 6 and 7 hold opcode and registers
        // and are not claimed.
        ranges[0] = {f.offset, f.offset + 2};
        ranges[1] = {f.offset + 4, f.offset + 6};
        count = 2;
    }
    for (int i = 0; i < count; i++) {
        for (const ByteRange& t : taken) {
            if (ranges[i].start < t.end && t.start < ranges[i].end) manifest_refuse("sparse patch fields overlap");
        }
    }
    // The ranges are recorded only after both passed, so a field is compared with earlier fields
    // and not with itself.
    taken.insert(taken.end(), ranges, ranges + count);
    return f;
}

// One `taken` list serves all fields of this patch, which makes overlap a matter within a patch;
// overlaps between different patches are not examined here.
void read_fields(const ManifestValue& entry, const ModPackage& package, ModPatch& p)
{
    if (package.format_version < 4) manifest_refuse("sparse patch fields require format_version 4");
    const ManifestValue::array_type& elements = manifest_array(entry, "fields");
    if (elements.empty()) manifest_refuse("sparse patch fields must not be empty");
    std::vector<ByteRange> taken;
    for (const ManifestValue& element : elements) p.fields.push_back(read_field(element, package, p, taken));
}

void read_when_integer(const ManifestValue& entry, const ModPackage& package, ModPatch& p)
{
    if (package.format_version < 4) manifest_refuse("when_integer requires format_version 4");
    const ManifestValue& table = toml::find(entry, "when_integer");
    manifest_check_keys(table, {"option", "op", "value"}, "when_integer has unknown field: ");
    p.has_when_integer = true;
    ModPatchWhenInteger& w = p.when_integer;
    w.option = manifest_required_string(table, "option");
    const std::string op = manifest_required_string(table, "op");
    // The index found in this table is cast straight to ModIntegerOp, so its order must match the
    // enum's. Reordering either one alone would silently change the comparison.
    static const char* const k_ops[] = {"eq", "ne", "lt", "le", "gt", "ge"};
    int found = -1;
    for (int i = 0; i < 6; i++) {
        if (op == k_ops[i]) found = i;
    }
    if (found < 0) manifest_refuse("when_integer op must be eq, ne, lt, le, gt, or ge");
    w.op = ModIntegerOp(found);
    w.value = manifest_required_int(table, "value");
    const ModOption* option = integer_option(package, p.feature, w.option);
    if (!option) manifest_refuse("when_integer must reference a same-feature integer option");
    if (w.value < option->min || w.value > option->max) manifest_refuse("when_integer value is outside option bounds");
    // Equality with a value the option can never take would make eq constantly false and ne
    // constantly true. With min 0 and step 5, value 7 is refused for these two but allowed for lt,
    // le, gt and ge. The bounds test above ensures the unsigned difference is a true distance.
    if ((w.op == MOD_OP_EQ || w.op == MOD_OP_NE) &&
        (option->step <= 0 || (uint64_t(w.value) - uint64_t(option->min)) % uint64_t(option->step) != 0)) {
        manifest_refuse("when_integer equality value is not selectable");
    }
}

// The position comes from a different key per target, "address" for main_exe and "offset" for
// discs, yet ends up in p.offset either way. "disc" is accepted as another spelling of "disc_raw".
// Refusing negatives here lets later code use / and % freely.
void read_target_and_position(const ManifestValue& entry, ModPatch& p)
{
    const std::string target = manifest_required_string(entry, "target");
    if (target == "main_exe") {
        p.target = MOD_TARGET_MAIN_EXE;
    } else if (target == "disc_raw" || target == "disc") {
        p.target = MOD_TARGET_DISC_RAW;
    } else if (target == "disc_user") {
        p.target = MOD_TARGET_DISC_USER;
    } else {
        manifest_refuse("patch target must be main_exe, disc_raw, or disc_user");
    }
    if (p.target == MOD_TARGET_MAIN_EXE) {
        p.offset = manifest_required_int(entry, "address");
        if (p.offset < 0) manifest_refuse("patch address is negative");
    } else {
        p.offset = manifest_required_int(entry, "offset");
        if (p.offset < 0) manifest_refuse("patch offset is negative");
    }
}

void check_placement(const ModPatch& p)
{
    const int64_t length = int64_t(p.expected.size());
    if (p.target == MOD_TARGET_MAIN_EXE) {
        // Written as a subtraction so the sum is never formed. A patch may end exactly at the
        // limit: 4 bytes at 0xFFFFFFFC pass, 5 do not.
        if (p.offset >= k_guest_space || length > k_guest_space - p.offset) {
            manifest_refuse("main_exe patch exceeds 32-bit guest address space");
        }
        return;
    }
    const int64_t sector = p.target == MOD_TARGET_DISC_RAW ? k_patch_raw_sector : k_patch_user_sector;
    // A raw patch at offset 2350 may be 2 bytes long (2350 + 2 = 2352) but not 3. It follows that
    // no disc guard can be longer than one sector.
    if (p.offset % sector + length > sector) manifest_refuse("disc patch may not cross a sector boundary");
    if (p.offset / sector >= k_guest_space) manifest_refuse("disc patch LBA exceeds runtime index range");
}

ModPatch read_patch(const ManifestValue& entry, const ModPackage& package, bool legacy, int64_t position)
{
    ModPatch p;
    p.feature = manifest_entry_feature(entry, legacy);
    if (!mod_find_feature(package.features, p.feature)) manifest_refuse("patch references unknown feature");
    // Target, position and expected bytes have to be read before the replacement, whose checks on
    // guard length, alignment and instruction pairs use them.
    read_target_and_position(entry, p);
    if (!mod_parse_hex_bytes(manifest_required_string(entry, "expected"), p.expected) || p.expected.empty()) {
        manifest_refuse("patch expected must be non-empty hex");
    }
    // Counting the keys refuses both none and several with one message, and leaves the final else
    // below to mean "fields".
    const int kinds = int(entry.contains("replace")) + int(entry.contains("replace_from")) + int(entry.contains("fields"));
    if (kinds != 1) manifest_refuse("patch requires exactly one of replace, replace_from, or fields");
    if (entry.contains("replace")) {
        read_replace(entry, p);
    } else if (entry.contains("replace_from")) {
        read_replace_from(entry, package, p);
    } else {
        read_fields(entry, package, p);
    }
    check_placement(p);
    p.order = manifest_fallback_int(entry, "order", position);
    mod_read_conditions(entry, package.options, p.feature, p.conditions, "patch");
    // Only the first condition is copied to the single-condition fields; the complete set stays in
    // conditions.
    if (!p.conditions.empty()) {
        p.when_option = p.conditions.begin()->first;
        p.when_value = p.conditions.begin()->second;
    }
    if (entry.contains("when_integer")) read_when_integer(entry, package, p);
    return p;
}

}  // namespace

// Unlike overlays and plugins, patches are accepted from legacy manifests too. The running index
// becomes the default order, so entries without an order key keep their sequence.
void manifest_read_patches(const ManifestValue& root, ModPackage& out, bool legacy)
{
    if (!root.contains("patch")) return;
    int64_t position = 0;
    for (const ManifestValue& entry : manifest_array(root, "patch")) {
        out.patches.push_back(read_patch(entry, out, legacy, position++));
    }
}

}  // namespace KorvinaleV4
