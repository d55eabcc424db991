// The overlay compile command's output as the autocompile reads it: lines split at '\n' with
// every '\r' dropped, each read as a protocol line ("PSX_SHARD_PUBLISHED <path>",
// "PSX_SHARD_RESULT ok=N failed=N skipped=N" with name=digits tokens after it). A publication
// names a path of one to 767 characters inside its own line; a result's counts, written back
// in the command's own form, read the same; a line that is no protocol line begins with
// neither word, and one that begins with a word but has not its form is malformed.
#include "overlay/capture.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fault(const std::string& line, const char* what)
{
    std::fprintf(stderr, "overlay_result: %s: \"%s\"\n", what, line.c_str());
    std::abort();
}

bool begins(const std::string& line, const char* word) { return line.compare(0, std::strlen(word), word) == 0; }

void check_line(const std::string& line)
{
    OverlayProtocolFields f;
    const OverlayProtocolLine kind = overlay_autocompile_parse_line(line.data(), line.size(), &f);
    const bool result_word = begins(line, "PSX_SHARD_RESULT"), publish_word = begins(line, "PSX_SHARD_PUBLISHED");
    switch (kind) {
    case k_protocol_other:
        if (result_word || publish_word) fault(line, "a protocol word read as an ordinary line");
        break;
    case k_protocol_malformed:
        if (!result_word && !publish_word) fault(line, "an ordinary line read as a malformed protocol line");
        break;
    case k_protocol_published:
        if (!publish_word || f.path_len == 0 || f.path_len > k_autocompile_publish_path_max) fault(line, "publication");
        if (f.path < line.data() || f.path + f.path_len != line.data() + line.size())
            fault(line, "a published path outside its line");
        break;
    case k_protocol_result: {
        if (!result_word) fault(line, "a result without its word");
        char again[128];
        std::snprintf(again, sizeof again, "PSX_SHARD_RESULT ok=%" PRIu32 " failed=%" PRIu32 " skipped=%" PRIu32, f.ok,
                      f.failed, f.skipped);
        OverlayProtocolFields g;
        if (overlay_autocompile_parse_line(again, std::strlen(again), &g) != k_protocol_result || g.ok != f.ok ||
            g.failed != f.failed || g.skipped != f.skipped)
            fault(line, "a result that does not read back");
        break;
    }
    default: fault(line, "an unknown line kind");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t k_line_max = 1023;  // longer lines are malformed before they are read
    std::string line;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != '\n') {
            if (data[i] != '\r' && line.size() <= k_line_max) line.push_back(char(data[i]));
            continue;
        }
        if (line.size() <= k_line_max) check_line(line);
        line.clear();
    }
    return 0;
}
