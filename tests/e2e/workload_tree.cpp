// The translated benchmark workload (tests/e2e/workload.S with the test BIOS, tree prefix
// e2ewl): the library that bench/translated.cpp links. The tree's code comes from the
// translator at build time; this unit only names where the workload's image file lies.
#include "tests/e2e/workload_tree.h"

const char* e2e_workload_exe_path() { return KORV_E2E_WORKLOAD_EXE; }
