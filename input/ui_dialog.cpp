// The settings dialogs' box: its picture and its modal loop (see ui_dialog.h).
#include "input/ui_dialog.h"

#include <cstdio>
#include <cstring>

#include "input/controls.h"
#include "input/gamepad_layer.h"
#include "input/menu_loops.h"
#include "input/osd_draw.h"
#include "platform/host_input.h"

namespace {

// One global dialog state and one picture buffer serve every box. set_dialog, the focus moves and
// hiding mark the state dirty, and osd_render_dialog redraws only then, so drawing happens when a
// frame asks for it. ui_choose_at saves the current box, puts its own in place, turns keys and
// gamepad input into focus moves or a result, and finally puts the saved box back. Drawing and row
// navigation both take their positions from compute_layout, so the focus moves by what is on
// screen.
constexpr int32_t k_w = 640, k_h = 480;
constexpr uint32_t k_shade = 0xA0000000u;   // over the game picture
constexpr uint32_t k_box = 0xFF0F1118u;
constexpr uint32_t k_bar = 0xFF171B25u;
constexpr uint32_t k_border = 0xFF303746u;
constexpr uint32_t k_gold = 0xFFFFD24Du;
constexpr uint32_t k_label = 0xFFE2E5EBu;
constexpr uint32_t k_dim = 0xFFB8BDC8u;
constexpr uint32_t k_button = 0xFF191D27u;
constexpr uint32_t k_button_focus = 0xFF2B2830u;

constexpr int32_t k_box_min_w = 480, k_box_max_w = 608;
constexpr int32_t k_pad = 16;         // inner margin
constexpr int32_t k_bar_h = 30;       // title bar
constexpr int32_t k_line_h = 12;      // message line
constexpr int32_t k_button_h = 22, k_button_gap = 8;
constexpr int32_t k_max_lines = 24;
constexpr const char* k_hint = "Arrows/D-pad: choose   Enter/A: select   Esc/B: close";
// Drawn instead of k_hint when the box has no buttons. ui_choose_at refuses such a box, so the
// caller's own loop has to act on the key.
constexpr const char* k_hint_wait = "Escape cancels";

constexpr uint32_t k_pass_ms = 8;
// The wait after the first step, then the wait between further ones: a held direction steps at
// about 0, 300, 460 and 620 ms, each at the first pass that reaches the time.
constexpr uint64_t k_first_repeat_ms = 300, k_repeat_ms = 160;
// Compared strictly on either side of zero: a stick at 16000 is still neutral, at 16001 it counts
// as a direction.
constexpr int16_t k_stick = 16000;

// SDL keycodes and gamepad buttons the loop reads.
constexpr int32_t k_key_tab = 9, k_key_return = 13, k_key_escape = 27, k_key_space = 32;
constexpr int32_t k_key_right = 0x4000004F, k_key_left = 0x40000050, k_key_down = 0x40000051,
                  k_key_up = 0x40000052, k_key_kp_enter = 0x40000058;
constexpr uint16_t k_mod_shift = 0x3;
enum : int { k_button_south = 0, k_button_east = 1, k_button_dpup = 11, k_button_dpdown = 12,
             k_button_dpleft = 13, k_button_dpright = 14 };

struct Dialog {
    bool open;
    bool dirty;   // the picture no longer shows the state
    char title[96];
    char message[1024];
    // The texts are held by value, so copying a Dialog saves the whole box and the caller's
    // strings may go once set_dialog returns.
    char labels[k_ui_max_buttons][k_ui_label_chars + 1];
    // Kept within 0 to k_ui_max_buttons by set_dialog; 0 means a box without buttons.
    int32_t count;
    // An index below count, or 0 when there are no buttons.
    int32_t focus;
};
Dialog g_dialog = {};
uint32_t g_image[k_w * k_h];
const OsdCanvas k_canvas = {g_image, k_w, k_h};

// The message cut into lines of at most max_chars characters: at its line feeds, then
// between words (a word longer than a line is split).
struct Lines {
    // Room for 79 characters and the terminator; compute_layout asks for at most 72 a line, so its
    // lines are never cut here.
    char text[k_max_lines][80];
    int32_t count;
};

// With max_chars 10, "press any button" becomes "press any" and "button": index 10 is a letter, so
// n backs up to the space at 9. Text beyond k_max_lines lines is dropped, and an empty message
// gives no lines.
void wrap_message(const char* message, int32_t max_chars, Lines* out)
{
    out->count = 0;
    const char* p = message;
    while (*p && out->count < k_max_lines) {
        const char* end = std::strchr(p, '\n');
        if (!end) end = p + std::strlen(p);
        // One paragraph [p, end).
        do {
            // The do loop runs once even when the paragraph is empty, so two line feeds in a row
            // leave a blank line.
            int32_t n = int32_t(end - p);
            if (n > max_chars) {
                // The search starts at the character just past the line, so words that fill
                // exactly max_chars stay whole when a space follows them.
                n = max_chars;
                while (n > 0 && p[n] != ' ') --n;
                if (n == 0) n = max_chars;
            }
            std::snprintf(out->text[out->count++], sizeof out->text[0], "%.*s", int(n), p);
            // The spaces at the cut are skipped as well, so the next line starts on a word.
            p += n;
            while (p < end && *p == ' ') ++p;
        } while (p < end && out->count < k_max_lines);
        // Steps over the line feed but stays on the terminator, which ends the outer loop. A line
        // feed at the very end therefore adds no blank line.
        p = *end ? end + 1 : end;
    }
}

// Counts 8 pixels a character, for text drawn at scale 1; the title is drawn at scale 2 and needs
// twice this.
int32_t text_w(const char* s) { return int32_t(std::strlen(s)) * 8; }
// The 20 is 10 pixels on each side of the label, matching the offset in draw_button: "OK" gives 16
// + 20 = 36.
int32_t button_w(int32_t i) { return text_w(g_dialog.labels[i]) + 20; }

// The rows of buttons: first button of each row, for the inner width.
int32_t button_rows(int32_t inner_w, int32_t first[k_ui_max_buttons + 1])
{
    // Starting x at the full width makes the first button open row 0 through the same branch that
    // wraps the later ones.
    int32_t rows = 0, x = inner_w;
    for (int32_t i = 0; i < g_dialog.count; ++i) {
        const int32_t w = button_w(i);
        // With an inner width of 448 and buttons of 200, the second ends at 408 and stays, while
        // the third would end at 616 and starts a new row.
        if (x + k_button_gap + w > inner_w && x > 0) {
            first[rows++] = i;
            x = w;
        } else {
            x += k_button_gap + w;
        }
    }
    // The end mark: row r holds the buttons from first[r] up to but not including first[r + 1]. It
    // is why the array has one element more than there can be buttons.
    first[rows] = g_dialog.count;
    return rows;
}

// Counts the gaps between the buttons but none at the ends, so that a row can be centred: two
// buttons of 36 take 80.
int32_t row_width(int32_t from, int32_t to)
{
    int32_t w = 0;
    for (int32_t i = from; i < to; ++i) w += button_w(i) + (i > from ? k_button_gap : 0);
    return w;
}

void draw_button(int32_t i, int32_t x, int32_t y)
{
    const bool focus = i == g_dialog.focus;
    const int32_t w = button_w(i);
    osd_canvas_fill(&k_canvas, x, y, w, k_button_h, focus ? k_button_focus : k_button);
    osd_canvas_outline(&k_canvas, x, y, w, k_button_h, focus ? k_gold : k_border);
    osd_canvas_text(&k_canvas, x + 10, y + 7, g_dialog.labels[i], focus ? k_gold : k_label, 1);
}

// Where everything of the box goes, for the dialog as it stands.
struct Layout {
    int32_t x0, y0, w, h;
    Lines lines;
    int32_t rows;
    int32_t first[k_ui_max_buttons + 1];  // first button of each row
    // Left and top edge by button index; entries from the dialog's count onward are not filled in.
    int32_t bx[k_ui_max_buttons], by[k_ui_max_buttons];
};

// Reads g_dialog without changing it. It can be called at any time after set_dialog and gives the
// same positions until the texts change.
void compute_layout(Layout* l)
{
    const Dialog& d = g_dialog;
    // The box's width: what its title, message and buttons need, within the limits.
    int32_t w = k_box_min_w;
    const auto widen = [&w](int32_t need) {
        if (need > w) w = need;
    };
    // A title of 30 characters needs 30 * 8 * 2 + 32 = 512 pixels, which widens the box beyond its
    // minimum of 480.
    widen(text_w(d.title) * 2 + 2 * k_pad);
    // The lines are cut for the widest box, (608 - 32) / 8 = 72 characters, because the real width
    // is only known from the lines themselves.
    wrap_message(d.message, (k_box_max_w - 2 * k_pad) / 8, &l->lines);
    for (int32_t i = 0; i < l->lines.count; ++i) widen(text_w(l->lines.text[i]) + 2 * k_pad);
    if (w > k_box_max_w) w = k_box_max_w;
    const int32_t inner = w - 2 * k_pad;
    l->rows = button_rows(inner, l->first);
    const int32_t buttons_h = l->rows * (k_button_h + k_button_gap);
    // One message line and one row of buttons give 30 + 16 + 12 + 16 + 30 + 12 + 16 = 132. The 12
    // is the space for the hint.
    const int32_t h = k_bar_h + k_pad + l->lines.count * k_line_h + k_pad + buttons_h + 12 + k_pad;
    l->w = w;
    l->h = h;
    l->x0 = (k_w - w) / 2;
    // Centred, but a tall box starts no higher than 8 pixels from the top, so its title bar stays
    // in the picture.
    l->y0 = (k_h - h) / 2 > 8 ? (k_h - h) / 2 : 8;
    // Repeats the terms of h above the buttons, and build_image starts the message from the same
    // ones; a change to one has to be made in all three.
    int32_t y = l->y0 + k_bar_h + k_pad + l->lines.count * k_line_h + k_pad;
    for (int32_t r = 0; r < l->rows; ++r, y += k_button_h + k_button_gap) {
        // Each row is centred on its own, so a short last row does not line up with the one above.
        int32_t x = l->x0 + (w - row_width(l->first[r], l->first[r + 1])) / 2;
        for (int32_t i = l->first[r]; i < l->first[r + 1]; ++i) {
            l->bx[i] = x;
            l->by[i] = y;
            x += button_w(i) + k_button_gap;
        }
    }
}

// Draws from back to front, shade first and texts last, as later calls paint over earlier ones.
void build_image()
{
    const Dialog& d = g_dialog;
    Layout l;
    compute_layout(&l);
    const int32_t x0 = l.x0, y0 = l.y0, w = l.w, h = l.h;
    osd_canvas_fill(&k_canvas, 0, 0, k_w, k_h, k_shade);
    osd_canvas_fill(&k_canvas, x0, y0, w, h, k_box);
    osd_canvas_fill(&k_canvas, x0, y0, w, k_bar_h, k_bar);
    osd_canvas_outline(&k_canvas, x0, y0, w, h, k_border);
    osd_canvas_text(&k_canvas, x0 + k_pad, y0 + 7, d.title, k_gold, 2);
    int32_t y = y0 + k_bar_h + k_pad;
    for (int32_t i = 0; i < l.lines.count; ++i, y += k_line_h)
        osd_canvas_text(&k_canvas, x0 + k_pad, y, l.lines.text[i], k_label, 1);
    for (int32_t i = 0; i < d.count; ++i) draw_button(i, l.bx[i], l.by[i]);
    osd_canvas_text(&k_canvas, x0 + k_pad, y0 + h - k_pad - 8, d.count > 0 ? k_hint : k_hint_wait, k_dim, 1);
    g_dialog.dirty = false;
}

// Null texts become empty ones and long texts are cut to their arrays: 95 characters for the
// title, 1023 for the message.
void set_dialog(const char* title, const char* message, const char* const* labels, int32_t count, int32_t focus)
{
    Dialog& d = g_dialog;
    std::snprintf(d.title, sizeof d.title, "%s", title ? title : "");
    std::snprintf(d.message, sizeof d.message, "%s", message ? message : "");
    d.count = count < 0 ? 0 : count > k_ui_max_buttons ? k_ui_max_buttons : count;
    for (int32_t i = 0; i < d.count; ++i)
        std::snprintf(d.labels[i], sizeof d.labels[i], "%s", labels && labels[i] ? labels[i] : "");
    // Checked against the clamped count, so it has to follow it; a focus out of range falls back
    // to the first button.
    d.focus = focus >= 0 && focus < d.count ? focus : 0;
    d.open = true;
    d.dirty = true;
}

void move_focus(int32_t step)
{
    if (g_dialog.count <= 0) return;
    // Adding count keeps the left side of % from going negative: at button 0 of 3, step -1 gives
    // (0 - 1 + 3) % 3 = 2. The step must not be below -count.
    g_dialog.focus = (g_dialog.focus + step + g_dialog.count) % g_dialog.count;
    g_dialog.dirty = true;
}

// Up or Down: to the button of the row above or below nearest to the focused one's middle
// (around from the last row to the first); in a box of one row, the previous or next button.
void move_focus_row(int32_t step)
{
    if (g_dialog.count <= 0) return;
    Layout l;
    compute_layout(&l);
    if (l.rows <= 1) {
        move_focus(step);
        return;
    }
    const int32_t f = g_dialog.focus;
    // Stops at the last row whose first button is not beyond f: with rows starting at 0, 3 and 5,
    // button 4 is in row 1.
    int32_t row = 0;
    while (row + 1 < l.rows && f >= l.first[row + 1]) ++row;
    const int32_t target = (row + step + l.rows) % l.rows;
    const int32_t middle = l.bx[f] + button_w(f) / 2;
    // A best_d of -1 means no button has been measured yet, so the first one of the row is taken
    // whatever its distance.
    int32_t best = l.first[target], best_d = -1;
    for (int32_t i = l.first[target]; i < l.first[target + 1]; ++i) {
        const int32_t m = l.bx[i] + button_w(i) / 2, dist = m > middle ? m - middle : middle - m;
        // The strict comparison leaves a tie with the button further left.
        if (best_d < 0 || dist < best_d) {
            best = i;
            best_d = dist;
        }
    }
    g_dialog.focus = best;
    g_dialog.dirty = true;
}

// Lies apart from the button indices and from -1, so one number can carry all three outcomes.
constexpr int32_t k_running = -2;

// A key press: the chosen button, -1 for closing, k_running otherwise.
int32_t key_down(const PlatformEvent& ev)
{
    // Moves accept auto-repeat, closing and choosing do not: a Return still held from whatever
    // opened the box cannot choose its first button by repeating.
    const int32_t k = ev.keycode;
    if (k == k_key_up || k == k_key_down) {
        move_focus_row(k == k_key_up ? -1 : 1);
    } else if (k == k_key_left || (k == k_key_tab && (ev.modifiers & k_mod_shift))) {
        // Shift with Tab has to be tested before plain Tab, or the next branch would take it as a
        // step forward.
        move_focus(-1);
    } else if (k == k_key_right || k == k_key_tab) {
        move_focus(1);
    } else if (!ev.repeat && k == k_key_escape) {
        return -1;
    } else if (!ev.repeat && (k == k_key_return || k == k_key_kp_enter || k == k_key_space)) {
        return g_dialog.focus;
    }
    return k_running;
}

// The players' gamepads as the box reads them.
struct DialogPad {
    int32_t dir;   // -1 previous, 1 next, 0 none: left and right
    int32_t row;   // -1 the row above, 1 below, 0 none: up and down
    bool choose, close;
};

// Merges all ports into one reading. Right wins over left, down over up, and a later port's
// direction over an earlier one's, while a button counts if it is held on any pad.
DialogPad read_pads()
{
    DialogPad p = {};
    const InputGamepadLayer* gl = input_gamepad_layer();
    for (const InputPort& port : g_input_ports) {
        PlatformGamepad* pad = port.gamepad;
        if (!pad) continue;
        const int16_t x = gl->axis(pad, 0), y = gl->axis(pad, 1);
        if (gl->button(pad, k_button_dpleft) || x < -k_stick) p.dir = -1;
        if (gl->button(pad, k_button_dpright) || x > k_stick) p.dir = 1;
        if (gl->button(pad, k_button_dpup) || y < -k_stick) p.row = -1;
        if (gl->button(pad, k_button_dpdown) || y > k_stick) p.row = 1;
        p.choose = p.choose || gl->button(pad, k_button_south);
        p.close = p.close || gl->button(pad, k_button_east);
    }
    return p;
}

}  // namespace

bool ui_can_show() { return menu_loop_can_present(); }

int32_t ui_choose(const char* title, const char* message, const char* const* labels, int32_t count)
{
    return ui_choose_at(title, message, labels, count, 0);
}

int32_t ui_choose_at(const char* title, const char* message, const char* const* labels, int32_t count,
                     int32_t focus)
{
    // Without buttons there would be nothing to choose, so this gives the same -1 as closing the
    // box.
    if (!ui_can_show() || count <= 0) return -1;
    // A box shown from inside another (an information box of a page) puts the outer one back.
    const Dialog outer = g_dialog;
    set_dialog(title, message, labels, count, focus);
    DialogPad before = read_pads();   // held at opening: acts once pressed again
    uint64_t next_repeat = 0;
    int32_t result = k_running;
    while (result == k_running) {
        PlatformEvent ev;
        // Polling stops at the first result, which leaves later events in the queue for whoever
        // polls next.
        while (result == k_running && platform_poll_event(&ev)) {
            // An event taken by the common handler never reaches the dialog's keys.
            if (menu_loop_common_event(ev)) continue;
            if (ev.type == PLATFORM_EVENT_KEY_DOWN) result = key_down(ev);
        }
        if (result != k_running) break;
        const DialogPad pad = read_pads();
        const uint64_t now = menu_loop_now_ms();
        const auto step = [&pad] {
            // Up or down takes precedence when both are held, so a diagonal makes one move and not
            // two.
            if (pad.row != 0) move_focus_row(pad.row);
            else move_focus(pad.dir);
        };
        const bool held = pad.dir != 0 || pad.row != 0;
        // A new or changed direction steps at once and restarts the long wait; an unchanged one
        // goes through the repeat timer below.
        if (held && (pad.dir != before.dir || pad.row != before.row)) {
            step();
            next_repeat = now + k_first_repeat_ms;
        } else if (held && now >= next_repeat) {
            step();
            next_repeat = now + k_repeat_ms;
        }
        // Only the change from released to pressed counts. Choosing is tested first, so it wins
        // when both buttons go down in the same pass.
        if (pad.choose && !before.choose) result = g_dialog.focus;
        else if (pad.close && !before.close) result = -1;
        before = pad;
        if (result == k_running) menu_loop_pass(k_pass_ms);
    }
    // Brings back the open flag too: with no outer box it is false and the picture disappears. The
    // redraw is needed because g_image still shows the inner box.
    g_dialog = outer;
    g_dialog.dirty = true;
    return result;
}

void ui_info_box(const char* message)
{
    if (!ui_can_show()) {
        std::printf("korvinale: %s\n", message ? message : "");
        std::fflush(stdout);
        return;
    }
    static const char* const k_ok[] = {"OK"};
    ui_choose("Brambleworks", message, k_ok, 1);
}

void ui_dialog_show(const char* title, const char* message)
{
    // A caller may repeat the same box on each pass without causing a redraw. A box with buttons
    // never matches, even with equal texts.
    if (g_dialog.open && g_dialog.count == 0 && std::strcmp(g_dialog.title, title ? title : "") == 0 &&
        std::strcmp(g_dialog.message, message ? message : "") == 0)
        return;
    set_dialog(title, message, nullptr, 0, 0);
}

void ui_dialog_hide()
{
    g_dialog.open = false;
    g_dialog.dirty = true;
}

bool ui_dialog_is_open() { return g_dialog.open; }
const char* ui_dialog_title() { return g_dialog.open ? g_dialog.title : ""; }
const char* ui_dialog_message() { return g_dialog.open ? g_dialog.message : ""; }

// The pixels stay owned here and the next redraw overwrites them in the same buffer.
bool osd_render_dialog(const uint32_t** pixels, int32_t* width, int32_t* height)
{
    if (!g_dialog.open) {
        *pixels = nullptr;
        *width = *height = 0;
        return false;
    }
    // Several changes between two frames cost a single drawing.
    if (g_dialog.dirty) build_image();
    *pixels = g_image;
    *width = k_w;
    *height = k_h;
    return true;
}
