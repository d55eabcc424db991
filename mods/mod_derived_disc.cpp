// Derived discs: a VCDIFF patch in a mod package turns the user's stock disc data file into a
// new image, built by the external xdelta3 decoder (a child process started from an argument
// array, never through a shell), checked by size and SHA-256, and kept in mods/cache under
// the plan's fingerprint so later launches with the same plan reuse it once its SHA-256 is
// checked again. Nothing is published under the cache name before it passed both checks.
#include "mods/mods_state.h"

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace KorvinaleV4 {

namespace {

bool fail_with(ModsState& s, const std::string& text)
{
    s.last_error = text;
    return false;
}

void remove_quietly(const fs::path& p)
{
    std::error_code ec;
    fs::remove(p, ec);
}

bool regular_file_exists(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec) && !ec;
}

}  // namespace

std::string mod_quote_command_arg(const std::string& text)
{
    if (text.find_first_of(" \t\n\v\"") == std::string::npos) return text;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

fs::path mod_disc_cue_source_file()
{
    ModsState& s = mods_state();
    std::string ext = s.disc_path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext != ".cue") return s.disc_path;
    std::ifstream in(s.disc_path);
    if (!in) {
        fail_with(s, "cannot open disc CUE: " + s.disc_path.string());
        return {};
    }
    std::string line;
    while (std::getline(in, line)) {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line.size() - i < 5) continue;
        std::string word = line.substr(i, 4);
        std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        if (word != "FILE") continue;
        i = line.find_first_not_of(" \t", i + 4);
        if (i == std::string::npos) continue;
        std::string name;
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            if (close == std::string::npos) continue;
            name = line.substr(i + 1, close - i - 1);
        } else {
            const size_t end = line.find_first_of(" \t", i);
            name = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
            if (!name.empty() && name.back() == '\r') name.pop_back();
        }
        return s.disc_path.parent_path() / name;
    }
    fail_with(s, "disc CUE has no source file: " + s.disc_path.string());
    return {};
}

fs::path mod_xdelta3_decoder()
{
    if (const char* env = platform_env_get("KORVINALE_XDELTA3"); env && *env) return fs::path(env);
    // The decoder shipped beside the program (the mods folder lies in the program's folder).
    const fs::path root = mods_state().manager.root;
    if (!root.empty()) {
        const fs::path beside = root.parent_path() / "xdelta3";
        if (regular_file_exists(beside)) return beside;
    }
    std::string found;
    if (platform_find_program("xdelta3", nullptr, &found)) return fs::path(found);
    return root.empty() ? fs::path("xdelta3") : root.parent_path() / "xdelta3";
}

// A path the decoder cannot take for one of its options: one that starts with '-' gets "./".
std::string xdelta3_operand(const fs::path& path)
{
    const std::string text = path.string();
    return !text.empty() && text[0] == '-' ? "./" + text : text;
}

// How long start-up waits for the decoder: KORVINALE_XDELTA3_TIMEOUT seconds (1 or more), else
// 600 (a whole disc decodes in well under a minute).
int xdelta3_timeout_seconds()
{
    const char* v = platform_env_get("KORVINALE_XDELTA3_TIMEOUT");
    if (v && *v) {
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        if (end && *end == 0 && n >= 1 && n <= 86400) return int(n);
    }
    return 600;
}

bool mod_run_xdelta3(const fs::path& decoder, const fs::path& source, const fs::path& patch, const fs::path& output)
{
    ModsState& s = mods_state();
    const std::string program = decoder.string(), src = xdelta3_operand(source), pat = xdelta3_operand(patch),
                      out = xdelta3_operand(output);
    const char* argv[] = {program.c_str(), "-f", "-n", "-d", "-s", src.c_str(), pat.c_str(), out.c_str(), nullptr};
    // The decoder gets an environment of its own: nothing of ours (tokens, preload settings)
    // reaches it.
    const char* envp[] = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C", nullptr};
    PlatformSpawnRequest request;
    request.argv = argv;
    request.envp = envp;
    PlatformChild child;
    std::string error;
    if (platform_spawn(&request, &child, &error) != 0)
        return fail_with(s, "cannot start trusted xdelta3 decoder (" + error + ")");
    const int limit = xdelta3_timeout_seconds();
    const uint64_t deadline = platform_time_ns() + uint64_t(limit) * 1000000000ull;
    PlatformExit result;
    int state = 0;
    while ((state = platform_child_poll(&child, &result)) == 0 && platform_time_ns() < deadline)
        platform_sleep_ns(20000000ull);
    if (state == 0) {
        platform_child_stop(&child, &result);
        platform_child_release(&child);
        return fail_with(s, "trusted xdelta3 decoder did not finish within " + std::to_string(limit) +
                                " seconds and was stopped");
    }
    platform_child_release(&child);
    if (state > 0 && result.exited && result.code == 0) return true;
    const unsigned code = result.exited ? unsigned(result.code) : 1u;
    return fail_with(s, "trusted xdelta3 decoder failed with exit code " + std::to_string(code));
}

bool mod_derived_disc_size_ok(const fs::path& path, const ModPlanDerivedDisc& disc)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) return false;
    const uintmax_t size = fs::file_size(path, ec);
    return !ec && size == disc.output_size;
}

bool mod_prepare_derived_disc(const ModPlan& plan, fs::path* out)
{
    out->clear();
    if (plan.derived_discs.empty()) return true;
    ModsState& s = mods_state();
    const ModPlanDerivedDisc& d = plan.derived_discs.front();
    std::string digest;
    if (!mod_image_fingerprint(d.patch_path, digest, &s.last_error) || digest != d.patch_sha256)
        return fail_with(s, d.package + ": derived-disc patch checksum failed");
    const fs::path cache = s.manager.root / "cache";
    const fs::path cached = cache / (plan.fingerprint + ".bin");
    if (mod_derived_disc_size_ok(cached, d)) {
        // The name and size alone prove nothing (a copy cut short and padded, a disc of an
        // earlier build of the same plan): only the digest the plan records does.
        std::string cached_digest, why;
        if (mod_image_fingerprint(cached, cached_digest, &why) && cached_digest == d.output_sha256) {
            *out = cached;
            return true;
        }
        std::printf("korvinale: cached derived disc %s does not match the plan's checksum; rebuilding\n",
                    cached.string().c_str());
        std::fflush(stdout);
        remove_quietly(cached);
    }
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec) return fail_with(s, "cannot create derived-disc cache: " + ec.message());
    const fs::path decoder = mod_xdelta3_decoder();
    if (!regular_file_exists(decoder))
        return fail_with(s, "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
    const fs::path source = mod_disc_cue_source_file();
    if (source.empty()) return false;
    const fs::path temp = cache / (plan.fingerprint + ".tmp." + std::to_string(platform_process_id()));
    remove_quietly(temp);
    std::printf("korvinale: building derived disc for %s...\n", d.package.c_str());
    std::fflush(stdout);
    if (!mod_run_xdelta3(decoder, source, d.patch_path, temp)) {
        remove_quietly(temp);
        return false;
    }
    if (!mod_derived_disc_size_ok(temp, d)) {
        remove_quietly(temp);
        return fail_with(s, d.package + ": derived disc has the wrong output size");
    }
    if (!mod_image_fingerprint(temp, digest, &s.last_error) || digest != d.output_sha256) {
        remove_quietly(temp);
        return fail_with(s, d.package + ": derived disc checksum failed");
    }
    fs::rename(temp, cached, ec);
    if (ec) {
        remove_quietly(cached);
        ec.clear();
        fs::rename(temp, cached, ec);
    }
    if (ec) {
        remove_quietly(temp);
        return fail_with(s, "cannot publish derived-disc cache: " + ec.message());
    }
    std::printf("korvinale: cached derived disc %s\n", cached.string().c_str());
    *out = cached;
    return true;
}

}  // namespace KorvinaleV4
