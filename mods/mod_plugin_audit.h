// The mod plug-in audit (--audit-mod-plugins): reads every manifest.toml under the given
// folders and lists the built-in extensions that no manifest declares, which can never run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KorvinaleV4 {

struct ModPluginAudit {
    std::vector<std::string> undeclared;       // registered extension ids no manifest declares
    std::vector<std::string> declared;         // declared plug-in ids, distinct, ascending
    std::vector<std::string> manifest_errors;  // one line per folder or manifest not audited
    uint64_t manifests = 0;                    // manifests read successfully
};

ModPluginAudit audit_mod_plugins(const std::vector<std::filesystem::path>& folders);

}  // namespace KorvinaleV4
