// Process entry. This build carries no translated game or BIOS code, so it is the
// first-run setup host: it prints the marker lines and tells the user to generate
// the translated tree and rebuild.
#include <cstdio>
#include <cstring>

namespace {

// Identity values of this build; a build with a generated tree replaces them.
const char k_build_hash[] = "0000000000000000000000000000000000000000000000000000000000000000";
const char k_identity_digest[] = "0000000000000000000000000000000000000000000000000000000000000000";

const char k_setup_title[] = "Setup host \xE2\x80\x94 finish Generate & rebuild";
const char k_setup_text[] =
    "This executable is the first-run setup host (no game/BIOS code linked).\n\n"
    "Use Generate & rebuild in the launcher. After that succeeds, open this same shortcut "
    "again \xE2\x80\x94 it starts the game from build-release/ (where bios/, mods/, and settings "
    "live).\n\nOr run build-release/<game>.exe directly.";

bool has_arg(int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    std::printf("PS1_LUMIVAR_BUILD:%s\n", k_build_hash);
    if (has_arg(argc, argv, "--lumivar-runtime-info")) return 0;
    std::printf("PS1_PGXP_HOOKS:1\n");
    std::fflush(stdout);

    std::fprintf(stderr, "korvinale: main() entered\n");
    std::fprintf(stderr, "korvinale: execution=%s identity=%s\n", "ENHANCED", k_identity_digest);
    std::fflush(stderr);

    std::fprintf(stderr, "%s: %s\n", k_setup_title, k_setup_text);
    std::fprintf(stderr, "korvinale: no BIOS selected; exiting.\n");
    return 1;
}
