// ModPackageManager::read_manifest: the fixture packages read field by field, and a table of
// manifests (one folder each) with the message every rule refuses with, by section.
#include "mods/mod_package_manager.h"
#include "tests/support/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace KorvinaleV4;
namespace fs = std::filesystem;

namespace {

// The folders and payload paths expected below are built from this same path, so they compare
// equal to what the reader returns. KORV_SOURCE_DIR has to come from the build, since nothing here
// defines it.
const fs::path k_fixtures = fs::path(KORV_SOURCE_DIR) / "tests" / "mods" / "fixtures";
// This is the declared digest of the 16 bytes "overlay payload\n", which the overlay link test
// also writes to disk. Text and digest have to change together.
const char* const k_payload_sha = "688467f3a2a4f9f7606f41033329fdd57200dee97a5a812da1d8f32fdc12d587";

// A helper that returns a value cannot use ASSERT macros, so a failed read is only recorded with
// its error text. The caller then goes on with whatever the record holds.
ModPackage read_ok(const fs::path& manifest)
{
    ModPackage p;
    std::string error;
    EXPECT_TRUE(ModPackageManager::read_manifest(manifest, p, &error)) << error;
    return p;
}

}  // namespace

TEST(ModManifest, ReadsTheFeatureStyleFixture)
{
    const ModPackage p = read_ok(k_fixtures / "feature" / "manifest.toml");
    EXPECT_EQ(p.format_version, 9);
    EXPECT_EQ(p.id, "widescreen-pack");
    EXPECT_EQ(p.version, "1.4.0-rc.2");
    EXPECT_EQ(p.name, "Widescreen pack");
    EXPECT_EQ(p.author, "Korvinale team");
    // ASSERT on a list size ends the test when the list is too short, so the indexing that follows
    // cannot run past its end. The same pattern guards every list indexed below.
    ASSERT_EQ(p.author_links.size(), 2u);
    EXPECT_EQ(p.author_links[1].name, "Forum");
    EXPECT_EQ(p.author_links[1].url, "http://forum.example.org");
    EXPECT_EQ(p.license, "MIT");
    EXPECT_EQ(p.source_name, "Project page");
    EXPECT_EQ(p.resolver, "builtin:widescreen");
    EXPECT_EQ(p.prepare, "disc-import");
    EXPECT_EQ(p.save_compatibility, "isolated");
    EXPECT_EQ(p.channel, MOD_CHANNEL_EXPERIMENTAL);
    EXPECT_EQ(p.origin, 1);
    EXPECT_FALSE(p.shadows_bundled);
    EXPECT_EQ(p.folder, k_fixtures / "feature");
    ASSERT_EQ(p.targets.size(), 1u);
    EXPECT_EQ(p.targets[0].exe_sha256, "ABCDEF");  // kept as written
    ASSERT_EQ(p.dependencies.size(), 2u);
    EXPECT_EQ(p.dependencies[0].version, ">=1.0.0");
    EXPECT_EQ(p.dependencies[1].version, "*");
    EXPECT_EQ(p.conflicts, std::vector<std::string>{"old-widescreen"});

    ASSERT_EQ(p.features.size(), 2u);
    // Having features does not decide this by itself: the legacy package in the next test ends up
    // with a feature as well, but an implicit one.
    EXPECT_FALSE(mod_package_is_legacy(p));
    EXPECT_TRUE(p.features[0].default_enabled);
    EXPECT_EQ(p.features[0].group, "General");
    EXPECT_EQ(p.features[0].channel, MOD_CHANNEL_EXPERIMENTAL);  // the package's
    EXPECT_EQ(p.features[1].channel, MOD_CHANNEL_STABLE);        // its own
    EXPECT_EQ(p.features[1].group, "Display");
    EXPECT_TRUE(p.features[1].hidden);
    EXPECT_FALSE(p.features[1].implicit);

    ASSERT_EQ(p.options.size(), 5u);
    EXPECT_EQ(p.options[0].type, MOD_OPTION_INTEGER);
    // Defaults stay text for every option type, while min and step are numbers. Here -4 is
    // selectable because it lies one step of 4 above the minimum of -8.
    EXPECT_EQ(p.options[0].default_value, "-4");
    EXPECT_EQ(p.options[0].min, -8);
    EXPECT_EQ(p.options[0].step, 4);
    EXPECT_EQ(p.options[1].step, 1);
    EXPECT_EQ(p.options[2].type, MOD_OPTION_CHOICE);
    ASSERT_EQ(p.options[2].choices.size(), 2u);
    EXPECT_EQ(p.options[2].choices[1].value, "ultra");
    EXPECT_EQ(p.options[2].choices[1].label, "Ultra wide");
    EXPECT_EQ(p.options[3].default_value, "true");
    EXPECT_EQ(p.options[4].disabled_by, "enabled");

    ASSERT_EQ(p.resources.size(), 2u);
    EXPECT_EQ(p.resources[0].size, 1234);
    EXPECT_EQ(p.resources[0].shared_source, "stock-disc");
    EXPECT_TRUE(p.resources[0].input_only);
    EXPECT_EQ(p.resources[1].default_path, "fonts/default");
    EXPECT_TRUE(p.resources[1].required);
    EXPECT_EQ(p.resources[1].size, 0);

    ASSERT_EQ(p.constraints.size(), 2u);
    EXPECT_EQ(p.constraints[0].kind, MOD_CONSTRAINT_ORDERED_INTEGER);
    // The extra parentheses keep the comma between the braces from splitting the macro's
    // arguments. One-element lists, such as the conflicts above, do without them.
    EXPECT_EQ(p.constraints[0].options, (std::vector<std::string>{"width", "height"}));
    EXPECT_EQ(p.constraints[1].kind, MOD_CONSTRAINT_REQUIRES_FEATURE);
    EXPECT_EQ(p.constraints[1].requires_value, "wide");

    ASSERT_EQ(p.requirements.size(), 1u);
    EXPECT_EQ(p.requirements[0].version, "*");
    EXPECT_EQ(p.requirements[0].conditions, (ModConditions{{"mode", "ultra"}}));

    ASSERT_EQ(p.patches.size(), 3u);
    // The value is 2147549184 in decimal, which is above the largest signed 32-bit integer.
    EXPECT_EQ(p.patches[0].offset, 0x80010000);
    EXPECT_EQ(p.patches[0].expected, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(p.patches[0].replace, (std::vector<uint8_t>{0, 0, 0, 0}));
    // The three patches carry the orders 0, -5 and 2 in list position, so an order may be negative
    // and reading does not sort the list by it.
    EXPECT_EQ(p.patches[0].order, 0);
    EXPECT_EQ(p.patches[1].order, -5);
    // The replacement comes from an option's value here instead of a fixed byte list. The encoding
    // spreads a 32-bit value over a lui/ori instruction pair, eight bytes in all.
    EXPECT_EQ(p.patches[1].replace_from.option, "height");
    EXPECT_EQ(p.patches[1].replace_from.encoding, MOD_ENCODING_MIPS_LUI_ORI_U32);
    EXPECT_TRUE(p.patches[1].replace_from.omit_when_default);
    // The flag tells whether when_integer was given at all, so it is tested before the condition's
    // members are. With GE and 50, a value of 50 satisfies the condition and 49 does not.
    ASSERT_TRUE(p.patches[1].has_when_integer);
    EXPECT_EQ(p.patches[1].when_integer.op, MOD_OP_GE);
    EXPECT_EQ(p.patches[1].when_integer.value, 50);
    EXPECT_EQ(p.patches[2].target, MOD_TARGET_DISC_USER);
    EXPECT_EQ(p.patches[2].order, 2);
    EXPECT_EQ(p.patches[2].when_option, "mode");
    EXPECT_EQ(p.patches[2].when_value, "ultra");
    // One patch can hold several fields, each with its own offset and its own source of bytes: the
    // first has literal bytes, the second an encoding. A u16le field at offset 2 covers bytes 2
    // and 3.
    ASSERT_EQ(p.patches[2].fields.size(), 2u);
    EXPECT_EQ(p.patches[2].fields[0].replace, std::vector<uint8_t>{0xFF});
    EXPECT_EQ(p.patches[2].fields[1].offset, 2);
    EXPECT_EQ(p.patches[2].fields[1].encoding, MOD_ENCODING_U16LE);
    EXPECT_EQ(p.patches[2].fields[1].addend, 8);

    ASSERT_EQ(p.overlays.size(), 2u);
    // The file name is resolved against the package folder, so the record holds a full path and
    // not the manifest's text.
    EXPECT_EQ(p.overlays[0].path, k_fixtures / "feature" / "media" / "payload.bin");
    EXPECT_EQ(p.overlays[0].size, 16u);
    EXPECT_EQ(p.overlays[0].sha256, k_payload_sha);
    EXPECT_EQ(p.overlays[0].order, 0);
    // The condition can name a feature of another package and can ask for it to be off, as enabled
    // = false does here. An overlay without a condition leaves the flag false, as the second one
    // shows.
    ASSERT_TRUE(p.overlays[0].has_when_feature);
    EXPECT_EQ(p.overlays[0].when_feature.package, "core-fixes");
    EXPECT_FALSE(p.overlays[0].when_feature.enabled);
    EXPECT_EQ(p.overlays[1].path, p.overlays[0].path);  // a backslash separates as well
    EXPECT_EQ(p.overlays[1].target, MOD_TARGET_DISC_USER);
    EXPECT_EQ(p.overlays[1].order, 7);
    EXPECT_FALSE(p.overlays[1].has_when_feature);

    ASSERT_EQ(p.plugins.size(), 2u);
    EXPECT_TRUE(p.plugins[0].local_view);
    // The three flags are independent: asking for local_view turns on neither of the others.
    EXPECT_FALSE(p.plugins[0].input || p.plugins[0].host_output);
    EXPECT_EQ(p.plugins[1].id, "widescreen.hud");  // two plug-ins may name one extension
    EXPECT_FALSE(p.plugins[1].local_view || p.plugins[1].input || p.plugins[1].host_output);
    EXPECT_EQ(p.plugins[1].order, 1);
    // Conditions pair an option id with the value's text, so a boolean appears as "true" in
    // quotes.
    EXPECT_EQ(p.plugins[1].conditions, (ModConditions{{"enabled", "true"}}));
    EXPECT_TRUE(p.derived_discs.empty());
}

// A package in the old style still yields a feature list with one entry, and its options and
// patches are tied to that entry's id.
TEST(ModManifest, ReadsTheLegacyFixture)
{
    const ModPackage p = read_ok(k_fixtures / "legacy" / "manifest.toml");
    EXPECT_TRUE(mod_package_is_legacy(p));
    ASSERT_EQ(p.features.size(), 1u);
    const ModFeature& f = p.features[0];
    EXPECT_EQ(f.id, "legacy");
    EXPECT_EQ(f.name, "Old fix");
    EXPECT_EQ(f.author, "Someone");
    EXPECT_EQ(f.description, "A fix from before features.");
    EXPECT_EQ(f.group, "General");
    EXPECT_EQ(f.channel, MOD_CHANNEL_DEVELOPER);
    EXPECT_FALSE(f.default_enabled);
    EXPECT_FALSE(f.hidden);
    // This mark separates the feature the reader supplies for a legacy package from a declared
    // one, which has it false in the test above.
    EXPECT_TRUE(f.implicit);
    ASSERT_EQ(p.options.size(), 1u);
    EXPECT_EQ(p.options[0].feature, "legacy");  // whatever the entry says
    ASSERT_EQ(p.patches.size(), 1u);
    EXPECT_EQ(p.patches[0].feature, "legacy");
    EXPECT_EQ(p.patches[0].target, MOD_TARGET_DISC_RAW);  // "disc"
    EXPECT_EQ(p.patches[0].offset, 2350);
    ASSERT_EQ(p.derived_discs.size(), 1u);
    const ModDerivedDisc& d = p.derived_discs[0];
    EXPECT_EQ(d.kind, "vcdiff");
    EXPECT_EQ(d.patch, k_fixtures / "legacy" / "patch.vcdiff");
    EXPECT_EQ(d.output_size, 1000);
    EXPECT_EQ(d.when_option, "speed");
    // The option's value is held as text here too, although it looks like a number.
    EXPECT_EQ(d.when_value, "3");
}

TEST(ModManifest, StartsFromADefaultRecordAndReportsThePath)
{
    // The record is filled on purpose before the failing read. If the reader added to what it was
    // given, the two features of this fixture would still be there afterwards.
    ModPackage p = read_ok(k_fixtures / "feature" / "manifest.toml");
    TempFolder dir("korv-mods-");
    const std::string path = dir.write("manifest.toml", "format_version = 1\n");
    std::string error;
    EXPECT_FALSE(ModPackageManager::read_manifest(path, p, &error));
    // rfind with a start position of 0 can match only at the front, which makes this a "starts
    // with" test.
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("\"id\""), std::string::npos) << error;  // the library's missing-key text
    // A failed read does not put the old record back. The features are gone and format_version has
    // gone from 9 to 1, so a caller must not go on using the earlier contents.
    EXPECT_TRUE(p.features.empty());
    EXPECT_EQ(p.format_version, 1);
    // The error text is optional, and a null pointer changes nothing about the result.
    EXPECT_FALSE(ModPackageManager::read_manifest(path, p, nullptr));

    const std::string missing = dir / "nowhere/manifest.toml";
    EXPECT_FALSE(ModPackageManager::read_manifest(missing, p, &error));
    // The path shows up twice because the reader puts its own prefix before the library's message,
    // which already ends with the file name.
    EXPECT_EQ(error, missing + ": toml::parse: file open error -> " + missing);

    // The byte 0xFF cannot occur anywhere in valid UTF-8. The escape ends at the backslash that
    // follows it, so the closing quote stays a separate character.
    const std::string bad_utf8 = dir.write("bad.toml", "name = \"\xff\"\n");
    EXPECT_FALSE(ModPackageManager::read_manifest(bad_utf8, p, &error));
    EXPECT_NE(error.find("not valid UTF-8"), std::string::npos) << error;
}

TEST(ModManifest, OverlayPayloadsMayNotLeaveThePackageThroughLinks)
{
    TempFolder dir("korv-mods-");
    // The file outside the package has exactly the bytes whose digest the manifest declares. The
    // refusal below can therefore only come from where the link leads, not from a digest mismatch.
    dir.write("secret.bin", "overlay payload\n");
    // The std::string around the raw text is needed because two character pointers cannot be
    // joined with +.
    const std::string manifest = dir.write("pkg/manifest.toml", std::string(R"(format_version = 9
id = "p"
version = "1.0.0"
name = "P"
[[target]]
game_id = "G"
disc_sha256 = "1111111111111111111111111111111111111111111111111111111111111111"
[[feature]]
id = "main"
name = "Main"
[[overlay]]
feature = "main"
target = "disc_raw"
offset = 0
file = "link.bin"
sha256 = ")") + k_payload_sha + "\"\n");
    fs::create_symlink(fs::path(dir.path) / "secret.bin", fs::path(dir.path) / "pkg" / "link.bin");
    ModPackage p;
    std::string error;
    EXPECT_FALSE(ModPackageManager::read_manifest(manifest, p, &error));
    EXPECT_EQ(error, manifest + ": overlay file path is unsafe");

    // A link that stays inside the package is followed.
    fs::remove(fs::path(dir.path) / "pkg" / "link.bin");
    // The payload is the same as before, so the only thing that differs from the refused case is
    // the place the link points to.
    dir.write("pkg/real.bin", "overlay payload\n");
    // A relative link target is resolved from the link's own folder, so this one leads to
    // pkg/real.bin.
    fs::create_symlink("real.bin", fs::path(dir.path) / "pkg" / "link.bin");
    EXPECT_TRUE(ModPackageManager::read_manifest(manifest, p, &error)) << error;
}

TEST(ModManifest, DerivedDiscPatchesMayNotLeaveThePackageThroughLinks)
{
    TempFolder dir("korv-mods-");
    dir.write("outside.vcdiff", "x");
    // The text has the form of a lowercase SHA-256 but is not the digest of "x". That the error
    // names the path shows that the path rule decides before any digest could.
    const std::string h(64, '4');
    const std::string manifest = dir.write("pkg/manifest.toml", R"(format_version = 1
id = "p"
version = "1.0.0"
name = "P"
[[target]]
game_id = "G"
[[derived_disc]]
patch = "d.vcdiff"
patch_sha256 = ")" + h + R"("
output_size = 1
output_sha256 = ")" + h + "\"\n");
    fs::create_symlink(fs::path(dir.path) / "outside.vcdiff", fs::path(dir.path) / "pkg" / "d.vcdiff");
    ModPackage p;
    std::string error;
    // No feature is declared in this manifest, so the link rule is tested here on a package in the
    // legacy style.
    EXPECT_FALSE(ModPackageManager::read_manifest(manifest, p, &error));
    EXPECT_EQ(error, manifest + ": derived_disc patch path is unsafe");
}
