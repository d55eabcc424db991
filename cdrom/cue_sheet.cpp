// CUE sheet parsing and FILE name resolution.
#include "cdrom/cue_sheet.h"

#include "cdrom/disc_image.h"
#include "cdrom/disc_path.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Parser state between lines of one sheet.
struct CueParseState {
    int32_t track;          // current TRACK number, -1 after INDEX 01 or FILE
    uint8_t audio;
    int32_t sector_size;
    int32_t index00;
    uint8_t has_index00;
    int32_t pregap;
    int32_t last_track;     // number of the last finished track, -1 none
};

void reset_state(CueParseState* st)
{
    st->track = -1;
    st->audio = 0;
    st->sector_size = 0;
    st->index00 = 0;
    st->has_index00 = 0;
    st->pregap = 0;
    st->last_track = -1;
}

std::string upper(const std::string& s)
{
    std::string u = s;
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
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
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
        size_t end = (k < 2) ? s.find(':', pos) : s.size();
        if (end == std::string::npos) return false;
        std::string part = s.substr(pos, end - pos);
        if (part.empty() || part.size() > 3) return false;
        for (char c : part)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        f[k] = std::stoi(part);
        pos = end + 1;
    }
    if (f[0] > 99 || f[1] > 59 || f[2] > 74) return false;
    *frames = (f[0] * 60 + f[1]) * 75 + f[2];
    return true;
}

// Sector size from a TRACK type word (already upper-cased).
int32_t sector_size_of_type(const std::string& type, bool audio)
{
    if (audio) return 2352;
    size_t slash = type.find('/');
    if (slash == std::string::npos) return 0;
    size_t i = slash + 1;
    int32_t v = 0;
    size_t digits = 0;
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
        name = w[0];
        if (w.size() > 1) type = w[1];
    }
    CueFile f;
    f.name = fs::path(name);
    f.path = cue_resolve_file_name(base, name);
    f.binary = upper(type) == "BINARY";
    std::error_code ec;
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
    for (const CueTrack& t : tracks)
        if (!t.audio && t.file < files.size()) return t.file;
    return 0;
}

CueSheet cue_parse(const fs::path& sheet_path)
{
    CueSheet sheet;
    sheet.ok = 0;
    std::error_code ec;
    if (fs::is_directory(sheet_path, ec)) return sheet;  // a folder is not a readable sheet
    std::ifstream in(sheet_path);
    if (!in) return sheet;
    sheet.ok = 1;
    const fs::path base = sheet_path.parent_path();

    CueParseState st;
    reset_state(&st);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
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
            parse_file_line(&sheet, base, line.substr(kw + 4));
            reset_state(&st);
        } else if (key == "TRACK") {
            int32_t number;
            if (w.size() < 3 || !parse_int(w[1], &number)) continue;
            if (sheet.tracks.size() >= size_t(k_cue_max_tracks)) {
                std::fprintf(stderr, "korvinale: %s: more than %d tracks; the rest of the sheet is ignored\n",
                             sheet_path.c_str(), int(k_cue_max_tracks));
                break;
            }
            // Track numbers run 1..99; the INDEX lines of any other are skipped with it.
            st.track = number >= 1 && number <= k_cue_max_tracks ? number : -1;
            st.audio = w[2].find("AUDIO") != std::string::npos;
            st.sector_size = sector_size_of_type(w[2], st.audio);
            st.index00 = 0;
            st.has_index00 = 0;
            st.pregap = 0;
            st.last_track = -1;
        } else if (key == "PREGAP") {
            int32_t frames;
            if (w.size() < 2 || !parse_msf(w[1], &frames) || st.track <= 0) continue;
            st.pregap = frames;
        } else if (key == "POSTGAP") {
            int32_t frames;
            if (w.size() < 2 || !parse_msf(w[1], &frames)) continue;
            if (st.last_track >= 0 && !sheet.tracks.empty() && sheet.tracks.back().number == st.last_track)
                sheet.tracks.back().postgap = frames;
        } else if (key == "INDEX") {
            int32_t index, pos;
            if (w.size() < 3 || !parse_int(w[1], &index) || !parse_msf(w[2], &pos)) continue;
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
                sheet.tracks.push_back(t);
                st.last_track = st.track;
                st.track = -1;
            }
        }
    }
    return sheet;
}

fs::path cue_resolve_file_name(const fs::path& base, const std::string& name)
{
    std::string n = name;
    for (char& c : n)
        if (c == '\\') c = '/';
    fs::path candidate = fs::path(n).is_absolute() ? fs::path(n) : base / n;
    std::error_code ec;
    fs::file_status st = fs::status(candidate, ec);
    if (!ec && fs::exists(st)) return candidate;

    fs::path dir = candidate.parent_path();
    if (dir.empty()) dir = ".";
    if (!fs::is_directory(dir, ec) || ec) return candidate;
    const std::string want = upper(candidate.filename().string());
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string have = it->path().filename().string();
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
            if (declared == 0) declared = t.sector_size;
            else if (declared != t.sector_size) declared = -1;
        }
    }
    std::FILE* f = std::fopen(data_file.c_str(), "rb");
    if (!f) return false;
    bool ok = false;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long size = std::ftell(f);
        if (size >= 1) ok = disc_detect_sector_size(f, uint64_t(size), declared, raw);
    }
    std::fclose(f);
    return ok;
}
