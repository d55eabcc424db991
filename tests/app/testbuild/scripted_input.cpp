// Scripted host input of test and demo builds (see scripted_input.h).
#include "tests/app/testbuild/scripted_input.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cdrom/cdrom.h"
#include "devices/memcard.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "input/gamepad_layer.h"
#include "mods/mod_policy.h"
#include "platform/checksum.h"
#include "platform/env.h"
#include "platform/host_input.h"
#include "present/present.h"
#include "state/savestate.h"

namespace {

// What the script holds down at the moment: scripted_input_run writes it and the callbacks of
// k_scripted_layer read it. A button stays pressed until a "pad-" item lets it go. The two array
// sizes are repeated as bounds (21 and 6) in both places and must change together.
struct ScriptedPad {
    bool buttons[21] = {};
    int16_t axes[6] = {};  // at rest until a script moves them
};

enum ScriptKind { k_item_button, k_item_key, k_item_axis, k_item_aspect, k_item_save, k_item_load, k_item_shot };

// The parsers fill this by position, so the order of the first five fields matters. Such an
// assignment also puts the fields it leaves out back to their defaults, so aspect and delay_ms are
// set after it.
struct ScriptItem {
    uint64_t frame;
    ScriptKind kind;
    bool press;         // buttons and keys
    std::string name;   // also the shot's path
    // Also the slot of a save or load item.
    int16_t value = 0;  // axes
    uint32_t aspect[2] = {0, 0};
    uint32_t delay_ms = 0;  // keys and shots: done this long after the frame's end
};

// Function-local state: arming runs from static constructors of other files.
struct ScriptState {
    bool armed = false;
    // Set at the first arming attempt, whether or not a script was found, so that the environment
    // is looked at once.
    bool read = false;
    ScriptedPad pad;
    std::vector<ScriptItem> items;
};

ScriptState& state()
{
    static ScriptState s;
    return s;
}

constexpr int32_t k_pad_instance = 7;
// The handle is just the address of the pad in the static state. It stays the same for the whole
// run, so callbacks can recognise the pad by comparing pointers.
PlatformGamepad* pad_handle() { return reinterpret_cast<PlatformGamepad*>(&state().pad); }

// The entries are positional and must keep the field order of InputGamepadLayer. Lookups give the
// one handle for instance 7 and null for other ids. Button and axis numbers outside the arrays
// read as released and 0.
const InputGamepadLayer k_scripted_layer = {
    [](std::vector<int32_t>* ids) { *ids = {k_pad_instance}; },
    [](int32_t id) { return id == k_pad_instance; },
    [](int32_t, char out[40]) { std::snprintf(out, 40, "%s", "03000000746573747061640000000000"); },
    [](int32_t id) { return id == k_pad_instance ? pad_handle() : nullptr; },
    [](int32_t id) { return id == k_pad_instance ? pad_handle() : nullptr; },
    [](PlatformGamepad*) {},
    [](PlatformGamepad* p) { return p == pad_handle(); },
    [](PlatformGamepad* p) { return p == pad_handle() ? k_pad_instance : -1; },
    [](PlatformGamepad*, char out[40]) { std::snprintf(out, 40, "%s", "03000000746573747061640000000000"); },
    [](PlatformGamepad*) { return "Korvinale scripted pad"; },
    [](PlatformGamepad*, int b) { return b >= 0 && b < 21 && state().pad.buttons[b]; },
    [](PlatformGamepad* p, int a) { return p == pad_handle() && a >= 0 && a < 6 ? state().pad.axes[a] : int16_t(0); },
    [](PlatformGamepad*, int) { return true; },
    [](PlatformGamepad*, uint16_t, uint16_t, uint32_t) { return 0; },
    []() { return uint32_t(0); },
    []() { return ""; },
};

// "aspect=<num>:<den>" (both decimal); false for anything else.
bool parse_aspect(uint64_t frame, const std::string& action, ScriptItem* out)
{
    unsigned num = 0, den = 0;
    char tail = 0;
    // The extra %c catches trailing text: "aspect=16:9" converts 2 fields and passes,
    // "aspect=16:9x" converts 3 and "aspect=16" only 1, so both are refused.
    if (std::sscanf(action.c_str(), "aspect=%u:%u%c", &num, &den, &tail) != 2) return false;
    *out = {frame, k_item_aspect, false, std::string()};
    out->aspect[0] = num;
    out->aspect[1] = den;
    return true;
}

// A trailing "@<ms>" of a key or shot item: its delay, removed from the action (an "@" not
// followed by digits alone belongs to the name or path); false for more than ten minutes.
bool take_delay(std::string* action, uint32_t* delay_ms)
{
    *delay_ms = 0;
    const size_t at = action->rfind('@');
    if (at == std::string::npos) return true;
    const std::string number = action->substr(at + 1);
    char* end = nullptr;
    const unsigned long ms = std::strtoul(number.c_str(), &end, 10);
    if (number.empty() || *end != 0 || !std::isdigit(static_cast<unsigned char>(number[0]))) return true;
    // A number too large for strtoul comes back as its maximum and is refused here too, so the
    // narrowing below loses nothing.
    if (ms > 600000) return false;
    *delay_ms = uint32_t(ms);
    action->erase(at);
    return true;
}

// "<frame>:<pad|key><+|-><name>", "<frame>:pad=<axis>:<value>" (value -32768..32767),
// "<frame>:aspect=<num>:<den>", "<frame>:save=<slot>", "<frame>:load=<slot>" or
// "<frame>:shot=<path>"; key and shot items may end in "@<ms>". False for anything else.
bool parse_item(const std::string& text, ScriptItem* out)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    char* end = nullptr;
    const unsigned long long frame = std::strtoull(text.c_str(), &end, 10);
    // The number must end exactly at the first colon: "12x:pad+a" stops at the x and is refused.
    if (end != text.c_str() + colon) return false;
    std::string action = text.substr(colon + 1);
    uint32_t delay = 0;
    // Other actions keep their "@": "save=3@100" then fails as a slot number, and "pad+a@100"
    // names a button that the lookup does not find.
    if (action.rfind("key", 0) == 0 || action.rfind("shot=", 0) == 0) {
        if (!take_delay(&action, &delay)) return false;
    }
    if (action.rfind("shot=", 0) == 0) {
        // Also reached by "shot=@100", whose path is empty once the delay has been taken off.
        if (action.size() == 5) return false;
        *out = {frame, k_item_shot, true, action.substr(5)};
        out->delay_ms = delay;
        return true;
    }
    if (action.rfind("aspect=", 0) == 0) return parse_aspect(frame, action, out);
    if (action.compare(0, 5, "save=") == 0 || action.compare(0, 5, "load=") == 0) {
        const std::string number = action.substr(5);
        const long slot = std::strtol(number.c_str(), &end, 10);
        // The check of *end refuses trailing text, and the range 0..11 makes the narrowing to
        // int16_t exact.
        if (number.empty() || *end != 0 || slot < 0 || slot > 11) return false;
        *out = {frame, action[0] == 's' ? k_item_save : k_item_load, true, number, int16_t(slot)};
        return true;
    }
    // Three letters, one sign and at least one character of name: "key+" is too short, "key+X"
    // just long enough. The length test comes first because action[3] is read after it.
    if (action.size() < 5 || (action[3] != '+' && action[3] != '-' && action[3] != '=')) return false;
    const std::string kind = action.substr(0, 3);
    if (kind != "pad" && kind != "key") return false;
    if (action[3] != '=') {
        *out = {frame, kind == "key" ? k_item_key : k_item_button, action[3] == '+', action.substr(4)};
        out->delay_ms = delay;
        return true;
    }
    // The search starts behind the "=": in "pad=leftx:-200" the separator is at 9, the axis is
    // characters 4 to 8 and the value starts at 10. An empty axis or value is refused, and so is
    // "key=".
    const size_t sep = action.find(':', 4);
    if (kind != "pad" || sep == std::string::npos || sep == 4 || sep + 1 == action.size()) return false;
    const std::string number = action.substr(sep + 1);
    const long v = std::strtol(number.c_str(), &end, 10);
    if (*end != 0 || v < -32768 || v > 32767) return false;
    *out = {frame, k_item_axis, false, action.substr(4, sep - 4), int16_t(v)};
    return true;
}

// Splits at every ";", so a screenshot path cannot contain one. Items are kept in script order,
// not sorted by frame, and one bad item does not stop those after it.
void read_script(const char* text)
{
    std::string all = text;
    size_t from = 0;
    // With "<=" the piece after a final ";" is still visited; it is empty and skipped without a
    // message. The loop then ends because from is set one past the end of the text.
    while (from <= all.size()) {
        size_t semi = all.find(';', from);
        if (semi == std::string::npos) semi = all.size();
        const std::string item = all.substr(from, semi - from);
        ScriptItem it;
        if (!item.empty() && parse_item(item, &it)) state().items.push_back(it);
        else if (!item.empty()) std::fprintf(stderr, "test build: KORVINALE_TEST_INPUT item '%s' ignored\n", item.c_str());
        from = semi + 1;
    }
}

// Takes the modifier prefixes "Ctrl+", "Alt+" and "Shift+" off a key name: their SDL
// modifier bits (left-hand keys).
uint16_t take_modifiers(std::string* name)
{
    static const struct {
        const char* prefix;
        uint16_t bit;
    } k_prefixes[] = {{"Ctrl+", 0x0040}, {"Alt+", 0x0100}, {"Shift+", 0x0001}};
    uint16_t mods = 0;
    // Passes repeat until one finds no prefix, so their order in the name is free: "Shift+Ctrl+X"
    // loses "Shift+" in the first pass and "Ctrl+" in the second, which leaves "X" with 0x0041.
    for (bool again = true; again;) {
        again = false;
        for (const auto& p : k_prefixes) {
            const size_t n = std::char_traits<char>::length(p.prefix);
            // The name must be longer than the prefix, so something always remains to look up.
            if (name->size() > n && name->compare(0, n, p.prefix) == 0) {
                mods = uint16_t(mods | p.bit);
                name->erase(0, n);
                again = true;
            }
        }
    }
    return mods;
}

// A key event queued in the event queue, as a keyboard makes it.
void queue_key(const ScriptItem& it)
{
    PlatformEvent ev = {};
    ev.type = it.press ? PLATFORM_EVENT_KEY_DOWN : PLATFORM_EVENT_KEY_UP;
    std::string key = it.name;
    // The modifiers have to come off first, since the two lookups below take the bare key name.
    ev.modifiers = take_modifiers(&key);
    ev.keycode = platform_key_from_name(key.c_str());
    ev.scancode = platform_scancode_from_name(key.c_str());
    // A name without a keycode is reported and never pushed.
    if (ev.keycode == 0 || !platform_push_event(&ev))
        std::fprintf(stderr, "test build: key '%s' not queued\n", it.name.c_str());
}

void request_shot(const ScriptItem& it)
{
    if (!host_present_shot_request(it.name.c_str()))
        std::fprintf(stderr, "test build: screenshot %s not requested\n", it.name.c_str());
}

// Items done after a delay: a modal menu stops the guest frames, so what closes it comes from a
// helper thread at its time. Only what other threads may do goes here: the event queue and the
// screenshot request are both locked.
struct Delayed {
    // On the clock of platform_ticks_ms, as delay_loop compares it.
    uint64_t due_ms;
    ScriptItem item;
};
// The lock guards both items and running. Once set, running stays true: one helper thread serves
// all delayed items of the process.
struct DelayQueue {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<Delayed> items;
    bool running = false;
};
DelayQueue& delay_queue()
{
    static DelayQueue* q = new DelayQueue();  // never destroyed: the helper may outlive main
    return *q;
}

// Body of the helper thread. It holds the lock except while it waits or carries out an item, and
// it picks the next item afresh on each round, because the vector may have changed in between.
void delay_loop()
{
    DelayQueue& q = delay_queue();
    std::unique_lock<std::mutex> l(q.lock);
    for (;;) {
        if (q.items.empty()) {
            q.wake.wait(l);
            continue;
        }
        const auto next = std::min_element(q.items.begin(), q.items.end(),
                                           [](const Delayed& a, const Delayed& b) { return a.due_ms < b.due_ms; });
        const uint64_t now = platform_ticks_ms();
        if (next->due_ms > now) {
            // Ends at the due time or when delay() signals a new item, which may be due earlier
            // than the one waited for.
            q.wake.wait_for(l, std::chrono::milliseconds(next->due_ms - now));
            continue;
        }
        // Copied, because the erase below destroys the element.
        const ScriptItem it = next->item;
        q.items.erase(next);
        // Released while the item is done, so that delay() on the emulation thread does not wait
        // for it.
        l.unlock();
        // scripted_input_run delays only keys and shots, so whatever is not a key is a shot here.
        if (it.kind == k_item_key) queue_key(it);
        else request_shot(it);
        l.lock();
    }
}

void delay(const ScriptItem& it)
{
    DelayQueue& q = delay_queue();
    std::lock_guard<std::mutex> l(q.lock);
    // The time counts from this call: queued at 12000 with "@250", the item is due at 12250.
    q.items.push_back(Delayed{platform_ticks_ms() + it.delay_ms, it});
    // The thread starts with the first delayed item, so a script without delays has none. It
    // blocks on the lock until this function returns.
    if (!q.running) {
        q.running = true;
        std::thread(delay_loop).detach();
    }
    q.wake.notify_one();
}

} // namespace

bool scripted_input_arm()
{
    ScriptState& s = state();
    if (s.read) return s.armed;
    s.read = true;
    const char* script = std::getenv("KORVINALE_TEST_INPUT");
    if (!script) return false;
    read_script(script);
    // Done for any script that is set, even if none of its items parsed; the host's gamepads are
    // then replaced by a pad at rest.
    input_set_gamepad_layer(&k_scripted_layer);
    s.armed = true;
    return true;
}

namespace {

// One line of the frame record (see scripted_input.h).
void record_frame(uint64_t frame)
{
    static std::FILE* out = nullptr;
    static bool opened = false;
    if (!opened) {
        // Set before the attempt, so a path that cannot be opened is reported once and not at
        // every frame.
        opened = true;
        const char* path = platform_env_get("KORVINALE_TEST_RECORD");
        if (path && *path && !(out = std::fopen(path, "w")))
            std::fprintf(stderr, "test build: KORVINALE_TEST_RECORD=%s cannot be written\n", path);
    }
    if (!out) return;
    DisplayArea a{};
    ws_display_area(&a);
    uint32_t picture = 0;
    if (!a.disabled && a.width > 0 && a.height > 0) {
        // Tightly packed rows of 3 bytes per pixel: in a picture 320 wide, x=2 y=1 starts at
        // (320+2)*3 = 966. The checksum covers these bytes alone, not the width and height.
        std::vector<uint8_t> rgb(size_t(a.width) * size_t(a.height) * 3);
        for (int32_t y = 0; y < a.height; ++y)
            for (int32_t x = 0; x < a.width; ++x) {
                uint8_t* px = &rgb[(size_t(y) * size_t(a.width) + size_t(x)) * 3];
                gpu_display_pixel(&a, x, y, &px[0], &px[1], &px[2]);
            }
        picture = crc32(rgb.data(), rgb.size());
    }
    static MemoryCardImage card;
    const uint32_t card1 = memcard_copy_image(0, &card) == 0 ? crc32(card.bytes, sizeof card.bytes) : 0;
    SpuStatusSnapshot spu{};
    spu_get_status(&spu);
    std::fprintf(out, "frame=%llu picture=%08x card1=%08x spu=%llu saves=%u drive=%d\n",
                 static_cast<unsigned long long>(frame), unsigned(picture), unsigned(card1),
                 static_cast<unsigned long long>(spu.render_frames), unsigned(savestate_saves_written()),
                 cdrom_is_disc_ready() ? 1 : 0);
    // Flushed line by line, so the record is complete up to the last frame even if the process
    // ends abruptly.
    std::fflush(out);
}

} // namespace

void scripted_input_run(uint64_t frame)
{
    // A scripted save that found no safe point in time is asked for again at once: it then lands
    // at the same place in guest time as the first request would have.
    static int32_t s_save_slot = -1;
    // Checked before this frame's items, so a failure is matched with the slot of an earlier save.
    // The slot is kept, so a repeated request that fails is asked for again as well.
    if (savestate_take_save_failed() && s_save_slot >= 0) {
        std::fprintf(stderr, "test build: save of slot %d failed; asked again\n", int(s_save_slot));
        savestate_request_save(s_save_slot);
    }
    // Items for the same frame are done in script order, so the last one for a button or axis
    // wins. The test build's on_frame passes 1 for its first frame; an item for frame 0 does
    // nothing there.
    for (const ScriptItem& it : state().items) {
        if (it.frame != frame) continue;
        if (it.kind == k_item_aspect) {
            // What a mod or the debug server's display-aspect command asks for.
            mod_policy_set_display_aspect(it.aspect[0], it.aspect[1], 0);
        } else if (it.kind == k_item_save || it.kind == k_item_load) {
            const int ok = it.kind == k_item_save ? savestate_request_save(it.value) : savestate_request_load(it.value);
            // Only an accepted save is remembered for the retry; a refused one clears the slot,
            // and loads leave it alone.
            if (it.kind == k_item_save) s_save_slot = ok ? it.value : -1;
            if (!ok) std::fprintf(stderr, "test build: %s of slot %d refused\n", it.kind == k_item_save ? "save" : "load",
                                  int(it.value));
        } else if ((it.kind == k_item_key || it.kind == k_item_shot) && it.delay_ms > 0) {
            delay(it);
        } else if (it.kind == k_item_key) {
            queue_key(it);
        } else if (it.kind == k_item_shot) {
            request_shot(it);
        } else if (it.kind == k_item_axis) {
            const int a = platform_gamepad_axis_from_name(it.name.c_str());
            // The bounds check keeps a name the lookup does not know from indexing outside the
            // pad's array.
            if (a >= 0 && a < 6) state().pad.axes[a] = it.value;
            else std::fprintf(stderr, "test build: gamepad axis '%s' unknown\n", it.name.c_str());
        } else {
            const int b = platform_gamepad_button_from_name(it.name.c_str());
            if (b >= 0 && b < 21) state().pad.buttons[b] = it.press;
            else std::fprintf(stderr, "test build: gamepad button '%s' unknown\n", it.name.c_str());
        }
    }
    record_frame(frame);
}
