// What the user chose for the mod packages: one ModSelection per package id (the manager's
// `selections`, kept in state.toml), holding the package switch, the wanted version and the
// option values, and one ModFeatureSelection per feature. Values are kept as text ("true" /
// "false", decimal integers, choice values); every map is ordered by byte comparison of its
// keys.
#pragma once

#include <map>
#include <string>

namespace KorvinaleV4 {

struct ModFeatureSelection {
    bool enabled = false;
    // True when the state was chosen (by the user, or read from state.toml); while false the
    // feature's default_enabled counts and the entry only carries values and resource paths.
    bool is_explicit = false;
    std::map<std::string, std::string> values;     // option id -> value text
    std::map<std::string, std::string> resources;  // resource id -> path (UTF-8)
};

struct ModSelection {
    bool enabled = false;   // switches a legacy package; feature-style packages go by feature
    std::string version;    // wanted version text; empty picks the newest installed version
    std::map<std::string, std::string> values;  // option values of a legacy package
    std::map<std::string, ModFeatureSelection> features;
};

// Package id -> selection.
using ModSelections = std::map<std::string, ModSelection>;

}  // namespace KorvinaleV4
