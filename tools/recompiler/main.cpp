// korv_recompiler: translates a BIOS image and a game into a generated code tree.
#include <cstdio>

#include "tools/recompiler/rc_run.h"

int main(int argc, char** argv)
{
    try {
        RcOptions opt;
        if (!rc_parse_args(argc, argv, &opt) || argc < 2) {
            std::fputs(rc_usage(), argc < 2 ? stderr : stdout);
            return argc < 2 ? 2 : 0;
        }
        rc_run(opt);
        return 0;
    } catch (const RcError& e) {
        std::fprintf(stderr, "korv_recompiler: error: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korv_recompiler: error: %s\n", e.what());
        return 1;
    }
}
