// Writes the seed corpus of every fuzz target.
// Usage: korv_fuzz_seeds <corpus-folder> <source-folder>
#include "fuzz/seeds.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <corpus-folder> <source-folder>\n", argv[0]);
        return 2;
    }
    fuzz_write_seeds(argv[1], argv[2]);
    return 0;
}
