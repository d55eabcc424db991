// CUE sheet parsing and FILE name resolution.
#include "cdrom/cue_sheet.h"

#include "cdrom/disc_image.h"
#include "cdrom/disc_path.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Parser state between lines of one sheet.
struct CueParseState {
    int32_t track;          // current TRACK number, -1 after INDEX 01 or FILE
    uint8_t audio;
    int32_t sector_size;
    // Held here until INDEX 01 arrives, because only that line creates the CueTrack. The flag
    // below tells an INDEX 00 at 00:00:00 from no INDEX 00 at all.
    int32_t index00;
    uint8_t has_index00;
    int32_t pregap;
    // Lets a POSTGAP line, which comes after INDEX 01, find the track that was just appended.
    int32_t last_track;     // number of the last finished track, -1 none
    int32_t track_line;     // the line of the current TRACK
};

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// A sheet with many bad lines lists the first of them and counts the rest.
constexpr size_t k_max_problems = 16;

void add_problem(CueSheet* sheet, int32_t line, bool fatal, const std::string& text)
{
    if (sheet->problems.size() < k_max_problems) {
        sheet->problems.push_back({line, fatal, text});
    } else if (sheet->problems.size() == k_max_problems) {
        sheet->problems.push_back({0, false, "more lines are passed over; only the first are listed"});
    }
}

std::string two_digits(int32_t n)
{
    char b[16];
    std::snprintf(b, sizeof b, "%02d", int(n));
    return b;
}

std::string msf_text(int64_t frames)
{
    char b[32];
    // 4500 is 60 * 75 frames, one minute. For example 16650 frames give 3 minutes, 222 % 60 = 42
    // seconds and 0 frames: "03:42:00".
    std::snprintf(b, sizeof b, "%02d:%02d:%02d", int(frames / 4500), int(frames / 75 % 60), int(frames % 75));
    return b;
}

// A sheet line as a problem quotes it: without its indentation, at most 60 characters.
std::string quoted_line(const std::string& line)
{
    size_t b = 0;
    while (b < line.size() && is_blank_char(line[b])) ++b;
    std::string t = line.substr(b, 60);
    if (line.size() - b > 60) t += "...";
    return "\"" + t + "\"";
}

// A track that got no INDEX 01 line before the next TRACK or FILE line, or the sheet's end.
void close_track(CueSheet* sheet, const CueParseState& st)
{
    // track is -1 once INDEX 01 was accepted and also after a TRACK line that was refused, so
    // neither case gets a second report here.
    if (st.track > 0)
        add_problem(sheet, st.track_line, false,
                    "TRACK " + two_digits(st.track) + " has no INDEX 01 line: the track is left out");
}

void reset_state(CueParseState* st)
{
    st->track = -1;
    st->audio = 0;
    st->sector_size = 0;
    st->index00 = 0;
    st->has_index00 = 0;
    st->pregap = 0;
    st->last_track = -1;
    st->track_line = 0;
}

// Works byte by byte and keeps the length. cue_parse relies on this when it uses an offset found
// in the upper-cased line to cut the original one.
std::string upper(const std::string& s)
{
    std::string u = s;
    // The cast matters: toupper is undefined for negative values, which bytes above 0x7F have
    // where char is signed.
    for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Splits a line into whitespace-separated words.
std::vector<std::string> words(const std::string& s)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_blank(s[i])) ++i;
        size_t b = i;
        while (i < s.size() && !is_blank(s[i])) ++i;
        if (i > b) out.push_back(s.substr(b, i - b));
    }
    return out;
}

// A decimal integer with an optional sign, at most 9 digits so it cannot overflow.
bool parse_int(const std::string& s, int32_t* out)
{
    size_t i = 0;
    bool neg = false;
    // The increment steps over the sign whether it is plus or minus; only the comparison decides
    // neg.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // Refuses an empty string and a lone sign. Nine digits reach at most 999999999, which fits in
    // int32_t.
    if (i == s.size() || s.size() - i > 9) return false;
    int32_t v = 0;
    for (; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        v = v * 10 + (s[i] - '0');
    }
    *out = neg ? -v : v;
    return true;
}

// "MM:SS:FF" with minutes 0..99, seconds 0..59 and frames 0..74, as a frame count.
// Anything outside those ranges is refused, so the result always fits comfortably.
bool parse_msf(const std::string& s, int32_t* frames)
{
    int32_t f[3];
    size_t pos = 0;
    for (int k = 0; k < 3; ++k) {
        // The third part runs to the end of the string, so a surplus field ends up inside it and
        // is refused: "1:2:3:4" leaves "3:4", which fails the digit check.
        size_t end = (k < 2) ? s.find(':', pos) : s.size();
        if (end == std::string::npos) return false;
        std::string part = s.substr(pos, end - pos);
        // With one to three digits per part, the std::stoi below can neither throw nor overflow.
        // Three digits let "002" through; the range check follows once all parts are read.
        if (part.empty() || part.size() > 3) return false;
        for (char c : part)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        f[k] = std::stoi(part);
        pos = end + 1;
    }
    // The largest accepted value, 99:59:74, is 449999 frames; "00:02:00" is 150.
    if (f[0] > 99 || f[1] > 59 || f[2] > 74) return false;
    *frames = (f[0] * 60 + f[1]) * 75 + f[2];
    return true;
}

// Sector size from a TRACK type word (already upper-cased).
int32_t sector_size_of_type(const std::string& type, bool audio)
{
    if (audio) return 2352;
    size_t slash = type.find('/');
    // 0 stands for a size the sheet does not state. cue_check_files then decides by the sector
    // sync, and cue_resolve_data_file leaves such a track out of its comparison.
    if (slash == std::string::npos) return 0;
    size_t i = slash + 1;
    int32_t v = 0;
    size_t digits = 0;
    // "MODE1/2352" yields 2352. The limit of six digits keeps v from overflowing on a long digit
    // string.
    while (i < type.size() && std::isdigit(static_cast<unsigned char>(type[i])) && digits < 6) {
        v = v * 10 + (type[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0) return 0;
    return (v == 2048 || v == 2352 || v == 2336) ? v : 0;
}

// A FILE line: the keyword must be the line's first word. Appends the file when its name
// can be read. rest is the text after the keyword, as written in the sheet.
void parse_file_line(CueSheet* sheet, const fs::path& base, const std::string& rest)
{
    std::string name, type;
    size_t q = rest.find('"');
    if (q != std::string::npos) {
        size_t q2 = rest.find('"', q + 1);
        if (q2 == std::string::npos || q2 == q + 1) return;
        name = rest.substr(q + 1, q2 - q - 1);
        std::vector<std::string> after = words(rest.substr(q2 + 1));
        if (!after.empty()) type = after[0];
    } else {
        std::vector<std::string> w = words(rest);
        if (w.empty()) return;
        // Without quotes the name ends at the first blank, so a name with spaces has to be quoted
        // in the sheet.
        name = w[0];
        if (w.size() > 1) type = w[1];
    }
    CueFile f;
    f.name = fs::path(name);
    f.path = cue_resolve_file_name(base, name);
    f.binary = upper(type) == "BINARY";
    std::error_code ec;
    // The error_code overload reports a missing or unreadable path through ec instead of throwing,
    // and the file then simply counts as not present.
    fs::file_status st = fs::status(f.path, ec);
    f.present = !ec && fs::exists(st) && !fs::is_directory(st);
    sheet->files.push_back(f);
}

} // namespace

bool CueSheet::all_files_usable() const
{
    if (!ok || files.empty()) return false;
    for (const CueFile& f : files)
        if (!f.binary || !f.present) return false;
    return true;
}

bool CueSheet::has_non_binary_file() const
{
    for (const CueFile& f : files)
        if (!f.binary) return true;
    return false;
}

uint64_t CueSheet::data_file_index() const
{
    // The bounds test keeps the result usable as an index whenever files is not empty. A result of
    // 0 can mean the first file or no match, so callers cannot tell the two apart.
    for (const CueTrack& t : tracks)
        if (!t.audio && t.file < files.size()) return t.file;
    return 0;
}

CueSheet cue_parse(const fs::path& sheet_path)
{
    CueSheet sheet;
    sheet.ok = 0;
    std::error_code ec;
    // On some platforms a stream opens on a folder without an error, so the test of the stream
    // below would not be enough.
    if (fs::is_directory(sheet_path, ec)) return sheet;  // a folder is not a readable sheet
    std::ifstream in(sheet_path);
    if (!in) return sheet;
    sheet.ok = 1;
    // Empty for a bare sheet name; FILE names are then relative to the current directory.
    const fs::path base = sheet_path.parent_path();

    CueParseState st;
    reset_state(&st);
    std::string line;
    int32_t line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        // In a sheet with CRLF line ends the CR would otherwise end up in the problem texts, since
        // quoted_line strips only the front.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Keywords are matched on the upper-cased copy. line itself keeps its case because file
        // names are cut from it.
        const std::string up = upper(line);
        std::vector<std::string> w = words(up);
        if (w.empty()) continue;
        const std::string& key = w[0];

        if (key == "FILE") {
            // A disc holds at most 99 tracks, each in at most one file: a longer sheet is no
            // disc, and what follows is left out so that the layout stays small.
            if (sheet.files.size() >= size_t(k_cue_max_tracks)) {
                std::fprintf(stderr, "korvinale: %s: more than %d files; the rest of the sheet is ignored\n",
                             sheet_path.c_str(), int(k_cue_max_tracks));
                break;
            }
            size_t kw = up.find("FILE");  // the first word, so its first occurrence
            // Must run before reset_state, which wipes the track number and line that the report
            // needs.
            close_track(&sheet, st);
            parse_file_line(&sheet, base, line.substr(kw + 4));
            reset_state(&st);
        } else if (key == "TRACK") {
            int32_t number;
            close_track(&sheet, st);
            // Cleared before the line is checked: if the TRACK line is malformed, the INDEX lines
            // after it must not be credited to the previous track, and that track must not be
            // reported again.
            st.track = -1;
            if (w.size() < 3 || !parse_int(w[1], &number)) {
                add_problem(&sheet, line_number, false,
                            quoted_line(line) + " is no TRACK line (TRACK nn TYPE): the track is left out");
                continue;
            }
            if (sheet.tracks.size() >= size_t(k_cue_max_tracks)) {
                std::fprintf(stderr, "korvinale: %s: more than %d tracks; the rest of the sheet is ignored\n",
                             sheet_path.c_str(), int(k_cue_max_tracks));
                break;
            }
            // Track numbers run 1..99; the INDEX lines of any other are skipped with it.
            st.track = number >= 1 && number <= k_cue_max_tracks ? number : -1;
            // The fields from here on are filled in even for a refused number. That has no effect,
            // as PREGAP and INDEX both test st.track first.
            st.track_line = line_number;
            if (st.track < 0)
                add_problem(&sheet, line_number, false,
                            "TRACK " + w[1] + " is no track number (1 to 99): the track is left out");
            st.audio = w[2].find("AUDIO") != std::string::npos;
            st.sector_size = sector_size_of_type(w[2], st.audio);
            st.index00 = 0;
            st.has_index00 = 0;
            st.pregap = 0;
            // From here until this track's INDEX 01, a POSTGAP line has no finished track to
            // attach to and is dropped.
            st.last_track = -1;
        } else if (key == "PREGAP") {
            int32_t frames;
            // Counts only between TRACK and INDEX 01, because accepting INDEX 01 sets track back
            // to -1.
            if (w.size() < 2 || !parse_msf(w[1], &frames) || st.track <= 0) continue;
            st.pregap = frames;
        } else if (key == "POSTGAP") {
            int32_t frames;
            if (w.size() < 2 || !parse_msf(w[1], &frames)) continue;
            // The track is already in the list by now, so the postgap is patched into the last
            // entry, provided that entry is the track just finished.
            if (st.last_track >= 0 && !sheet.tracks.empty() && sheet.tracks.back().number == st.last_track)
                sheet.tracks.back().postgap = frames;
        } else if (key == "INDEX") {
            int32_t index, pos;
            if (w.size() < 3 || !parse_int(w[1], &index) || !parse_msf(w[2], &pos)) {
                add_problem(&sheet, line_number, false,
                            quoted_line(line) + " is no INDEX line (INDEX nn MM:SS:FF, seconds below 60, frames below 75)" +
                                (st.track > 0 ? ": the line is ignored" : ""));
                continue;
            }
            // An INDEX line without a current track is dropped without a report. The test for
            // files also keeps size() - 1 below from wrapping around. Index numbers other than 0
            // and 1 are accepted as valid lines but store nothing.
            if (st.track <= 0 || sheet.files.empty()) continue;
            if (index == 0) {
                st.index00 = pos;
                st.has_index00 = 1;
            } else if (index == 1) {
                CueTrack t;
                t.number = st.track;
                t.audio = st.audio;
                t.file = sheet.files.size() - 1;
                t.index01 = pos;
                t.index00 = st.has_index00 ? st.index00 : 0;
                t.has_index00 = st.has_index00;
                t.pregap = st.pregap;
                t.postgap = 0;
                t.sector_size = st.sector_size;
                t.line = st.track_line;
                sheet.tracks.push_back(t);
                // The track passes from current to finished: a POSTGAP can now reach it, while a
                // second INDEX 01 for it is ignored.
                st.last_track = st.track;
                st.track = -1;
            }
        }
    }
    // The last track has no TRACK or FILE line after it to trigger this check.
    close_track(&sheet, st);
    return sheet;
}

void cue_check_files(CueSheet* sheet)
{
    static const uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    for (size_t fi = 0; fi < sheet->files.size(); ++fi) {
        const CueFile& f = sheet->files[fi];
        if (!f.present || !f.binary) continue;
        // Pointers into sheet->tracks stay valid throughout, because add_problem grows only
        // sheet->problems.
        std::vector<const CueTrack*> mine;
        for (const CueTrack& t : sheet->tracks)
            if (t.file == fi) mine.push_back(&t);
        if (mine.empty()) continue;
        std::FILE* in = std::fopen(f.path.c_str(), "rb");
        if (!in) continue;
        uint8_t head[12] = {};
        const bool have_head = std::fread(head, 1, sizeof head, in) == sizeof head;
        long size = -1;
        if (std::fseek(in, 0, SEEK_END) == 0) size = std::ftell(in);
        std::fclose(in);
        // Covers an empty file as well as a failed seek or ftell, both of which leave -1.
        if (size < 1) continue;
        const bool synced = have_head && std::memcmp(head, sync, sizeof sync) == 0;
        const std::string name = f.name.string();
        // The file's first track tells its sector size; a data track starts with a sync when raw.
        const CueTrack& first = *mine.front();
        int32_t bytes = first.sector_size;
        if (!first.audio && first.sector_size == 2048 && synced) {
            add_problem(sheet, first.line, true,
                        "TRACK " + two_digits(first.number) + " declares 2048-byte sectors, but " + name +
                            " holds raw 2352-byte sectors (it starts with a sector sync): the type should be "
                            "MODE1/2352 or MODE2/2352");
            // The count below has to use the real sector size. A raw file of 2352000 bytes holds
            // 1000 sectors; dividing by 2048 would give 1148 and hide a track that starts past the
            // end.
            bytes = 2352;
        } else if (!first.audio && first.sector_size == 2352 && !synced && size % 2352 != 0 && size % 2048 == 0) {
            add_problem(sheet, first.line, true,
                        "TRACK " + two_digits(first.number) + " declares raw 2352-byte sectors, but " + name +
                            " holds 2048-byte sectors (no sector sync, and its size is a whole number of 2048-byte "
                            "sectors only): the type should be MODE1/2048");
            bytes = 2048;
        }
        // Reached with 0 when the first track's type states no known size.
        if (bytes <= 0) bytes = synced ? 2352 : 2048;
        const int64_t sectors = int64_t(size) / bytes;
        for (const CueTrack* t : mine) {
            // Sectors are numbered from 0, so a track starting exactly at the sector count already
            // has nothing to read. The division above dropped any partial last sector.
            if (t->index01 < sectors) continue;
            add_problem(sheet, t->line, false,
                        "TRACK " + two_digits(t->number) + " starts at " + msf_text(t->index01) + ", past the end of " +
                            name + " (" + std::to_string(sectors) + " sectors, " + msf_text(sectors) +
                            "): the file is cut short, and the track has no sectors");
        }
    }
}

std::string cue_problems_text(const CueSheet& sheet, bool fatal)
{
    // In sheet order; remarks about the sheet as a whole last.
    std::vector<CueProblem> sorted = sheet.problems;
    std::stable_sort(sorted.begin(), sorted.end(), [](const CueProblem& a, const CueProblem& b) {
        return (a.line > 0 ? a.line : INT32_MAX) < (b.line > 0 ? b.line : INT32_MAX);
    });
    std::string out;
    for (const CueProblem& p : sorted) {
        if (p.fatal != fatal) continue;
        if (!out.empty()) out += "\n";
        out += (p.line > 0 ? "line " + std::to_string(p.line) + ": " : std::string()) + p.text;
    }
    return out;
}

fs::path cue_resolve_file_name(const fs::path& base, const std::string& name)
{
    std::string n = name;
    for (char& c : n)
        if (c == '\\') c = '/';
    fs::path candidate = fs::path(n).is_absolute() ? fs::path(n) : base / n;
    std::error_code ec;
    fs::file_status st = fs::status(candidate, ec);
    // The exact spelling wins, and the folder is listed only when it is missing. On a
    // case-sensitive file system this also picks the right one of two names that differ only in
    // case.
    if (!ec && fs::exists(st)) return candidate;

    fs::path dir = candidate.parent_path();
    // A bare name has no parent path, and the directory functions need a real one.
    if (dir.empty()) dir = ".";
    if (!fs::is_directory(dir, ec) || ec) return candidate;
    const std::string want = upper(candidate.filename().string());
    fs::directory_iterator it(dir, ec), end;
    // A failing iteration sets ec, which ends the loop and falls through to the unchanged
    // candidate.
    for (; !ec && it != end; it.increment(ec)) {
        std::string have = it->path().filename().string();
        // Only the last path component is compared without case; the folders above it must match
        // as written.
        if (have.size() == want.size() && upper(have) == want) {
            return candidate.parent_path().empty() ? it->path().filename() : candidate.parent_path() / have;
        }
    }
    return candidate;
}

bool cue_resolve_data_file(const std::string& disc_path, uint8_t* raw)
{
    if (!raw) return false;
    std::string data_file = disc_path;
    int32_t declared = 0;
    if (disc_path_has_extension(disc_path, ".cue")) {
        CueSheet sheet = cue_parse(disc_path);
        if (!sheet.ok || sheet.files.empty()) return false;
        data_file = sheet.files[0].path.string();
        for (const CueTrack& t : sheet.tracks) {
            if (t.file != 0 || t.sector_size == 0) continue;
            // declared is 0 while no size is known, and -1 once two tracks of the first file
            // disagree. Sizes 2048, 2352, 2352 give 2048, then -1, and it stays -1 because no
            // track size equals it. Audio tracks count as 2352.
            if (declared == 0) declared = t.sector_size;
            else if (declared != t.sector_size) declared = -1;
        }
    }
    std::FILE* f = std::fopen(data_file.c_str(), "rb");
    if (!f) return false;
    bool ok = false;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long size = std::ftell(f);
        // The test also keeps a failed ftell, -1, from turning into a huge unsigned size.
        if (size >= 1) ok = disc_detect_sector_size(f, uint64_t(size), declared, raw);
    }
    std::fclose(f);
    return ok;
}
