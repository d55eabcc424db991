// The one-time build of a BIOS module library: toolchain discovery, the builder child process
// and its progress lines. Runs on the main thread during start-up; the caller blocks until
// the builder ends.
#include "core/bios_builder.h"
#include "core/bios_module.h"
#include "core/bios_module_internal.h"

#include "core/overlay_links.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/process.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Null means nobody listens, and progress is then dropped. Both globals are plain variables
// without a lock, so the callback must be set on the thread that runs the build.
BiosProgressFn g_progress_fn = nullptr;
void* g_progress_user = nullptr;

// Applies to the joined text including its quotes, and a longer text also stops the build,
// although the child receives the argument vector and not this text.
constexpr size_t k_command_limit = 6144;   // the command line shown in the log
constexpr size_t k_chunk = 511;            // pipe read size
constexpr size_t k_line_limit = 1023;      // longest line handed on; the rest is cut
constexpr size_t k_text_limit = 199;       // longest progress text

// Formats into a fixed buffer; false when the text did not fit.
template <size_t N>
bool format_into(char (&out)[N], const char* format, const char* a, const char* b = "")
{
    // n leaves out the terminator, so n == N means the last character was lost. The buffer is
    // emptied on failure so that a cut path can never name some other file. Formats with one
    // placeholder simply ignore b.
    int n = std::snprintf(out, N, format, a, b);
    if (n < 0 || size_t(n) >= N) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The first line of a file without trailing line ends and spaces; false when it cannot be read.
bool read_first_line(const char* path, char* out, size_t size)
{
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    out[0] = '\0';
    // An empty file yields an empty string and still returns true. A line longer than size - 1
    // characters is cut there.
    if (!std::fgets(out, int(size), f)) out[0] = '\0';
    std::fclose(f);
    char* nl = std::strchr(out, '\n');
    if (nl) *nl = '\0';
    // Trims from the end, so "/usr/bin/gcc \r\n" first loses its newline above, then the carriage
    // return, then the space.
    size_t n = std::strlen(out);
    while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == ' ' || out[n - 1] == '\n')) out[--n] = '\0';
    return true;
}
} // namespace

int bios_toolchain_discover(const char* base_dir, BiosToolchain* out)
{
    // Clearing everything first means that an early return leaves both compiler flags at 0 and the
    // paths not yet formatted empty.
    std::memset(out, 0, sizeof *out);
    if (!base_dir || !*base_dir) return 0;
    if (!format_into(out->folder, "%s/overlay_toolchain", base_dir)) return 0;
    if (!format_into(out->python, "%s/python/python3", out->folder) ||
        !format_into(out->script, "%s/bios_module_build.py", out->folder) ||
        !format_into(out->builder, "%s/korvinale-bios", out->folder) || !format_into(out->tcc, "%s/tcc/tcc", out->folder))
        return 0;
    // These three files are required. tcc is optional, and its path stays filled in even when the
    // file is absent, so test has_tcc and not the text.
    if (!bios_is_regular_file(out->python) || !bios_is_regular_file(out->script) || !bios_is_regular_file(out->builder))
        return 0;
    out->has_tcc = bios_is_regular_file(out->tcc) ? 1 : 0;
    char compiler_txt[1100];
    // compiler.txt is optional. When it is missing, empty or names no regular file, gcc ends up
    // empty and the search below decides.
    if (format_into(compiler_txt, "%s/compiler.txt", out->folder) &&
        read_first_line(compiler_txt, out->gcc, sizeof out->gcc)) {
        if (!bios_is_regular_file(out->gcc)) out->gcc[0] = '\0';
    }
    if (out->gcc[0]) {
        out->has_gcc = 1;
        return 1;
    }
    // Here has_gcc can become 1 while gcc stays empty: a compiler was found, but its path is not
    // recorded. bios_backend_build relies on that difference.
    out->has_gcc = core_overlay_links.find_compiler() ? 1 : 0;
    return out->has_gcc || out->has_tcc ? 1 : 0;
}

int bios_backend_build(const BiosToolchain* tc, const char* image_path, const char* model_key,
                       const char* output_path, char* error, size_t length)
{
    // The argument vector; `quoted` marks the paths, which the logged line encloses in quotes.
    std::vector<const char*> argv;
    std::vector<bool> quoted;
    // Keeps argv and quoted the same length, which the logging loop depends on. Only pointers are
    // stored, so the strings must outlive the builder run; they belong to the caller, to tc or to
    // literals.
    auto add = [&](const char* arg, bool is_path) {
        argv.push_back(arg);
        quoted.push_back(is_path);
    };
    auto add_option = [&](const char* option, const char* value, bool is_path) {
        add(option, false);
        add(value, is_path);
    };
    const char* compiler = tc->has_gcc ? "gcc" : "tcc";
    add(tc->python, true);
    add(tc->script, true);
    add_option("--dump", image_path, true);
    add_option("--toolchain", tc->folder, true);
    add_option("--stem", model_key, false);
    add_option("--out", output_path, true);
    add_option("--flavor", "2", false);
    add_option("--arch-abi", core_overlay_links.arch_abi_name(), false);
    add_option("--compiler", compiler, false);
    // There are three cases: without gcc the tcc path is passed; with a gcc path from compiler.txt
    // that path is passed; with a gcc found by the search neither option is added, and the script
    // gets only "--compiler gcc".
    if (!tc->has_gcc) {
        add_option("--tcc", tc->tcc, true);
    } else if (tc->gcc[0]) {
        add_option("--gcc", tc->gcc, true);
    }

    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i) line += ' ';
        if (quoted[i]) line += '"';
        line += argv[i];
        if (quoted[i]) line += '"';
    }
    if (line.size() >= k_command_limit) {
        bios_error(error, length, "build command too long");
        return 0;
    }
    // The terminating null goes in after the line has been built, because the loop above would
    // otherwise append a null pointer to a string.
    argv.push_back(nullptr);

    bios_module_log("building %s backend from %s with %s (one-time; this can take a while)", model_key, image_path,
                    compiler);
    // 0.02 lies below the first stage's 0.05, so the bar does not jump back when the builder
    // starts reporting.
    if (g_progress_fn) g_progress_fn(g_progress_user, 0.02f, "Starting the BIOS build…");
    std::printf("psx_bios_module: %s\n", line.c_str());
    std::fflush(stdout);

    // PSX_BIOS_BUILD_TIMEOUT_S gives a very slow machine more time (0 or unset: the default).
    uint32_t limit_s = platform_env_u32_now("PSX_BIOS_BUILD_TIMEOUT_S", k_bios_build_time_limit_s);
    if (limit_s == 0) limit_s = k_bios_build_time_limit_s;
    int status = bios_builder_run(argv.data(), limit_s);
    // Tested ahead of the general failure so that the message names the time limit instead of an
    // exit code.
    if (status == k_bios_build_timed_out) {
        bios_error(error, length,
                   "the BIOS build was still running after %u s and was stopped (a compiler that hangs or waits "
                   "for input?)",
                   unsigned(limit_s));
        return 0;
    }
    // Also covers results that are no exit code: -1 when the builder could not be started or its
    // end not determined, and 128 plus the signal number, such as 137 for signal 9.
    if (status != 0) {
        bios_error(error, length, "bios_module_build.py exited %d (see log above)", status);
        return 0;
    }
    // Checks only that a file exists; bios_backend_ensure judges its contents by loading it.
    if (!bios_is_regular_file(output_path)) {
        bios_error(error, length, "builder reported success but wrote no module");
        return 0;
    }
    return 1;
}

int bios_builder_run(const char* const* argv, uint32_t time_limit_s)
{
    PlatformSpawnRequest launch;
    launch.argv = argv;
    launch.envp = platform_environment();
    launch.stdin_mode = PLATFORM_STDIN_NULL;  // a prompt gets end of input, never our terminal
    launch.nice_increment = 5;  // below normal: the game waits, the desktop should not
    PlatformChild child;
    std::string why;
    if (platform_spawn(&launch, &child, &why) != 0) {
        bios_module_log("cannot start the builder: %s", why.c_str());
        return -1;
    }
    char chunk[k_chunk];
    char line[k_line_limit + 1];
    size_t used = 0;
    bool pending = false;  // a line has started (it may have been cut to empty length)
    // Widened before multiplying: 5,000,000 s is 5,000,000,000 ms, which no longer fits in 32
    // bits.
    const uint64_t deadline = platform_time_ms() + uint64_t(time_limit_s) * 1000;
    bool timed_out = false;
    for (;;) {
        const uint64_t now = platform_time_ms();
        // The clock is tested before each read, so a builder that prints without pause is stopped
        // too. One wait lasts at most 60 s, which keeps the value within int: a silent builder
        // with a limit of 150 s is waited for in steps of about 60, 60 and 30 s.
        const long got = now >= deadline ? PLATFORM_READ_TIMED_OUT
                                         : platform_child_read_within(&child, chunk, sizeof chunk,
                                                                      int(deadline - now < 60000 ? deadline - now : 60000));
        if (got == PLATFORM_READ_TIMED_OUT) {
            // One wait ran out, but not the whole limit, so reading goes on.
            if (platform_time_ms() < deadline) continue;
            timed_out = true;
            break;
        }
        // End of output or a read error both end the loop; the exit status fetched below decides
        // success.
        if (got <= 0) break;
        std::fwrite(chunk, 1, size_t(got), stdout);
        std::fflush(stdout);
        for (long i = 0; i < got; ++i) {
            char c = chunk[i];
            if (c == '\n') {
                line[used] = '\0';
                bios_builder_progress(line);
                used = 0;
                pending = false;
                continue;
            }
            pending = true;
            // Characters past 1023 are dropped up to the next newline. The echo to stdout above
            // still shows the whole line.
            if (used < k_line_limit) line[used++] = c;
        }
    }
    // The last output may lack a newline; without this step its progress would be lost.
    if (pending) {
        line[used] = '\0';
        bios_builder_progress(line);
    }
    PlatformExit how;
    int status = -1;
    if (timed_out) {
        // The child is stopped before its handle is released; afterwards the handle can no longer
        // be used to reach it.
        platform_child_stop(&child, &how);
        platform_child_release(&child);
        bios_module_log("the builder was still running after %u s: stopped", unsigned(time_limit_s));
        return k_bios_build_timed_out;
    }
    if (platform_child_wait(&child, &how) == 0) {
        if (how.exited) status = how.code;
        else if (how.signal) status = 128 + how.signal;
    }
    platform_child_release(&child);
    return status;
}

void bios_builder_progress(const char* line)
{
    if (!line) return;
    while (*line == ' ' || *line == '\t') ++line;
    // Blank lines and lines with this opcode text never reach the callback, though they were
    // already echoed to the log.
    if (!*line || std::strstr(line, "opcode 0x2F")) return;
    struct Prefix {
        const char* prefix;
        float fraction;
        const char* text;  // fixed text shown instead of the line; null shows the line
    };
    // The first matching prefix wins. Fractions rise in table order, so the bar moves forward as
    // long as the builder prints its stages in that order.
    static const Prefix k_prefixes[] = {
        {"dump:", 0.05f, nullptr},
        {"emit:", 0.15f, "Recompiling your BIOS image…"},
        {"compile:", 0.30f, "Compiling the BIOS backend (this is the long step)…"},
        {"self-check:", 0.90f, "Checking the built backend…"},
        {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
    };
    // A line that matches no prefix is passed on with -1, so a callback must accept a negative
    // value as "no fraction known".
    float fraction = -1.0f;
    const char* fixed = nullptr;
    for (const Prefix& p : k_prefixes) {
        if (starts_with(line, p.prefix)) {
            fraction = p.fraction;
            fixed = p.text;
            break;
        }
    }
    if (!g_progress_fn) return;
    if (fixed) {
        g_progress_fn(g_progress_user, fraction, fixed);
        return;
    }
    char text[k_text_limit + 1];
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) --n;
    // The cut leaves room for the terminator in the buffer of k_text_limit + 1 bytes.
    if (n > k_text_limit) n = k_text_limit;
    std::memcpy(text, line, n);
    text[n] = '\0';
    g_progress_fn(g_progress_user, fraction, text);
}

void bios_set_progress_callback(BiosProgressFn fn, void* user)
{
    // The user pointer is handed back unchanged on every call, so it must stay valid until another
    // callback or null is set.
    g_progress_fn = fn;
    g_progress_user = user;
}
