// The post-processing preset language, the built-in presets and the preset slots with the
// user's preset file (no GL context: the slots load without one).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include "platform/env.h"
#include "platform/files.h"
#include "render_gl/postfx.h"
#include "render_gl/render_gl.h"

namespace fs = std::filesystem;

namespace {

// A loader that accepts every argument and returns it as the shader text.
char* echo_loader(const char* argument, const char*, char*, int32_t)
{
    // The length leaves out the terminator, so n + 1 bytes are allocated and copied to bring it
    // along. The text has to be a heap block of its own, because the preset keeps it after the
    // call and postfx_free releases it later.
    const size_t n = std::strlen(argument);
    char* out = static_cast<char*>(std::malloc(n + 1));
    std::memcpy(out, argument, n + 1);
    return out;
}

// One parse result. The preset holds raw shader pointers, so copying a Parsed copies the pointers
// and not the texts: a test that parsed successfully calls postfx_free on one copy only. After a
// failed parse the shader pointers are null and nothing is left to release.
struct Parsed {
    int32_t ok;
    std::string error;
    PostfxPreset preset;
};

// Runs postfx_parse with the fixed preset name "test". The result and the error buffer start
// zeroed, so the error reads as empty unless the parser writes one. Passing nullptr as the loader
// leaves only the "builtin:" shaders available, while the default echo_loader lets a test use any
// word as a shader.
Parsed parse(const std::string& text, PostfxShaderLoader loader = echo_loader)
{
    Parsed p{};
    char error[256] = {};
    p.ok = postfx_parse(text.c_str(), "test", loader, nullptr, &p.preset, error, int32_t(sizeof error));
    p.error = error;
    return p;
}

// The label goes into the failure trace, and the message is compared whole, so a changed word or
// line number fails the case.
struct BrokenCase {
    const char* what;
    std::string text;
    std::string message;
};

std::string passes(int n)
{
    std::string t = "pfx 1\n";
    for (int i = 0; i < n; ++i) t += "pass p" + std::to_string(i) + "\n shader x\n";
    return t;
}

TEST(PostfxParse, BrokenPresetsGiveOneMessageAndAnEmptyPreset)
{
    const BrokenCase cases[] = {
        {"empty text", "", "line 0: empty preset"},
        {"comments only", "# a\n\n   # b\n", "line 3: empty preset"},
        {"version 2", "pfx 2\npass a\n shader x\n", "line 1: expected 'pfx 1' first"},
        {"no version", "pfx\n", "line 1: expected 'pfx 1' first"},
        {"other first word", "\n# c\npass a\n", "line 3: expected 'pfx 1' first"},
        {"version word cut to 15", "pfx 1xxxxxxxxxxxxxxxxxxx\n", "line 1: expected 'pfx 1' first"},
        {"no passes", "pfx 1\n\n", "line 2: no passes"},
        {"directive before a pass", "pfx 1\nshader x\n", "line 2: 'shader' outside a pass"},
        {"pass without name", "pfx 1\npass   # name?\n", "line 2: pass needs a name"},
        {"duplicate pass", "pfx 1\npass a\n shader x\npass a\n", "line 4: duplicate pass 'a'"},
        {"seventeen passes", passes(17), "line 34: more than 16 passes"},
        {"shader without argument", "pfx 1\npass a\n shader\n", "line 3: shader needs an argument"},
        {"input with one word", "pfx 1\npass a\n shader x\n input u_tex\n", "line 4: input <sampler> <source>"},
        {"five inputs",
         "pfx 1\npass a\n shader x\n input a source\n input b source\n input c mask\n input d source_down\n"
         " input e source\n",
         "line 8: more than 4 inputs"},
        {"previous in the first pass", "pfx 1\npass a\n shader x\n input t previous\n",
         "line 4: the first pass has no previous"},
        {"unknown input", "pfx 1\npass a\n shader x\n input t b\n",
         "line 4: unknown input 'b' (source, mask, previous or an earlier pass)"},
        {"own name as input", "pfx 1\npass a\n shader x\n input t a\n",
         "line 4: unknown input 'a' (source, mask, previous or an earlier pass)"},
        {"scale above 4", "pfx 1\npass a\n shader x\n scale 4.01\n", "line 4: scale must be in (0, 4]"},
        {"scale 0", "pfx 1\npass a\n shader x\n scale 0\n", "line 4: scale must be in (0, 4]"},
        {"scale -1", "pfx 1\npass a\n shader x\n scale -1\n", "line 4: scale must be in (0, 4]"},
        {"scale missing", "pfx 1\npass a\n shader x\n scale\n", "line 4: scale must be in (0, 4]"},
        {"scale not a number", "pfx 1\npass a\n shader x\n scale half\n", "line 4: scale must be in (0, 4]"},
        {"scale nan", "pfx 1\npass a\n shader x\n scale nan\n", "line 4: scale must be in (0, 4]"},
        {"format", "pfx 1\npass a\n shader x\n format rgb10\n", "line 4: format must be rgba8 or rgba16f"},
        {"filter", "pfx 1\npass a\n shader x\n filter cubic\n", "line 4: filter must be linear or nearest"},
        {"blend", "pfx 1\npass a\n shader x\n blend add\n", "line 4: blend must be replace or screen"},
        {"generated", "pfx 1\npass a\n shader x\n generated skip\n", "line 4: generated must be reuse or run"},
        {"choice word cut to 15", "pfx 1\npass a\n shader x\n format rgba8aaaaaaaaaaaaaaaaa\n",
         "line 4: format must be rgba8 or rgba16f"},
        {"uniform without name", "pfx 1\npass a\n shader x\n uniform\n", "line 4: uniform needs a name"},
        {"uniform without values", "pfx 1\npass a\n shader x\n uniform u_k # none\n",
         "line 4: uniform 'u_k' needs 1..4 values"},
        {"uniform bad number", "pfx 1\npass a\n shader x\n uniform u_k 1x\n", "line 4: bad number '1x'"},
        {"uniform bad second number", "pfx 1\npass a\n shader x\n uniform u_k 1 2,\n", "line 4: bad number '2,'"},
        {"nine uniforms",
         "pfx 1\npass a\n shader x\n uniform a 1\n uniform b 1\n uniform c 1\n uniform d 1\n uniform e 1\n"
         " uniform f 1\n uniform g 1\n uniform h 1\n uniform\n",
         "line 12: more than 8 uniforms"},
        {"unknown directive", "pfx 1\npass a\n shader x\n Shader y\n", "line 4: unknown directive 'Shader'"},
        {"second pfx line", "pfx 1\npass a\n shader x\npfx 1\n", "line 4: unknown directive 'pfx'"},
        {"pass without shader", "pfx 1\npass a\n shader x\npass b\n input t previous\n",
         "pass 'b' has no shader"},
        {"screen before the last pass", "pfx 1\npass a\n shader x\n blend screen\npass b\n shader y\n",
         "pass 'a': only the last pass may blend"},
    };
    for (const BrokenCase& c : cases) {
        // The loop goes on after a failed expectation, so the label is what tells which row of the
        // table broke.
        SCOPED_TRACE(c.what);
        Parsed p = parse(c.text);
        EXPECT_EQ(p.ok, 0);
        EXPECT_EQ(p.error, c.message);
        EXPECT_EQ(p.preset.pass_count, 0);
        // Walks the whole fixed array and not just pass_count entries, which is 0 here. Many cases
        // fail after a shader was already stored, and those pointers must be null as well.
        for (const PostfxPass& pass : p.preset.passes) EXPECT_EQ(pass.shader, nullptr);
    }
}

// Fixes the values a pass has when its directives are left out: full scale, rgba8, linear, run on
// generated frames, and replace. The zeros are the first choice of each pair, and the next test
// shows the second one as 1.
TEST(PostfxParse, OnePassDefaults)
{
    Parsed p = parse("pfx 1\npass a\nshader builtin:blur\n", nullptr);
    ASSERT_EQ(p.ok, 1) << p.error;
    EXPECT_STREQ(p.preset.name, "test");
    ASSERT_EQ(p.preset.pass_count, 1);
    const PostfxPass& a = p.preset.passes[0];
    EXPECT_STREQ(a.name, "a");
    EXPECT_EQ(a.scale, 1.0f);
    EXPECT_EQ(a.format, 0);
    EXPECT_EQ(a.filter, 0);
    EXPECT_EQ(a.generated, 0);
    EXPECT_EQ(a.blend, 0);
    EXPECT_EQ(a.input_count, 0);
    EXPECT_EQ(a.uniform_count, 0);
    // Compares the characters and not the pointers, so the test does not depend on whether the
    // preset shares the built-in text or has a copy.
    EXPECT_STREQ(a.shader, postfx_builtin_shader_text("blur"));
    EXPECT_EQ(p.preset.uses_mask, 0);
    // Freeing must also clear the count and the pointers, so that the struct reads as an empty
    // preset afterwards. A null preset is accepted and ignored.
    postfx_free(&p.preset);
    EXPECT_EQ(p.preset.pass_count, 0);
    EXPECT_EQ(p.preset.passes[0].shader, nullptr);
    postfx_free(nullptr);
}

TEST(PostfxParse, DirectivesAndInputs)
{
    // Besides the directives, the text covers what the reader tolerates: comments and blank lines
    // before the header, carriage returns, tabs, extra words after the version, and a second
    // shader line, which replaces the first.
    Parsed p = parse("# leading comment\n"
                     "\r\n"
                     "pfx 1 trailing words\r\n"
                     "pass first\t# comment\n"
                     "  shader one\n"
                     "  shader two   # replaces one\n"
                     "  input u_a source\n"
                     "  input u_b source_down\n"
                     "  scale 4\n"
                     "  format rgba16f\n"
                     "  filter nearest\n"
                     "  generated reuse\n"
                     "  uniform u_five 1 2 3 4 5\n"
                     "  uniform u_one -0.5\n"
                     "pass second\n"
                     "  shader s\n"
                     "  input u_prev previous\n"
                     "  input u_m mask\n"
                     "pass third\n"
                     "  shader t\n"
                     "  input u_p previous\n"
                     "  input u_f first\n"
                     "  scale 0.5\n"
                     "  generated reuse\n"
                     "  blend screen\n");
    ASSERT_EQ(p.ok, 1) << p.error;
    ASSERT_EQ(p.preset.pass_count, 3);
    EXPECT_EQ(p.preset.uses_mask, 1);
    const PostfxPass& a = p.preset.passes[0];
    EXPECT_STREQ(a.shader, "two");
    EXPECT_EQ(a.scale, 4.0f);
    EXPECT_EQ(a.format, 1);
    EXPECT_EQ(a.filter, 1);
    EXPECT_EQ(a.generated, 1);
    ASSERT_EQ(a.input_count, 2);
    EXPECT_STREQ(a.inputs[0].sampler, "u_a");
    EXPECT_EQ(a.inputs[0].source, k_postfx_source);
    EXPECT_EQ(a.inputs[1].source, k_postfx_source_down);
    // Five values were given for u_five. The fifth is dropped without an error, so the count is 4
    // and the last value kept is 4.0. With u_one the count is 1 and the unused places stay zero.
    ASSERT_EQ(a.uniform_count, 2);
    EXPECT_EQ(a.uniforms[0].count, 4);
    EXPECT_EQ(a.uniforms[0].values[3], 4.0f);
    EXPECT_EQ(a.uniforms[1].count, 1);
    EXPECT_EQ(a.uniforms[1].values[0], -0.5f);
    EXPECT_EQ(a.uniforms[1].values[1], 0.0f);
    const PostfxPass& b = p.preset.passes[1];
    // An input that reads another pass holds that pass's index, so "previous" in pass 1 becomes 0.
    // The source, the downscaled source and the mask have constants of their own instead of an
    // index.
    EXPECT_EQ(b.inputs[0].source, 0);
    EXPECT_EQ(b.inputs[1].source, k_postfx_mask);
    const PostfxPass& c = p.preset.passes[2];
    EXPECT_EQ(c.inputs[0].source, 1);  // "previous" in the third pass
    EXPECT_EQ(c.inputs[1].source, 0);
    // The last pass is forced to full size and to run on generated frames.
    EXPECT_EQ(c.scale, 1.0f);
    // The text asks for scale 0.5 and reuse in this pass. Both are accepted without an error but
    // do not survive, whereas the screen blend is kept because this is the last pass.
    EXPECT_EQ(c.generated, 0);
    EXPECT_EQ(c.blend, 1);
    postfx_free(&p.preset);
}

TEST(PostfxParse, LongWordsAreCut)
{
    // Both lengths are well above the limits: names keep 31 characters and a shader argument keeps
    // 511. Since echo_loader returns its argument, the stored shader text shows exactly what the
    // parser handed to the loader.
    const std::string long_name(40, 'n');
    const std::string long_shader(600, 's');
    Parsed p = parse("pfx 1\npass " + long_name + "\n shader " + long_shader + "\n uniform " + long_name + " 1\n");
    ASSERT_EQ(p.ok, 1) << p.error;
    EXPECT_EQ(std::string(p.preset.passes[0].name), long_name.substr(0, 31));
    EXPECT_EQ(std::string(p.preset.passes[0].shader), long_shader.substr(0, 511));
    EXPECT_EQ(std::string(p.preset.passes[0].uniforms[0].name), long_name.substr(0, 31));
    postfx_free(&p.preset);
    // A pass name cut to 31 characters collides with another cut the same way.
    Parsed d = parse("pfx 1\npass " + long_name + "a\n shader x\npass " + long_name + "b\n shader y\n");
    // The two names differ only in character 41, which the cut removes, so the second one counts
    // as a duplicate. The message quotes the cut name, not the one in the text.
    EXPECT_EQ(d.error, "line 4: duplicate pass '" + long_name.substr(0, 31) + "'");
}

TEST(PostfxParse, ErrorsAreCutToTheCallersCapacity)
{
    PostfxPreset preset;
    char small[12];
    // Filling the buffer with a visible character makes a missing terminator show up; in a zeroed
    // buffer it would go unnoticed.
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(postfx_parse("pfx 2\n", "n", echo_loader, nullptr, &preset, small, int32_t(sizeof small)), 0);
    EXPECT_STREQ(small, "line 1: exp");
    // A null text is an empty preset; a null error buffer is allowed.
    EXPECT_EQ(postfx_parse(nullptr, "n", echo_loader, nullptr, &preset, nullptr, 0), 0);
}

TEST(PostfxParse, LoaderFailureIsTheMessageOnItsLine)
{
    // echo_loader accepts every argument, so the failures here come from the null loader. The
    // parser puts the line number in front of the loader's message, and the built-in name is
    // quoted without its prefix.
    Parsed p = parse("pfx 1\npass a\n shader builtin:glow\n", nullptr);
    EXPECT_EQ(p.error, "line 3: unknown built-in shader 'glow'");
    Parsed q = parse("pfx 1\npass a\n shader glow.glsl\n", nullptr);
    EXPECT_EQ(q.error, "line 3: built-in presets take built-in shaders only: 'glow.glsl'");
    // A text stored before the failure is freed (the leak checker of the sanitizer build sees it).
    Parsed r = parse("pfx 1\npass a\n shader builtin:blur\npass b\n shader builtin:none\n", nullptr);
    EXPECT_EQ(r.error, "line 5: unknown built-in shader 'none'");
    // The pointer must be cleared as well as the text released, or a postfx_free on the failed
    // preset would release the same block twice.
    EXPECT_EQ(r.preset.passes[0].shader, nullptr);
}

TEST(PostfxParse, SetUniformMatchesEveryPass)
{
    PostfxPreset preset;
    char error[200];
    ASSERT_EQ(postfx_parse_builtin_preset("bloom", &preset, error, int32_t(sizeof error)), 1) << error;
    const float v[2] = {1.5f, 9.0f};
    // The result counts the matches: the six blur passes, 1 to 6, each have a u_dir. Pass 3 is
    // looked at next as one from the middle, which an update that stopped at the first match would
    // miss.
    EXPECT_EQ(postfx_set_uniform(&preset, "u_dir", 2, v), 6u);
    EXPECT_EQ(preset.passes[3].uniforms[0].values[0], 1.5f);
    // Only as many values as the count says are taken, so the second element of v plays no part
    // here and the uniform ends with a count of 1. A name that matches nothing gives 0 and is not
    // an error.
    EXPECT_EQ(postfx_set_uniform(&preset, "u_strength", 1, v), 1u);
    EXPECT_EQ(preset.passes[7].uniforms[0].count, 1);
    EXPECT_EQ(postfx_set_uniform(&preset, "u_none", 1, v), 0u);
    postfx_free(&preset);
}

// ---- built-in presets ----

TEST(PostfxBuiltin, BloomPreset)
{
    PostfxPreset preset;
    char error[200];
    ASSERT_EQ(postfx_parse_builtin_preset("bloom", &preset, error, int32_t(sizeof error)), 1) << error;
    EXPECT_STREQ(preset.name, "bloom");
    ASSERT_EQ(preset.pass_count, 8);
    EXPECT_EQ(preset.uses_mask, 1);
    const char* names[8] = {"bright", "h1", "v1", "h2", "v2", "h3", "v3", "composite"};
    // Blur steps for passes 1 to 6 as x and y. The passes alternate between horizontal and
    // vertical, and the step grows from 1 to 3. Pass v2 has i = 4, so it is checked against
    // dirs[3], which is {0, 2}.
    const float dirs[6][2] = {{1, 0}, {0, 1}, {2, 0}, {0, 2}, {3, 0}, {0, 3}};
    for (int i = 0; i < 8; ++i) {
        const PostfxPass& p = preset.passes[i];
        EXPECT_STREQ(p.name, names[i]);
        // The passes before the composite work at quarter scale in rgba16f and are reused on
        // generated frames. The composite differs in all three and is checked separately below.
        if (i < 7) {
            EXPECT_EQ(p.scale, 0.25f) << names[i];
            EXPECT_EQ(p.format, 1) << names[i];
            EXPECT_EQ(p.generated, 1) << names[i];
        }
        if (i >= 1 && i <= 6) {
            ASSERT_EQ(p.uniform_count, 1);
            EXPECT_STREQ(p.uniforms[0].name, "u_dir");
            EXPECT_EQ(p.uniforms[0].values[0], dirs[i - 1][0]);
            EXPECT_EQ(p.uniforms[0].values[1], dirs[i - 1][1]);
            // Each blur reads the pass right before it, so the six form one chain that starts at
            // the bright pass. An inserted or reordered pass shifts these indices.
            EXPECT_EQ(p.inputs[0].source, i - 1);
        }
    }
    const PostfxPass& bright = preset.passes[0];
    ASSERT_EQ(bright.input_count, 2);
    EXPECT_STREQ(bright.inputs[0].sampler, "u_tex");
    EXPECT_EQ(bright.inputs[0].source, k_postfx_source_down);
    EXPECT_STREQ(bright.inputs[1].sampler, "u_mask");
    EXPECT_EQ(bright.inputs[1].source, k_postfx_mask);
    EXPECT_STREQ(bright.uniforms[0].name, "u_thr");
    EXPECT_EQ(bright.uniforms[0].values[0], 0.55f);
    const PostfxPass& composite = preset.passes[7];
    // As the last pass, the composite has the full size and runs on generated frames too. It
    // screens its result over the picture instead of replacing it.
    EXPECT_EQ(composite.scale, 1.0f);
    EXPECT_EQ(composite.blend, 1);
    EXPECT_EQ(composite.generated, 0);
    ASSERT_EQ(composite.input_count, 2);
    EXPECT_STREQ(composite.inputs[0].sampler, "u_bloom");
    // Index 6 is v3, the end of the blur chain.
    EXPECT_EQ(composite.inputs[0].source, 6);
    EXPECT_STREQ(composite.inputs[1].sampler, "u_mask");
    EXPECT_EQ(composite.inputs[1].source, k_postfx_mask);
    EXPECT_STREQ(composite.shader, postfx_builtin_shader_text("bloom_composite"));
    postfx_free(&preset);
}

TEST(PostfxBuiltin, FxaaPresetsDifferOnlyInQuality)
{
    PostfxPreset a, b;
    char error[200];
    ASSERT_EQ(postfx_parse_builtin_preset("fxaa", &a, error, int32_t(sizeof error)), 1) << error;
    ASSERT_EQ(postfx_parse_builtin_preset("fxaa_hq", &b, error, int32_t(sizeof error)), 1) << error;
    ASSERT_EQ(a.pass_count, 1);
    ASSERT_EQ(b.pass_count, 1);
    EXPECT_EQ(a.uses_mask, 0);
    EXPECT_EQ(b.uses_mask, 0);
    // Both presets use the same shader text, and the single uniform value, 0 or 1, selects the
    // quality. A change to the shader therefore affects both.
    EXPECT_STREQ(a.passes[0].shader, b.passes[0].shader);
    EXPECT_STREQ(a.passes[0].inputs[0].sampler, "u_tex");
    EXPECT_EQ(a.passes[0].inputs[0].source, k_postfx_source);
    EXPECT_EQ(a.passes[0].uniforms[0].values[0], 0.0f);
    EXPECT_EQ(b.passes[0].uniforms[0].values[0], 1.0f);
    EXPECT_EQ(std::string(postfx_builtin_preset_text("fxaa")).back(), '\n');
    postfx_free(&a);
    postfx_free(&b);
}

TEST(PostfxBuiltin, NamesAreExact)
{
    PostfxPreset preset;
    char error[200];
    // Names are matched with their case, so "FXAA" does not find "fxaa". The failure has no line
    // number, as it happens before any preset text is read.
    EXPECT_EQ(postfx_parse_builtin_preset("FXAA", &preset, error, int32_t(sizeof error)), 0);
    EXPECT_STREQ(error, "unknown preset 'FXAA'");
    EXPECT_EQ(postfx_builtin_shader_text("Blur"), nullptr);
    EXPECT_EQ(postfx_builtin_shader_text(nullptr), nullptr);
    for (const char* name : {"fxaa", "bloom_bright", "blur", "bloom_composite"})
        EXPECT_NE(postfx_builtin_shader_text(name), nullptr) << name;
}

// ---- files ----

class PostfxFiles : public ::testing::Test {
protected:
    // Gives each test an empty folder. The process id and the test name keep tests that run at the
    // same time apart, and the removal clears what an aborted run with the same id may have left.
    // The "fx" subfolder lets a preset lie in a different folder from other files.
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("korv_postfx_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "fx");
    }
    // The framework calls this after a failed ASSERT in the test body too, so the folder does not
    // stay behind.
    void TearDown() override { fs::remove_all(dir_); }
    // Writes the text by its length, so zero bytes inside it reach the file. Writing to an
    // existing path replaces the file, which the slot tests use to change a preset between loads.
    // The ASSERT leaves only this helper: after a failed write the test itself goes on.
    void write(const fs::path& p, const std::string& text)
    {
        std::string error;
        ASSERT_EQ(platform_publish_file(p.c_str(), text.data(), text.size(), &error), 0) << error;
    }
    fs::path dir_;
};

TEST_F(PostfxFiles, ShaderFilesAreFoundBesideThePreset)
{
    write(dir_ / "fx" / "glow.glsl", "void main() { o = vec4(1.0); }\n");
    write(dir_ / "abs.glsl", "void main() { o = vec4(0.5); }\n");
    // One preset with the three forms of a shader argument: a bare name, which is looked up in the
    // preset's own folder and not in the working folder, an absolute path, and a built-in.
    write(dir_ / "fx" / "a.pfx", "pfx 1\npass a\n shader glow.glsl\npass b\n shader " + (dir_ / "abs.glsl").string() +
                                     "\npass c\n shader builtin:blur\n input u_tex previous\n");
    PostfxPreset preset;
    char error[256];
    const std::string path = (dir_ / "fx" / "a.pfx").string();
    ASSERT_EQ(postfx_load_file(path.c_str(), &preset, error, int32_t(sizeof error)), 1) << error;
    EXPECT_STREQ(preset.passes[0].shader, "void main() { o = vec4(1.0); }\n");
    EXPECT_STREQ(preset.passes[1].shader, "void main() { o = vec4(0.5); }\n");
    EXPECT_STREQ(preset.passes[2].shader, postfx_builtin_shader_text("blur"));
    // A preset loaded from a file is named after the path as it was passed in, folders included,
    // cut to 31 characters like the other names.
    EXPECT_EQ(std::string(preset.name), path.substr(0, 31));
    postfx_free(&preset);
}

TEST_F(PostfxFiles, PresetWithoutFolderReadsFromTheWorkingFolder)
{
    write(dir_ / "glow.glsl", "body\n");
    write(dir_ / "a.pfx", "pfx 1\npass a\n shader glow.glsl\n");
    // The working folder belongs to the whole process. It is put back before the ASSERT, which
    // returns from the test on failure and would otherwise leave later tests in a folder that
    // TearDown has deleted.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_);
    PostfxPreset preset;
    char error[256];
    const int32_t ok = postfx_load_file("a.pfx", &preset, error, int32_t(sizeof error));
    fs::current_path(cwd);
    ASSERT_EQ(ok, 1) << error;
    EXPECT_STREQ(preset.passes[0].shader, "body\n");
    postfx_free(&preset);
}

TEST_F(PostfxFiles, FileLimitsAndFailures)
{
    const std::string exact = (dir_ / "exact").string(), over = (dir_ / "over").string();
    // The limit is inclusive: a file of exactly k_postfx_max_file_bytes loads whole, and one byte
    // more is refused instead of being cut.
    write(exact, std::string(size_t(k_postfx_max_file_bytes), 'a'));
    write(over, std::string(size_t(k_postfx_max_file_bytes) + 1, 'a'));
    char error[256] = {};
    char* text = postfx_read_file(exact.c_str(), error, int32_t(sizeof error));
    ASSERT_NE(text, nullptr) << error;
    EXPECT_EQ(std::strlen(text), size_t(k_postfx_max_file_bytes));
    // The text returned by postfx_read_file belongs to the caller and is released with std::free.
    std::free(text);
    EXPECT_EQ(postfx_read_file(over.c_str(), error, int32_t(sizeof error)), nullptr);
    EXPECT_EQ(std::string(error), "'" + over + "' too large");
    const std::string missing = (dir_ / "missing.pfx").string();
    EXPECT_EQ(postfx_read_file(missing.c_str(), error, int32_t(sizeof error)), nullptr);
    EXPECT_EQ(std::string(error), "cannot open '" + missing + "'");
    // A folder opens on this platform but does not read.
    EXPECT_EQ(postfx_read_file(dir_.c_str(), error, int32_t(sizeof error)), nullptr);
    EXPECT_EQ(std::string(error), "cannot open '" + dir_.string() + "'");
    // A shader file that is missing fails the preset on its line.
    write(dir_ / "b.pfx", "pfx 1\npass a\n shader nothere.glsl\n");
    PostfxPreset preset;
    const std::string b = (dir_ / "b.pfx").string();
    EXPECT_EQ(postfx_load_file(b.c_str(), &preset, error, int32_t(sizeof error)), 0);
    // The reader's own message is kept and gets the line of the shader directive in front. It
    // names the joined path, which shows the folder that was searched.
    EXPECT_EQ(std::string(error), "line 3: cannot open '" + (dir_ / "nothere.glsl").string() + "'");
    EXPECT_EQ(preset.pass_count, 0);
    // Bytes after a zero byte are never read.
    static const char k_with_zero[] = "pfx 1\npass a\n shader builtin:blur\n\0garbage\n";
    // The explicit length is needed, since a string built from the bare pointer would stop at the
    // zero byte. The - 1 drops only the terminator that the compiler adds to the literal. If the
    // parser read past the zero, "garbage" would fail as an unknown directive.
    write(dir_ / "c.pfx", std::string(k_with_zero, sizeof k_with_zero - 1));
    const std::string c = (dir_ / "c.pfx").string();
    EXPECT_EQ(postfx_load_file(c.c_str(), &preset, error, int32_t(sizeof error)), 1) << error;
    postfx_free(&preset);
}

// ---- slots and the user's preset ----

class PostfxSlots : public PostfxFiles {
protected:
    // The slots, the renderer options and the environment belong to the process and outlive a
    // test. The variables are cleared before the resets so that settings from the developer's
    // shell cannot choose a preset, and postfx_slots_reset also drops a path fixed by an earlier
    // test.
    void SetUp() override
    {
        PostfxFiles::SetUp();
        platform_env_set("PSX_POST_SHADER", nullptr);
        platform_env_set("PSX_BLOOM", nullptr);
        postfx_slots_reset();
        gl_renderer_options_reset();
    }
    void TearDown() override
    {
        platform_env_set("PSX_POST_SHADER", nullptr);
        postfx_slots_reset();
        gl_renderer_options_reset();
        PostfxFiles::TearDown();
    }
    // Returns what f prints to standard output. The framework allows one capture at a time, so f
    // must not call capture itself.
    std::string capture(const std::function<void()>& f)
    {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(PostfxSlots, BuiltinSlotsLoadQuietlyOnce)
{
    std::string log = capture([] {
        // Slot 0 is the bloom preset, 2 and 3 are the two fxaa qualities, and 1 is the user's
        // preset. Slot 3 is loaded twice because a repeated load must succeed just as quietly as
        // the first.
        EXPECT_EQ(postfx_load_slot(0), 1);
        EXPECT_EQ(postfx_load_slot(2), 1);
        EXPECT_EQ(postfx_load_slot(3), 1);
        EXPECT_EQ(postfx_load_slot(3), 1);
    });
    EXPECT_EQ(log, "");
    EXPECT_EQ(postfx_slot(0)->preset.pass_count, 8);
    EXPECT_EQ(postfx_slot(3)->preset.passes[0].uniforms[0].values[0], 1.0f);
    // Only 0 to 3 are slots. Outside that range loading returns 0 and the lookup returns null, so
    // a caller with an unchecked index has to test the pointer.
    EXPECT_EQ(postfx_load_slot(4), 0);
    EXPECT_EQ(postfx_slot(-1), nullptr);
}

TEST_F(PostfxSlots, UserPresetLogsItsPassesAndMask)
{
    const std::string path = (dir_ / "mine.pfx").string();
    write(path, "pfx 1\npass a\n shader builtin:bloom_bright\n input u_tex source\n input u_mask mask\n"
                "pass b\n shader builtin:blur\n input u_tex previous\n");
    // Starts at a value the expectations below do not accept, so a lambda that never ran cannot
    // pass for a result.
    int32_t rule = -1;
    std::string log = capture([&] { rule = post_shader(path.c_str()); });
    EXPECT_EQ(log, "korvinale: post shader '" + path + "' (2 passes, mask)\n");
    EXPECT_EQ(post_shader_loaded(), 1);
    EXPECT_STREQ(postfx_user_path(), path.c_str());
    // The preset reads the mask, so draws mark bloom sources.
    EXPECT_EQ(rule, 1);
    EXPECT_EQ(gl_renderer_options()->bloom_marking, 1);
    // No other precision option is on in this test, so precision follows the bloom marking alone
    // and goes off with it further down.
    EXPECT_EQ(gl_precision_active(), 1);
    // A preset without the mask logs no ", mask"; the marking goes off again.
    write(path, "pfx 1\npass a\n shader builtin:blur\n input u_tex source\n");
    // The path is the same as before but the file has changed: post_shader must read it again and
    // not keep the loaded preset because the path matches.
    log = capture([&] { rule = post_shader(path.c_str()); });
    EXPECT_EQ(log, "korvinale: post shader '" + path + "' (1 passes)\n");
    EXPECT_EQ(gl_renderer_options()->bloom_marking, 0);
    EXPECT_EQ(gl_precision_active(), 0);
}

TEST_F(PostfxSlots, EmptyPathResetsTheSlotSilently)
{
    const std::string path = (dir_ / "mine.pfx").string();
    write(path, "pfx 1\npass a\n shader builtin:blur\n");
    // Loads a preset first, so that the reset below has something to remove.
    capture([&] { post_shader(path.c_str()); });
    ASSERT_EQ(post_shader_loaded(), 1);
    const std::string log = capture([] {
        EXPECT_EQ(post_shader(""), 0);
        post_shader(nullptr);
    });
    EXPECT_EQ(log, "");
    EXPECT_EQ(post_shader_loaded(), 0);
    // The slot itself still exists after the reset; it just holds a preset without passes.
    EXPECT_EQ(postfx_slot(1)->preset.pass_count, 0);
    EXPECT_STREQ(postfx_user_path(), "");
}

TEST_F(PostfxSlots, BadFileFailsOnceAndARetryLoadsTheMendedFile)
{
    const std::string path = (dir_ / "mine.pfx").string();
    write(path, "pfx 1\npass a\n shader builtin:blur\n scale 9\n");
    // Three attempts, one log line. The first failure marks the slot as failed, and
    // postfx_load_slot then returns 0 without reading the file or printing again, so a caller may
    // ask repeatedly without flooding the log.
    std::string log = capture([&] {
        post_shader(path.c_str());
        EXPECT_EQ(postfx_load_slot(1), 0);
        EXPECT_EQ(postfx_load_slot(1), 0);
    });
    EXPECT_EQ(log, "korvinale: post effect '" + path + "' not loaded: line 4: scale must be in (0, 4]\n");
    EXPECT_EQ(postfx_slot(1)->failed, 1);
    EXPECT_EQ(post_shader_loaded(), 0);
    // Files that are not presets at all fail the same way, never worse.
    for (const std::string& junk : {std::string("\x7f" "ELF\x01\x01", 6), std::string(3000, '#'),
                                    std::string("pfx 1\npass\xff\xfe\n")}) {
        // The first sample is written as two literals because E is a hex digit and would otherwise
        // become part of the escape before it.
        write(path, junk);
        log = capture([&] { post_shader(path.c_str()); });
        // rfind with position 0 tests whether the log starts with this text. The reason after it
        // differs between the samples, so it is not compared.
        EXPECT_EQ(log.rfind("korvinale: post effect '" + path + "' not loaded: ", 0), 0u) << log;
    }
    // A later call with the mended file (published whole, as an editor's save does) loads it.
    write(path, "pfx 1\npass a\n shader builtin:blur\n");
    // Unlike postfx_load_slot, post_shader clears the failed mark, so the same path is tried
    // again.
    log = capture([&] { post_shader(path.c_str()); });
    EXPECT_EQ(log, "korvinale: post shader '" + path + "' (1 passes)\n");
    EXPECT_EQ(post_shader_loaded(), 1);
    // A missing file.
    const std::string gone = (dir_ / "gone.pfx").string();
    log = capture([&] { post_shader(gone.c_str()); });
    // The path appears twice because the slot's message names the preset and the reader's message
    // names the file it could not open.
    EXPECT_EQ(log, "korvinale: post effect '" + gone + "' not loaded: cannot open '" + gone + "'\n");
}

TEST_F(PostfxSlots, EnvironmentFixesThePathForTheRun)
{
    const std::string env_path = (dir_ / "env.pfx").string(), cfg = (dir_ / "cfg.pfx").string();
    write(env_path, "pfx 1\npass a\n shader builtin:blur\n");
    // This file has two passes and the other one has one, so the pass count in the log and in the
    // slot tells which was loaded.
    write(cfg, "pfx 1\npass a\n shader builtin:blur\npass b\n shader builtin:blur\n");
    platform_env_set("PSX_POST_SHADER", env_path.c_str());
    std::string log = capture([&] { post_shader(cfg.c_str()); });
    EXPECT_EQ(log, "korvinale: post shader '" + env_path + "' (1 passes)\n");
    platform_env_set("PSX_POST_SHADER", nullptr);
    // The variable is gone by now, but the path taken from it stays fixed until the slots are
    // reset. The configured path is ignored, and the loaded preset is neither read nor logged
    // again.
    log = capture([&] { post_shader(cfg.c_str()); });
    EXPECT_EQ(log, "");
    EXPECT_STREQ(postfx_user_path(), env_path.c_str());
    EXPECT_EQ(postfx_slot(1)->preset.pass_count, 1);
}

TEST_F(PostfxSlots, EmptyEnvironmentValueKeepsTheUserPresetOff)
{
    const std::string cfg = (dir_ / "cfg.pfx").string();
    write(cfg, "pfx 1\npass a\n shader builtin:blur\n");
    platform_env_set("PSX_POST_SHADER", "");
    // Calls twice because the choice made on the first call must also hold for the next one.
    const std::string log = capture([&] {
        post_shader(cfg.c_str());
        post_shader(cfg.c_str());
    });
    EXPECT_EQ(log, "");
    EXPECT_EQ(post_shader_loaded(), 0);
    EXPECT_EQ(postfx_has_work(), 0);
}

TEST_F(PostfxSlots, MaskRule)
{
    // Bloom off, fxaa selected and loaded, no user preset: fxaa does not read the mask.
    post_aa(1);
    ASSERT_EQ(postfx_load_slot(2), 1);
    EXPECT_EQ(post_shader(""), 0);
    EXPECT_EQ(gl_renderer_options()->bloom_marking, 0);
    // Bloom on marks; bloom off again with a precision option on keeps precision.
    set_bloom(0.5f);
    EXPECT_EQ(gl_renderer_options()->bloom_marking, 1);
    set_bloom(0.0f);
    EXPECT_EQ(gl_renderer_options()->bloom_marking, 0);
    // Marking is off at this point, so precision can only come from this option. Bloom marking and
    // the depth option each keep it on independently.
    set_pgxp_depth(1);
    EXPECT_EQ(gl_precision_active(), 1);
    set_pgxp_depth(0);
    // bloom_debug applies the same rule.
    GlBloomDebug d{};
    bloom_debug(1.0f, 0.3f, &d);
    EXPECT_EQ(d.marking, 1);
    EXPECT_EQ(postfx_uses_mask(), 1);
    EXPECT_EQ(postfx_has_work(), 1);
    // A strength of 0 turns bloom off, and the negative threshold leaves the earlier 0.3 in place
    // instead of being stored.
    bloom_debug(0.0f, -1.0f, &d);
    EXPECT_EQ(d.marking, 0);
    EXPECT_EQ(d.threshold, 0.3f);
    // post_aa alone is work, but needs no mask.
    EXPECT_EQ(postfx_uses_mask(), 0);
    EXPECT_EQ(postfx_has_work(), 1);
    // Bloom is off and there is no user preset, so the antialiasing was the last thing that gave
    // the post-processing work.
    post_aa(0);
    EXPECT_EQ(postfx_has_work(), 0);
}

} // namespace
