// keybinds.ini: the keyboard bindings of the five player slots. Byte 0 picks what makes the
// tables: even, the rest is a keybinds.ini text read by the loader; odd, the rest is a list of
// rebinds as the Controls page makes them, four bytes each (player, control, primary or
// secondary, key), on the default map. Whatever the tables hold, the text the save writes must
// read back into the same tables, and be written the same again: a binding the user made is
// never lost by a restart. (A player slot left without any primary binding takes the default
// map on load: that rule is the file's, not a loss.)
#include "input/keybinds.h"
#include "platform/host_input.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int k_players = k_keybind_players;
constexpr int k_max_rebinds = 256;

struct Tables {
    int32_t primary[k_players][24];
    int32_t secondary[k_players][24];
};

Tables snapshot()
{
    Tables t{};
    for (int p = 0; p < k_players; ++p)
        for (int c = 0; c < keybinds_control_count(); ++c) {
            t.primary[p][c] = keybinds_get_primary(p + 1, c);
            t.secondary[p][c] = keybinds_get_secondary(p + 1, c);
        }
    return t;
}

bool has_primary(const Tables& t, int p)
{
    for (int c = 0; c < keybinds_control_count(); ++c)
        if (t.primary[p][c] != 0) return true;
    return false;
}

// A key the Controls page can bind from the rebind's two bytes: a mouse button 513..517, or a
// scancode that has a name to be written (0, unbound, for the others).
int32_t bindable(uint8_t flags, uint8_t key)
{
    if (flags & 0x04) return 513 + key % 5;
    const int32_t code = int32_t(key) | int32_t(flags & 0x02) << 7;
    const char* name = platform_scancode_name(code);
    return name && *name ? code : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    keybinds_reset();
    if ((data[0] & 1) == 0) {
        keybinds_parse_text(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    } else {
        for (size_t i = 1; i + 4 <= size && i / 4 < size_t(k_max_rebinds); i += 4) {
            const int player = 1 + data[i] % k_players;
            const int control = data[i + 1] % keybinds_control_count();
            const int32_t code = bindable(data[i + 2], data[i + 3]);
            if (data[i + 2] & 1) keybinds_set_secondary(player, control, code);
            else keybinds_set_primary(player, control, code);
        }
    }
    const Tables made = snapshot();
    const std::string first = keybinds_format();
    keybinds_reset();
    keybinds_parse_text(first);
    const Tables read = snapshot();
    for (int p = 0; p < k_players; ++p) {
        for (int c = 0; c < keybinds_control_count(); ++c) {
            const bool primary_kept = !has_primary(made, p) || read.primary[p][c] == made.primary[p][c];
            if (primary_kept && read.secondary[p][c] == made.secondary[p][c]) continue;
            std::fprintf(stderr, "keybinds: player %d %s: %d, %d saved, %d, %d read back\n", p + 1,
                         keybinds_control_key(c), made.primary[p][c], made.secondary[p][c], read.primary[p][c],
                         read.secondary[p][c]);
            std::abort();
        }
    }
    if (keybinds_format() != first) {
        std::fprintf(stderr, "keybinds: the text written after a load differs from the text loaded\n");
        std::abort();
    }
    keybinds_reset();
    return 0;
}
