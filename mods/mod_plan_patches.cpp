// Plan patch entries: the declarative patches of a package that apply under its selection,
// in `order`, as guarded writes with option values encoded into bytes and sparse fields
// reduced to the bytes that really change; and the call of a built-in resolver.
#include "mods/mod_resolve_steps.h"

#include "mods/mod_checks.h"
#include "mods/mod_constraints.h"

#include <algorithm>

namespace KorvinaleV4 {

namespace {

// Bytes placed at `offset` inside a patch's guard.
struct Piece {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

bool integer_op_holds(ModIntegerOp op, int64_t left, int64_t right)
{
    switch (op) {
    case MOD_OP_EQ: return left == right;
    case MOD_OP_NE: return left != right;
    case MOD_OP_LT: return left < right;
    case MOD_OP_LE: return left <= right;
    case MOD_OP_GT: return left > right;
    case MOD_OP_GE: return left >= right;
    }
    return false;
}

std::vector<uint8_t> little_endian(uint64_t value, size_t width)
{
    std::vector<uint8_t> out(width);
    for (size_t i = 0; i < width; i++) out[i] = uint8_t(value >> (8 * i));
    return out;
}

// The option text plus the addend through the encoding, as pieces relative to `offset` (one
// piece, or the LUI and ORI immediates at +0 and +4). False when the text is not a canonical
// integer, the sum overflows or the value does not fit.
bool encode_value(const std::string& text, int64_t addend, ModPatchEncoding encoding, uint64_t offset,
                  std::vector<Piece>& pieces)
{
    int64_t n = 0, v = 0;
    if (!mod_parse_integer(text, &n) || __builtin_add_overflow(n, addend, &v) || v < 0) return false;
    if (uint64_t(v) > mod_encoding_max(encoding)) return false;
    if (encoding == MOD_ENCODING_MIPS_LUI_ORI_U32) {
        pieces.push_back(Piece{offset, little_endian(uint64_t(v) >> 16, 2)});
        pieces.push_back(Piece{offset + 4, little_endian(uint64_t(v) & 0xFFFF, 2)});
    } else {
        pieces.push_back(Piece{offset, little_endian(uint64_t(v), mod_encoding_width(encoding))});
    }
    return true;
}

bool piece_inside(const Piece& piece, const std::vector<uint8_t>& expected)
{
    return piece.offset <= expected.size() && piece.bytes.size() <= expected.size() - piece.offset;
}

bool piece_matches_guard(const Piece& piece, const std::vector<uint8_t>& expected)
{
    return std::equal(piece.bytes.begin(), piece.bytes.end(), expected.begin() + ptrdiff_t(piece.offset));
}

bool patch_chosen(const ModPackage& v, const ModSelection& s, const ModPatch& p)
{
    if (!mod_feature_on(v, s, p.feature) || !mod_conditions_hold(v, s, p.feature, p.conditions)) return false;
    if (!p.has_when_integer) return true;
    int64_t left = 0;
    if (!mod_parse_integer(mod_effective_option_value(v, s, p.feature, p.when_integer.option), &left)) return false;
    return integer_op_holds(p.when_integer.op, left, p.when_integer.value);
}

// A replace_from patch: false (with an error) when the value cannot be encoded; `keep` false
// when the patch is left out silently.
bool build_replace_from(const ModPackage& v, const ModSelection& s, const ModPatch& p, ModPlanPatch& entry,
                        bool& keep, ModPlan& plan)
{
    const ModPatchReplaceFrom& rf = p.replace_from;
    const std::string text = mod_effective_option_value(v, s, p.feature, rf.option);
    keep = false;
    if (rf.omit_when_default) {
        const ModOption* option = mod_find_option(v.options, p.feature, rf.option);
        if (option && text == option->default_value) return true;
    }
    std::vector<Piece> pieces;
    bool ok = rf.offset >= 0 && encode_value(text, rf.addend, rf.encoding, uint64_t(rf.offset), pieces);
    for (const Piece& piece : pieces) ok = ok && piece_inside(piece, p.expected);
    if (!ok) {
        plan.errors.push_back(v.id + "/" + p.feature + ": could not encode replace_from option " + rf.option);
        return false;
    }
    entry.replace = p.expected;
    for (const Piece& piece : pieces) std::copy(piece.bytes.begin(), piece.bytes.end(), entry.replace.begin() + ptrdiff_t(piece.offset));
    keep = entry.replace != p.expected || rf.omit_when_default;
    return true;
}

// A sparse patch: the fields that change something, sorted by offset. False (with an error)
// when a dynamic field cannot be encoded.
bool build_fields(const ModPackage& v, const ModSelection& s, const ModPatch& p, ModPlanPatch& entry, ModPlan& plan)
{
    std::vector<Piece> kept;
    for (const ModPatchField& field : p.fields) {
        std::vector<Piece> pieces;
        if (!field.replace.empty()) {
            pieces.push_back(Piece{uint64_t(field.offset), field.replace});
        } else {
            const std::string text = mod_effective_option_value(v, s, p.feature, field.option);
            bool ok = field.offset >= 0 && encode_value(text, field.addend, field.encoding, uint64_t(field.offset), pieces);
            for (const Piece& piece : pieces) ok = ok && piece_inside(piece, p.expected);
            if (!ok) {
                plan.errors.push_back(v.id + "/" + p.feature + ": could not encode sparse field option " + field.option);
                return false;
            }
        }
        for (Piece& piece : pieces) {
            // A literal field outside the guard is kept as it is: the cross-check refuses it.
            if (piece_inside(piece, p.expected) && piece_matches_guard(piece, p.expected)) continue;
            kept.push_back(std::move(piece));
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
    for (Piece& piece : kept) entry.fields.push_back(ModPlanPatchField{piece.offset, std::move(piece.bytes)});
    return true;
}

}  // namespace

void mod_plan_add_patches(const ModPackage& v, const ModSelection& s, ModPlan& plan)
{
    std::vector<const ModPatch*> chosen;
    for (const ModPatch& p : v.patches) {
        if (patch_chosen(v, s, p)) chosen.push_back(&p);
    }
    std::stable_sort(chosen.begin(), chosen.end(), [](const ModPatch* a, const ModPatch* b) { return a->order < b->order; });
    for (const ModPatch* p : chosen) {
        ModPlanPatch entry;
        entry.target = p->target;
        entry.address = uint64_t(p->offset);
        entry.expected = p->expected;
        entry.package = v.id;
        entry.feature = p->feature;
        if (!p->replace.empty()) {
            entry.replace = p->replace;
        } else if (!p->replace_from.option.empty()) {
            bool keep = false;
            if (!build_replace_from(v, s, *p, entry, keep, plan) || !keep) continue;
        } else if (!p->fields.empty()) {
            if (!build_fields(v, s, *p, entry, plan) || entry.fields.empty()) continue;
        }
        plan.patches.push_back(std::move(entry));
    }
}

void mod_plan_call_resolver(const ModPackage& v, const ModSelection& s, const BuiltinResolverContext& context,
                            ModPlan& plan)
{
    const BuiltinResolver* resolver = builtin_resolver_find(v.resolver.substr(8));
    if (!resolver) return;
    if (!(*resolver)(v, s, context, plan.patches, plan.errors) && plan.errors.empty()) {
        plan.errors.push_back(v.id + ": built-in resolver failed");
    }
}

}  // namespace KorvinaleV4
