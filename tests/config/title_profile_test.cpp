// The title netplay profile registry: the registration rules, the answers with and without a
// profile, the aspect selection and the digest peers compare.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/title_profile.h"
#include "platform/checksum.h"

namespace {

// A record the registry accepts as it stands: an id, a name, and no optional strings or hook.
// Tests take a copy and edit it. The values are positional, so adding or moving a field in
// TitleNetplayProfile changes which value lands where.
TitleNetplayProfile base()
{
    return TitleNetplayProfile{"korv.demo", "Korvinale Demo", 1, 1, 0, 0, nullptr, nullptr, 0,
                               nullptr,     nullptr,          nullptr, nullptr};
}

// Stays 0 until the hook runs, then holds a * 10 + b, so one number shows both arguments.
uint32_t g_hook_args = 0;
// Returns a value other than 0 so that a real call can be told from the 0 that
// title_profile_call_digest_hook answers when it has no hook to call.
uint32_t hook(int32_t a, int32_t b)
{
    g_hook_args = uint32_t(a * 10 + b);
    return 0xC0FFEEu;
}

// Turns the C-style result into a string that can be compared. The buffer holds 64 hex digits and
// the closing NUL; "refused" contains letters that are not hex, so it cannot equal a digest.
std::string digest(const char* settings)
{
    char out[65];
    if (!title_profile_digest(settings, out)) return "refused";
    return out;
}

// Exactly 64 digits in mixed case, so the same text tests the length rule and the lower-casing.
const std::string k_hex64 = "0123456789ABCDEFabcdef0123456789abcdef0123456789ABCDEF0123456789";

// The registry is shared by the whole process and keeps the address of the registered record,
// which here is a local of the test body. Resetting on both sides stops one test from seeing a
// profile left by another.
class TitleProfile : public ::testing::Test {
protected:
    void SetUp() override { title_profile_reset(); }
    void TearDown() override { title_profile_reset(); }
};

}  // namespace

TEST_F(TitleProfile, RegistrationRules)
{
    // The two sides of the name limit: 63 characters register, 64 do not. Both strings must
    // outlive the records that point into them.
    const std::string name63(63, 'n'), name64(64, 'n');
    std::vector<std::pair<const char*, TitleNetplayProfile>> refused;
    auto add = [&](const char* why, void (*edit)(TitleNetplayProfile&)) {
        TitleNetplayProfile p = base();
        edit(p);
        refused.push_back({why, p});
    };
    add("no id", [](TitleNetplayProfile& p) { p.id = nullptr; });
    add("empty id", [](TitleNetplayProfile& p) { p.id = ""; });
    add("empty name", [](TitleNetplayProfile& p) { p.name = ""; });
    add("mask 8", [](TitleNetplayProfile& p) { p.aspect_modes = 8; });
    add("empty plug-in", [](TitleNetplayProfile& p) { p.renderer_plugin = ""; });
    add("package alone", [](TitleNetplayProfile& p) { p.settings_package = "pkg"; });
    add("empty feature", [](TitleNetplayProfile& p) {
        p.settings_package = "pkg";
        p.settings_feature = "";
    });
    // The package and feature are both given, so the missing renderer plug-in is the only reason
    // left to refuse the option. The next two cases isolate the package and the option value in
    // the same way.
    add("option without plug-in", [](TitleNetplayProfile& p) {
        p.settings_package = "pkg";
        p.settings_feature = "f";
        p.option_id = "o";
        p.option_value = "v";
    });
    add("option without package", [](TitleNetplayProfile& p) {
        p.renderer_plugin = "r";
        p.option_id = "o";
        p.option_value = "v";
    });
    add("option id alone", [](TitleNetplayProfile& p) {
        p.renderer_plugin = "r";
        p.settings_package = "pkg";
        p.settings_feature = "f";
        p.option_id = "o";
    });
    for (auto& r : refused) {
        EXPECT_EQ(title_profile_register(&r.second), 0) << r.first;
        // A refusal must leave the slot empty. That is also why this loop needs no reset between
        // records.
        EXPECT_EQ(title_profile_get(), nullptr) << r.first;
    }
    TitleNetplayProfile long_name = base();
    long_name.name = name64.c_str();
    EXPECT_EQ(title_profile_register(&long_name), 0);
    EXPECT_EQ(title_profile_register(nullptr), 0);

    TitleNetplayProfile first = base();
    first.name = name63.c_str();
    TitleNetplayProfile full = base();
    full.renderer_plugin = "r";
    full.settings_package = "pkg";
    full.settings_feature = "f";
    full.option_id = "o";
    full.option_value = "v";
    EXPECT_EQ(title_profile_register(&first), 1);
    EXPECT_EQ(title_profile_register(&first), 1);  // the same record again
    // This record is valid, as its registration after the reset below shows, so it is refused here
    // only because the slot is taken.
    EXPECT_EQ(title_profile_register(&full), 0);   // the first wins
    EXPECT_EQ(title_profile_get(), &first);
    EXPECT_STREQ(title_profile_name_or("none"), name63.c_str());
    title_profile_reset();
    EXPECT_STREQ(title_profile_name_or("none"), "none");
    EXPECT_EQ(title_profile_register(&full), 1);
}

TEST_F(TitleProfile, AnswersWithoutAProfile)
{
    EXPECT_EQ(title_profile_get(), nullptr);
    EXPECT_TRUE(title_profile_allows_rollback());
    EXPECT_TRUE(title_profile_allows_savestates());
    EXPECT_FALSE(title_profile_needs_gl_textures());
    for (int32_t kind : {0, 1, 2}) EXPECT_TRUE(title_profile_renderer_allowed(kind));
    EXPECT_FALSE(title_profile_select_aspect(0));
    EXPECT_EQ(title_profile_aspect_mode(), 0);
    // Without a profile the request to become active has no effect.
    title_profile_set_active(true);
    EXPECT_FALSE(title_profile_is_active());
    EXPECT_FALSE(title_profile_has_digest_hook());
    EXPECT_EQ(title_profile_call_digest_hook(), 0u);
    EXPECT_EQ(title_profile_mix_identity(0x1234u), 0x1234u);
    std::string lower = k_hex64;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // With no profile the digest is just the settings text in lower case, and an empty text stays
    // empty.
    EXPECT_EQ(digest(k_hex64.c_str()), lower);
    EXPECT_EQ(digest(""), "");
    EXPECT_EQ(digest(k_hex64.substr(1).c_str()), "refused");        // 63 digits
    // Dropping one digit and adding "g" keeps the length at 64, so only the check for hex digits
    // can refuse it.
    EXPECT_EQ(digest((k_hex64.substr(1) + "g").c_str()), "refused");  // not hex
    EXPECT_EQ(title_profile_set_settings_digest(k_hex64.c_str()), 0);  // no profile with a package
    // Clearing the settings digest succeeds even when setting one is refused.
    EXPECT_EQ(title_profile_set_settings_digest(""), 1);
}

TEST_F(TitleProfile, AspectModes)
{
    // Bit n of the mask allows mode n, and the lowest allowed mode is selected at registration: 6
    // is binary 110, so modes 1 and 2 are allowed and 1 is selected. Mask 0 reports mode 0 yet
    // lets no mode be selected.
    const struct {
        uint32_t mask;
        int32_t selected;
        std::vector<int> allowed;
    } cases[] = {
        {0, 0, {}}, {1, 0, {0}}, {6, 1, {1, 2}}, {4, 2, {2}}, {7, 0, {0, 1, 2}},
    };
    for (const auto& k : cases) {
        title_profile_reset();
        TitleNetplayProfile p = base();
        p.aspect_modes = k.mask;
        ASSERT_EQ(title_profile_register(&p), 1);
        EXPECT_EQ(title_profile_aspect_mode(), k.selected) << k.mask;
        // Runs one step past each end, so -1 and 3 must be refused for every mask.
        for (int mode = -1; mode <= 3; ++mode) {
            const bool allowed = std::find(k.allowed.begin(), k.allowed.end(), mode) != k.allowed.end();
            EXPECT_EQ(title_profile_select_aspect(mode), allowed) << k.mask << " mode " << mode;
            if (allowed) {
                EXPECT_EQ(title_profile_aspect_mode(), mode);
            }
        }
        // Drops the registry's pointer before p goes out of scope at the end of this pass.
        title_profile_reset();
    }
}

TEST_F(TitleProfile, ActiveProfileRules)
{
    TitleNetplayProfile p = base();
    p.allow_savestates = 0;
    p.allow_rollback = 0;
    p.needs_gl_textures = 1;
    p.digest_hook = hook;
    ASSERT_EQ(title_profile_register(&p), 1);
    // The rollback ban applies from registration, while the save state ban and the hook wait until
    // the profile is active.
    EXPECT_FALSE(title_profile_allows_rollback());
    EXPECT_TRUE(title_profile_allows_savestates());  // not active yet
    EXPECT_FALSE(title_profile_has_digest_hook());
    EXPECT_EQ(title_profile_call_digest_hook(), 0u);
    EXPECT_TRUE(title_profile_needs_gl_textures());
    // Needing GL textures leaves renderer kind 1 as the only one allowed of the three.
    EXPECT_FALSE(title_profile_renderer_allowed(0));
    EXPECT_TRUE(title_profile_renderer_allowed(1));
    EXPECT_FALSE(title_profile_renderer_allowed(2));
    title_profile_set_active(true);
    EXPECT_TRUE(title_profile_is_active());
    EXPECT_FALSE(title_profile_allows_savestates());
    EXPECT_TRUE(title_profile_has_digest_hook());
    EXPECT_EQ(title_profile_call_digest_hook(), 0xC0FFEEu);
    EXPECT_EQ(g_hook_args, 11u);  // called with (1, 1)
    title_profile_set_active(false);
    EXPECT_TRUE(title_profile_allows_savestates());
}

// The digest: SHA-256 over the domain tag, the settings text, the id, the name, six rule bytes
// and the renderer plug-in (only when the aspect is not 4:3), then the settings package part.
TEST_F(TitleProfile, DigestCoversEveryRule)
{
    TitleNetplayProfile p = base();
    p.aspect_modes = 3;
    p.renderer_plugin = "korv.gl";
    ASSERT_EQ(title_profile_register(&p), 1);
    // The byte layout, written out for this profile (4:3 selected: no plug-in).
    std::string bytes = std::string("korvinale-title-netplay-prof-1") + '\0';
    bytes += '\0';  // empty settings text
    bytes += std::string("korv.demo") + '\0' + "Korvinale Demo" + '\0';
    // The explicit length is needed: built from a plain C string, the text would end at the second
    // byte, which is 0. The leading 3 is the aspect mask.
    bytes += std::string("\x03\x00\x01\x01\x00\x00", 6);
    bytes += '\0';
    uint8_t sum[32];
    sha256(bytes.data(), bytes.size(), sum);
    char hex[65];
    // Each call writes two digits and a NUL, which the next call overwrites; the last NUL lands in
    // hex[64].
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
    const std::string plain = digest("");
    EXPECT_EQ(plain, std::string(hex));
    EXPECT_EQ(digest(""), plain);  // stable

    std::vector<std::string> seen = {plain};
    // Compares with every earlier digest, not just the previous one, so a change that brings back
    // an older value is caught too.
    auto differs = [&](const char* what) {
        const std::string d = digest("");
        for (const std::string& s : seen) EXPECT_NE(d, s) << what;
        seen.push_back(d);
    };
    ASSERT_TRUE(title_profile_select_aspect(1));  // 16:9: the mode and the plug-in count
    differs("aspect 16:9");
    EXPECT_NE(digest(k_hex64.c_str()), digest(""));
    // A second copy of the text at another address gives the same digest, so the content counts
    // and not the pointer.
    EXPECT_EQ(digest(k_hex64.c_str()), digest(std::string(k_hex64).c_str()));
    // The registry reads through the pointer it was given, so editing p in place changes the next
    // digest without registering again. The edits add up from here on.
    p.allow_rollback = 0;
    differs("rollback");
    p.allow_savestates = 0;
    differs("save states");
    p.netplay_boot_skip = 1;
    differs("boot skip");
    p.needs_gl_textures = 1;
    differs("gl textures");
    p.renderer_plugin = "korv.gl2";
    differs("plug-in");
    p.settings_package = "pkg";
    p.settings_feature = "feature";
    differs("settings package");
    // Accepted now because the profile names a settings package; without a profile the same call
    // is refused.
    EXPECT_EQ(title_profile_set_settings_digest(k_hex64.c_str()), 1);
    differs("settings digest");
    EXPECT_EQ(title_profile_set_settings_digest("xyz"), 0);
    p.option_id = "o";
    p.option_value = "v";
    differs("option");
    // Must come after the option is set. Cleared before that, the state would equal the "settings
    // package" step and repeat its digest.
    EXPECT_EQ(title_profile_set_settings_digest(""), 1);
    differs("settings digest cleared");

    const uint32_t mixed = title_profile_mix_identity(0);
    EXPECT_NE(mixed, 0u);
    // Fits an exclusive-or with one fixed word w: 0 gives w, and all ones give ~w.
    EXPECT_EQ(title_profile_mix_identity(0xFFFFFFFFu), ~mixed);
    // Going back to 4:3 must change the mixed word, so it follows the current selection and is not
    // fixed at registration.
    ASSERT_TRUE(title_profile_select_aspect(0));
    EXPECT_NE(title_profile_mix_identity(0), mixed);
}
