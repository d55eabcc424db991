// What every netplay mod path shares: the feature-list syntax in which a host names features
// and option values, the reset to a vanilla session, this machine's netplay resolution and its
// comparison with the host's content fingerprint, and the plans that follow a host or a LAN.
//
// Feature list: tokens separated by ','; a token is a name, or name '=' value. One ',' at the
// very end is ignored. A value is option items separated by '+', each "option~value" (the
// option id is at least one character; one '+' at the very end is ignored).
// Example: "hud=scale~2+mode~wide,music".
#pragma once

#include "mods/mod_package_manager.h"

#include <string>
#include <vector>
#include <vector>

struct NetplayHostSettings;
struct TitleNetplayProfile;

namespace KorvinaleV4 {

// The session becomes vanilla: the title profile inactive, and (with the mods loaded) every
// plan, disc extent, sector index and flag of the runtime emptied. Always true; *error emptied.
bool mod_netplay_clear_mods(std::string* error);
// The content fingerprint of this machine's netplay resolution (no disc digest), or "" when
// the mods are not loaded, the plan is not valid or a resource lacks verified media.
std::string mod_netplay_resolve_plan();
// True when no session fingerprint is set or this machine's resolution reproduces it.
bool mod_netplay_compare_with_host(std::string* error);
// Splits a token at its first '=' (no '=': the value is empty).
void mod_netplay_split_token(const std::string& token, std::string* name, std::string* value);
// Applies the option items of the first token naming the feature with a non-empty value.
bool mod_netplay_parse_options(ModPackageManager& manager, const std::string& package_id,
                               const std::string& feature_id, const char* list, std::string* error);
// The list names the feature.
bool mod_netplay_feature_listed(const char* list, const ModFeature& feature);
// The own-view keys ("package/feature") of a plan: features whose whole contribution is
// plug-ins with a netplay role, in key order, none of a package that derives a disc.
std::vector<std::string> mod_netplay_own_view_features(const ModPlan& plan);
// Puts the user's own selections back after a session (the saved restore point).
void mod_netplay_restore_user_mods();

}  // namespace KorvinaleV4


// ---- A title's own netplay profile ----
// Applies the title's netplay mod profile for the disc (start-up, for a session with a
// registered profile); false with *error set when it cannot.
bool title_netplay_apply_profile(const char* disc_path, std::string* error);
// The settings fingerprint of the profile's settings feature: with an offer that holds a plan
// (valid, mod_count non-zero) the offer's values over the manifest defaults, else the user's
// values; plan.selections receives the settings selection. "" for a profile without settings.
bool title_netplay_settings_fingerprint(const TitleNetplayProfile* profile, const NetplayHostSettings* offer,
                                        KorvinaleV4::ModPlan& plan, std::string& fingerprint, std::string* error);
// The settings fingerprint of a host's settings offer for the registered profile.
bool title_netplay_check_offer(const NetplayHostSettings* offer, std::string& fingerprint, std::string* error);

