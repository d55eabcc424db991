/*
 * Writes straight into the state object behind mods_state(), so that a test can choose the disc
 * image and plan directly; the reset goes through the same two setters.
 */
#include "tests/support/mod_disc_setup.h"

#include "mods/mods_state.h"

using namespace KorvinaleV4;

void mod_test_use_disc(const std::string& image_path)
{
    ModsState& s = mods_state();
    s.disc_path = image_path;
    // A path derived from the previous image must not outlive the change of disc.
    s.derived_disc_path.clear();
}

void mod_test_use_plan(const char* identity)
{
    ModsState& s = mods_state();
    s.mods_loaded = identity != nullptr;
    s.active_plan = ModPlan{};
    s.active_plan.valid = identity != nullptr;
    s.active_plan.fingerprint = identity != nullptr ? identity : "";
}

uint64_t mod_test_disc_file_reads() { return mods_state().disc_file_reads; }

void mod_test_reset()
{
    mod_test_use_disc("");
    mod_test_use_plan(nullptr);
    mods_state().disc_file_reads = 0;
}
