// The netplay settings record, its environment overrides, the user texts of the front and its
// small rules (see netplay.h).
#include "state/netplay.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/title_profile.h"
#include "platform/env.h"

namespace {

// Fills the netplay settings record and turns result codes into text for the user. Start-up values
// flow in one direction: the defaults are written first, the environment overrides then replace
// single fields, and a refused value leaves the field as it was. The title's rollback rule has the
// last word on the mode. The text functions work on codes and strings passed in, and the seat
// mapping and the timing rule are pure calculations on their arguments. No state is kept between
// calls.
constexpr const char* k_default_bind = "0.0.0.0:7777";
constexpr const char* k_default_lobby = "ws://localhost:8765/";
constexpr const char* k_no_netplay = "This build has no netplay: it was built without the netplay library.";

// The variables of the record, in the order they are applied.
const char* const k_env_names[] = {"PSX_NETPLAY",       "PSX_NET_SLOT",        "PSX_NET_HOST_SPECTATES",
                                   "PSX_NET_SLOTS",     "PSX_NET_INPUT_PLAYER", "PSX_NET_DELAY",
                                   "PSX_NET_PREDICTION", "PSX_NET_FORCE_TURN",  "PSX_NET_TRANSPORT",
                                   "PSX_NET_MODE",      "PSX_NET_GUEST_MEMCARD", "PSX_NET_SESSION_ID",
                                   "PSX_NET_BIND",      "PSX_NET_PEER"};

// The variable's text when set and non-empty, else null.
const char* env_text(const char* name)
{
    // An empty variable counts as unset, so a setting cannot be blanked through the environment.
    const char* v = platform_env_get(name);
    return v && *v ? v : nullptr;
}

// Callers test env_text first, so an unset or empty variable leaves the field alone instead of
// being read as a switch position.
bool env_on(const char* name) { return platform_env_switch_now(name, ENV_ON_WHEN_SET); }

// A whole decimal number in [lo, hi]; anything else keeps *value and says so.
void env_number(const char* name, long long lo, long long hi, long long* value)
{
    // The caller puts the current setting in *value beforehand; the refusal message prints it as
    // the value kept.
    const char* v = env_text(name);
    if (!v) return;
    // strtoll sets errno on overflow but does not clear it on success, so a stale error would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    // Refuses text without digits, trailing characters ("12x"), overflow and values out of range.
    // Leading spaces and a sign pass, because strtoll accepts them: " +5" gives 5.
    if (end == v || *end != 0 || errno != 0 || n < lo || n > hi) {
        std::fprintf(stderr, "korvinale: %s=\"%s\" is not a whole number from %lld to %lld; keeping %lld\n", name, v,
                     lo, hi, *value);
        return;
    }
    *value = n;
}

void env_i32(const char* name, int32_t* field)
{
    // Works in the wider type so that strtoll's result can be range-checked before it is narrowed;
    // after that the cast cannot lose bits.
    long long v = *field;
    env_number(name, INT32_MIN, INT32_MAX, &v);
    *field = int32_t(v);
}

// Taking the array by reference keeps its size of 64 known to sizeof; a plain pointer would give
// the pointer's size. Up to 63 characters are kept, and an unset variable leaves the default.
void env_address(const char* name, char (&field)[64])
{
    if (const char* v = env_text(name)) std::snprintf(field, sizeof field, "%s", v);
}

// The host and port of a bind text split at its last ':'. A text without a colon, or whose
// host part has 64 or more characters, has no port; an empty host means every address.
void split_bind(const char* bind, char host[64], char port[16])
{
    host[0] = port[0] = 0;
    const char* b = bind ? bind : "";
    const char* colon = std::strrchr(b, ':');
    const size_t host_len = colon ? size_t(colon - b) : std::strlen(b);
    if (colon && host_len < 64) {
        std::memcpy(host, b, host_len);
        // memcpy copies only the host characters, so the terminator is added here; host_len is at
        // most 63 and leaves room for it.
        host[host_len] = 0;
        std::snprintf(port, 16, "%s", colon + 1);
    } else {
        std::snprintf(host, 64, "%.63s", b);
    }
    if (!host[0]) std::snprintf(host, 64, "%s", "0.0.0.0");
}

bool printable(const char* s)
{
    // Accepts at most 80 characters of plain ASCII, so control characters cannot break up the
    // message line. Bytes above 0x7E fail whether char is signed (they are negative) or unsigned.
    // The limit also keeps the text within the caller's 128-byte buffer.
    size_t n = 0;
    for (; s[n]; ++n)
        if (n >= 80 || s[n] < 0x20 || s[n] > 0x7E) return false;
    return true;
}

}  // namespace

void netplay_config_defaults(NetplayConfig* c)
{
    if (!c) return;
    // Zero already means off, slot 0, delay mode and empty digest and peer texts; only the fields
    // with other defaults are set below.
    std::memset(c, 0, sizeof *c);
    c->player_count_mode = 2;
    c->input_player = -1;
    c->input_delay = 2;
    c->prediction = 4;
    c->session_id = 1;
    std::snprintf(c->bind_address, sizeof c->bind_address, "%s", k_default_bind);
}

void netplay_config_from_env(NetplayConfig* c)
{
    if (!c) return;
    // The command line is not consulted here; each override replaces whatever the record holds at
    // the time of the call.
    if (env_text("PSX_NETPLAY")) c->enabled = env_on("PSX_NETPLAY");
    env_i32("PSX_NET_SLOT", &c->slot);
    if (env_text("PSX_NET_HOST_SPECTATES")) c->host_spectates = env_on("PSX_NET_HOST_SPECTATES") ? 1 : 0;
    env_i32("PSX_NET_SLOTS", &c->player_count_mode);
    env_i32("PSX_NET_INPUT_PLAYER", &c->input_player);
    env_i32("PSX_NET_DELAY", &c->input_delay);
    env_i32("PSX_NET_PREDICTION", &c->prediction);
    if (env_text("PSX_NET_FORCE_TURN")) c->force_turn = env_on("PSX_NET_FORCE_TURN") ? 1 : 0;
    if (const char* t = env_text("PSX_NET_TRANSPORT")) {
        // Only these exact spellings match: "Ice" is reported and the transport stays as it was.
        if (!std::strcmp(t, "ice") || !std::strcmp(t, "ICE")) c->transport = 1;
        else if (!std::strcmp(t, "lan") || !std::strcmp(t, "LAN")) c->transport = 2;
        else std::fprintf(stderr, "korvinale: PSX_NET_TRANSPORT=\"%s\" is not ice or lan; keeping %d\n", t, c->transport);
    }
    if (const char* m = env_text("PSX_NET_MODE")) {
        if (!std::strcmp(m, "rollback") || !std::strcmp(m, "rb")) c->mode = 1;
        else if (!std::strcmp(m, "delay") || !std::strcmp(m, "delay-sync")) c->mode = 0;
        else std::fprintf(stderr, "korvinale: PSX_NET_MODE=\"%s\" is not rollback, rb, delay or delay-sync; keeping %s\n",
                          m, c->mode ? "rollback" : "delay");
    }
    if (env_text("PSX_NET_GUEST_MEMCARD")) c->guest_memcard = env_on("PSX_NET_GUEST_MEMCARD") ? 1 : 0;
    // The session number covers the full unsigned 32-bit range, up to 4294967295, which env_i32
    // would refuse above 2147483647. It therefore goes through the wide type directly.
    long long session = c->session_id;
    env_number("PSX_NET_SESSION_ID", 0, UINT32_MAX, &session);
    c->session_id = uint32_t(session);
    env_address("PSX_NET_BIND", c->bind_address);
    env_address("PSX_NET_PEER", c->peer_address);
    // Has to follow the mode override: a title that does not allow rollback forces delay mode even
    // when PSX_NET_MODE asked for rollback or the record already held it.
    if (!title_profile_allows_rollback()) c->mode = 0;
}

void netplay_config_check_offline(const NetplayConfig* c)
{
    if (!c || c->enabled) return;
    for (const char* name : k_env_names) {
        // The eight-character prefix leaves out PSX_NETPLAY, whose eighth character is P and not
        // an underscore. That variable may be set precisely to keep netplay off, which needs no
        // notice.
        if (std::strncmp(name, "PSX_NET_", 8) != 0 || !env_text(name)) continue;
        std::fprintf(stderr, "korvinale: %s is set but netplay is off (PSX_NETPLAY=1 or --netplay turns it on); "
                     "running offline\n", name);
        std::fflush(stderr);
        // One notice is enough, so the first variable found in table order ends the search.
        return;
    }
}

const char* netplay_lobby_url()
{
    const char* v = env_text("PSX_NET_LOBBY_URL");
    return v ? v : k_default_lobby;
}

const char* netplay_fault_text(const char* code)
{
    // The table is static, so the returned text stays valid after the call and must not be freed.
    static const struct {
        const char* code;
        const char* text;
    } k_faults[] = {
        {"netplay_boot_mismatch",
         "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
        {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
        {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
        {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
        {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
        {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
    };
    if (!code) return nullptr;
    for (const auto& f : k_faults)
        if (!std::strcmp(f.code, code)) return f.text;
    return nullptr;
}

const char* netplay_seat_error_name(int32_t code)
{
    // The order of the names matches the codes that netplay_map_seats hands to fail, with 0 for
    // success. A new code needs a name here and a wider range test below.
    static const char* const k_names[] = {"ok", "bad arguments", "a connected seat holds no session slot",
                                          "two connections for one seat", "a session slot has no connection"};
    return code >= 0 && code <= 4 ? k_names[code] : "unknown";
}

int32_t netplay_socket_error_kind(int32_t e)
{
    // The same socket error has different numbers on different platforms, so each kind gathers
    // them: 98 and 10048 both give 2.
    if (e == 13 || e == 10013) return 1;
    if (e == 48 || e == 98 || e == 10048) return 2;
    if (e == 49 || e == 99 || e == 10049) return 3;
    return 0;
}

const char* netplay_start_error_text(int32_t code, int32_t built, const char* bind, const char* peer, int32_t stage,
                                     int32_t err, const char* system_text, char* out, size_t size)
{
    // With no room even for a terminator nothing is written, and out goes back as it came, null
    // included.
    if (!out || size == 0) return out;
    char host[64], port[16], sys[128];
    split_bind(bind, host, port);
    // The system's wording is added only when it is present and printable; otherwise the number
    // stands alone.
    if (system_text && *system_text && printable(system_text))
        std::snprintf(sys, sizeof sys, "(system error %d: %s)", err, system_text);
    else
        std::snprintf(sys, sizeof sys, "(system error %d)", err);
    const char* b = bind ? bind : "";
    const char* p = peer ? peer : "";
    // This test comes before the code is looked at, so without an engine every code gives the same
    // text.
    if (!built) {
        std::snprintf(out, size, "%s", k_no_netplay);
    } else if (code == -3 && stage == 1) {
        // The three known kinds give their own advice and print just the error number. Only the
        // default case uses the system's wording from sys. The precisions hold a five-digit port
        // and a full dotted IPv4 address of 15 characters.
        switch (netplay_socket_error_kind(err)) {
        case 1:
            std::snprintf(out, size, "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating "
                          "system does not allow this port. Choose another port and start again.", port, host, err);
            break;
        case 2:
            std::snprintf(out, size, "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program "
                          "or the operating system holds that port. Choose another port and start again.", port, host,
                          err);
            break;
        case 3:
            std::snprintf(out, size, "Netplay could not listen on %.15s (system error %d). That address is not one of "
                          "this computer's addresses. Check the listen address and start again.", host, err);
            break;
        default:
            std::snprintf(out, size, "Netplay could not open UDP port %.5s on %.15s %s.", port, host, sys);
        }
    } else if (code == -3 && stage == 3) {
        std::snprintf(out, size, "Netplay could not open a network socket %s.", sys);
    } else if (code == -3 && stage == 2) {
        std::snprintf(out, size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.", b);
    } else if (code == -3 && stage == 4) {
        std::snprintf(out, size, "Netplay could not start: the other player's address \"%.60s\" could not be used.", p);
    } else if (code == -3) {
        std::snprintf(out, size, "Netplay could not start its connection on %.60s.", b);
    } else if (code == -4) {
        std::snprintf(out, size, "Netplay could not start the online connection.");
    } else {
        std::snprintf(out, size, "Netplay could not start (code %d).", code);
    }
    return out;
}

void netplay_report_start_failure(int32_t code, const NetplayConfig* c)
{
    const char* bind = c ? c->bind_address : "";
    const char* peer = c ? c->peer_address : "";
    char text[512];
    const char* system_text = "";
    // built is passed as 0, so stage and error number have no effect on the text; the result code
    // appears only in the line printed below.
    netplay_start_error_text(code, 0, bind, peer, -1, 0, system_text, text, sizeof text);
    const bool sys = *system_text != 0;
    std::fprintf(stderr, "korvinale: netplay start failed (%d) \xE2\x80\x94 %s%s%s%s (slot=%d bind=%s peer=%s)\n", code,
                 text, sys ? " [system: " : "", system_text, sys ? "]" : "", c ? c->slot : 0, bind, peer);
    std::fflush(stderr);
}

int32_t netplay_map_seats(const int32_t* slot_ids, int32_t by_id, int32_t slot_count, int32_t offset,
                          const int32_t* seats, int32_t seat_count, int32_t* slot_of_seat, int32_t* code)
{
    // A null code pointer is allowed: the caller then learns only that the mapping failed.
    auto fail = [code](int32_t c) {
        if (code) *code = c;
        return -1;
    };
    if (slot_count < 2 || slot_count > 32 || seat_count < 1 || seat_count > 8 || !seats || !slot_of_seat ||
        (by_id && !slot_ids))
        return fail(1);
    // Indexed by slot number, so its size must not fall below the upper limit of slot_count tested
    // above.
    bool used[32] = {};
    for (int32_t i = 0; i < seat_count; ++i) {
        const int32_t v = seats[i];
        if (v < 0) return fail(2);
        // A seat value that occurred earlier is a second connection for the same slot. With three
        // slots and offset 0, seats {2, 1} map to {2, 1}, {1, 1} fails with 3, and {1} fails with
        // 4 because slot 2 is left over.
        for (int32_t j = 0; j < i; ++j)
            if (seats[j] == v) return fail(3);
        int32_t slot = -1;
        if (by_id) {
            // The search starts at 1 because slot 0 is not given to a seat; the first matching id
            // wins.
            for (int32_t s = 1; s < slot_count && slot < 0; ++s)
                if (slot_ids[s] == v) slot = s;
        } else {
            // The 64-bit sum keeps the largest 32-bit seat value from overflowing before the range
            // test.
            const int64_t s = int64_t(v) + (offset ? 1 : 0);
            if (s >= 1 && s < slot_count) slot = int32_t(s);
        }
        if (slot < 0) return fail(2);
        if (used[slot]) return fail(3);
        used[slot] = true;
        // Written as the loop goes, so after a failure the earlier entries may already hold slots;
        // use the output only when 0 is returned.
        slot_of_seat[i] = slot;
    }
    for (int32_t s = 1; s < slot_count; ++s)
        if (!used[s]) return fail(4);
    if (code) *code = 0;
    return 0;
}

bool netplay_elapsed_at_least(uint32_t start, uint32_t now, uint32_t limit)
{
    // A start of 0 means no timer is running. Unsigned subtraction survives the wrap: start
    // 0xFFFFFFF0 and now 0x10 give 32 elapsed milliseconds.
    return start != 0 && uint32_t(now - start) >= limit;
}

int32_t netplay_policy_decision(int32_t type, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f)
{
    // The tests are in order of precedence, so moving one changes results. With type 1 and f set,
    // a non-zero a gives 2; with a, b, c and d all zero the same call reaches the last line and
    // gives 1.
    if (a) return (type != 2 && f) ? 2 : -1;
    if (b || type == 2) return 0;
    if (c || d) return e ? 0 : -1;
    return (type == 1 && f) ? 1 : 0;
}
