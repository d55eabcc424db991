// Media preparation: for every switched-on feature of every package that names a media
// preparer, the registered preparer builds the package's media from the user's own, and each
// output it returns is bound to its declared, verified resource. The selections change only
// when every preparer has succeeded.
#include "mods/mod_package_manager.h"

#include "diag/diag_rings.h"
#include "mods/mod_checks.h"
#include "mods/mod_constraints.h"
#include "mods/mod_registries.h"

#include <cstring>
#include <exception>

namespace fs = std::filesystem;

namespace KorvinaleV4 {

namespace {

// Stage number call_preparer passes to launch_timing_begin for a preparer run.
constexpr uint32_t k_launch_stage_media_preparer = 5;

// Copies a label into a 64-byte record field; true when it had to be cut to 63 bytes.
bool put_label(char (&field)[64], const std::string& text)
{
    // One byte is kept for the terminator: a 70-byte text is copied as 63 bytes and reported as
    // cut, while a text of exactly 63 bytes fits and is not.
    const size_t n = text.size() < sizeof field - 1 ? text.size() : sizeof field - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
    return n < text.size();
}

bool targets_game(const ModPackage& package, const std::string& game_id)
{
    // A "*" target matches whatever game is asked for; a package with an empty target list matches
    // none and is skipped by the caller.
    for (const ModTarget& t : package.targets) {
        if (t.game_id == "*" || t.game_id == game_id) return true;
    }
    return false;
}

// Calls the preparer inside a launch phase; false with the failure text.
bool call_preparer(const MediaPreparer& preparer, const MediaPreparationRequest& request, const std::string& package_id,
                   const ModPackage& package, std::map<std::string, fs::path>& outputs, std::string& failure)
{
    // The scope is opened before the call and committed after the catch block, so a preparer that
    // reports failure or throws a std::exception still leaves a record, with ok 0.
    LaunchTimingScope scope;
    launch_timing_begin(&scope, k_launch_stage_media_preparer);
    const bool cut_package = put_label(scope.record.package, package_id);
    const bool cut_feature = put_label(scope.record.feature, request.feature);
    scope.record.labels_truncated = (cut_package || cut_feature) ? 1 : 0;
    bool ok = false;
    try {
        std::string error;
        // An empty preparer is not called and counts as a failure. When the preparer throws, this
        // assignment never happens and ok keeps its false.
        ok = preparer && preparer(request, outputs, error);
        if (!ok) failure = package.name + ": " + error;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    scope.record.ok = ok ? 1 : 0;
    launch_timing_commit(&scope);
    return ok;
}

}  // namespace

bool ModPackageManager::run_media_preparer(const std::string& game_id, const fs::path& image,
                                           const fs::path& imports_folder, std::string* message, bool use_second)
{
    auto fail = [&](const std::string& text) {
        if (message) *message = text;
        return false;
    };
    // The checked selection only decides which features run. Results go into a copy of the stored
    // selections, so what the check worked out is not written back as the user's choice.
    const ModSelections effective = check_selection(nullptr, nullptr, nullptr);
    ModSelections working = selections;
    for (const auto& entry : catalog) {
        const std::string& p = entry.first;
        const ModPackage* v = selected_package(p);
        if (!v || v->prepare.empty() || !targets_game(*v, game_id)) continue;
        const ModSelection& sel = mod_selection_of(effective, p);
        for (const ModFeature& f : v->features) {
            if (!mod_feature_effective(f, sel)) continue;
            // Looked up only once a feature is known to be on, so a package whose features are all
            // off does not fail for a missing preparer.
            const MediaPreparerEntry* preparer = media_preparer_find(v->prepare);
            if (!preparer) return fail(v->name + ": media preparer is not installed");
            MediaPreparationRequest request;
            request.package = v;
            request.feature = f.id;
            request.image = image;
            request.imports_folder = imports_folder;
            // The parent of the manager's root: a root of "/g/mods" gives "/g".
            request.game_folder = root.parent_path();
            for (const ModResource& r : v->resources) {
                if (r.feature != f.id || !r.input_only) continue;
                const fs::path path = resource_path(p, f.id, r.id);
                // Only a required input stops the run here. An optional one without a file is
                // still entered in the inputs, with an empty path, so a preparer must expect that.
                if (path.empty() && r.required) return fail(v->name + ": select " + r.label);
                request.inputs[r.id] = path;
            }
            // Fresh for each feature; otherwise the check for omitted outputs below could be
            // satisfied by an earlier feature's result.
            std::map<std::string, fs::path> outputs;
            std::string failure;
            if (!call_preparer(use_second ? preparer->second : preparer->first, request, p, *v, outputs, failure)) {
                return fail(failure);
            }
            for (const auto& out : outputs) {
                const ModResource* r = mod_find_resource(v->resources, f.id, out.first);
                // An output id must belong to this same feature, must not be one of its inputs and
                // must carry a digest in the manifest. One bad id fails the whole run.
                if (!r || r->input_only || r->sha256.empty()) return fail("preparer returned an undeclared or unverified output");
                working[p].features[f.id].resources[out.first] = out.second.u8string();
            }
            for (const ModResource& r : v->resources) {
                if (r.feature == f.id && !r.input_only && r.required && !outputs.count(r.id)) {
                    return fail(v->name + ": preparer omitted " + r.label);
                }
            }
        }
    }
    // The single write to the manager's selections. The failure returns above leave before it, so
    // bindings already gathered from earlier packages are dropped with the copy.
    selections = working;
    return true;
}

}  // namespace KorvinaleV4
