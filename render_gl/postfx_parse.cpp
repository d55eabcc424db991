// The post-processing preset language: the line parser, the file reader and the two shader
// loaders (see postfx.h). Every failure empties the preset and leaves exactly one message.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render_gl/postfx.h"

namespace {

// These limits exclude the terminating zero, so buffers are declared one larger. 31 matches the
// char[32] names in PostfxPass, PostfxInput and PostfxUniform: a word read with this limit is
// stored without a second cut.
constexpr int32_t k_word = 31;         // directive, names, numbers
constexpr int32_t k_short_word = 15;   // the version word and the choice words
constexpr int32_t k_shader_word = 511; // the shader argument
constexpr int32_t k_message = 200;
constexpr int32_t k_path = 1023;

// Writes a message for the caller, who may pass no buffer at all; a long message is cut but still
// terminated.
void put(char* error, int32_t capacity, const char* format, ...)
{
    if (!error || capacity <= 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error, size_t(capacity), format, args);
    va_end(args);
}

void copy_cut(char* dst, size_t size, const char* src)
{
    std::snprintf(dst, size, "%s", src ? src : "");
}

// One line of text with a reading position; words never run past the line's end.
struct LineReader {
    const char* p;
    const char* end;  // the line feed or the terminating zero
};

// '#' ends a word as well as a line's content, so "blur#x" reads as "blur". The carriage return
// counts as blank, which lets files with CRLF line ends parse like the others.
bool word_char(char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '#' && c != '\0'; }

// The next word cut to `max` characters into out (size max + 1); false when the line has no
// more words (its end or a comment).
bool next_word(LineReader* r, char* out, int32_t max)
{
    while (r->p < r->end && (*r->p == ' ' || *r->p == '\t' || *r->p == '\r')) ++r->p;
    // The position stays on the '#', so further calls on this line also find no word and the
    // comment is never read.
    if (r->p >= r->end || !word_char(*r->p)) {
        out[0] = '\0';
        return false;
    }
    int32_t n = 0;
    while (r->p < r->end && word_char(*r->p)) {
        // Characters beyond max are consumed but dropped, so the rest of a long word is not taken
        // for the next one. A cut word is exactly max characters long, longer than any keyword it
        // is compared with, and so cannot pass for one.
        if (n < max) out[n++] = *r->p;
        ++r->p;
    }
    out[n] = '\0';
    return true;
}

// A float that uses its whole word.
bool parse_float(const char* word, float* out)
{
    // Needed because strtof on an empty word stops at the terminating zero, which the test below
    // would accept as a number.
    if (!word[0]) return false;
    char* end = nullptr;
    const float v = std::strtof(word, &end);
    // "0.25" ends on the zero and passes; "1.5x" stops at the x and fails.
    if (!end || *end != '\0') return false;
    *out = v;
    return true;
}

// State of one postfx_parse call. The handlers report through fail() and return at once, and the
// line loop stops on `failed`, so the first error is the one kept. postfx_parse fills the fields
// by position, so their order matters there.
struct Parser {
    PostfxPreset* preset;
    PostfxShaderLoader loader;
    const char* context;
    char message[k_message + 1];
    bool failed;

    void fail(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
        failed = true;
    }
    // The pass opened last, to which directives apply; null before the first "pass" line.
    PostfxPass* current() { return preset->pass_count > 0 ? &preset->passes[preset->pass_count - 1] : nullptr; }
    // Searches only the passes below `before`: all of them for the duplicate check, only the
    // earlier ones for an input.
    int32_t find_pass(const char* name, int32_t before) const
    {
        for (int32_t i = 0; i < before; ++i)
            if (std::strcmp(preset->passes[i].name, name) == 0) return i;
        return -1;
    }

    void open_pass(LineReader* r)
    {
        char name[k_word + 1];
        if (preset->pass_count >= k_postfx_max_passes) return fail("more than %d passes", k_postfx_max_passes);
        if (!next_word(r, name, k_word)) return fail("pass needs a name");
        if (find_pass(name, preset->pass_count) >= 0) return fail("duplicate pass '%s'", name);
        // Counted before its directives are read, so that current() finds it.
        PostfxPass* p = &preset->passes[preset->pass_count++];
        std::memset(p, 0, sizeof *p);
        copy_cut(p->name, sizeof p->name, name);
        // The one default that is not zero; the cleared fields already mean rgba8, linear, run and
        // replace.
        p->scale = 1.0f;
    }

    // The loader's heap text becomes the pass's own. A second shader line in the same pass
    // replaces the first, whose text is freed only once the new one has loaded.
    void shader(PostfxPass* p, LineReader* r)
    {
        char argument[k_shader_word + 1];
        if (!next_word(r, argument, k_shader_word)) return fail("shader needs an argument");
        char loader_error[k_message + 1] = {};
        char* text = loader(argument, context, loader_error, int32_t(sizeof loader_error));
        // Passed as an argument rather than as the format, since the message can quote a file name
        // containing '%'.
        if (!text) return fail("%s", loader_error[0] ? loader_error : "shader not loaded");
        std::free(p->shader);
        p->shader = text;
    }

    // Turns the source word into a number: a negative constant for the picture or mask, or the
    // index of an earlier pass. The keywords are tested first, so a pass named "mask" cannot be
    // read by that name.
    void input(PostfxPass* p, int32_t index, LineReader* r)
    {
        char sampler[k_word + 1], source[k_word + 1];
        if (!next_word(r, sampler, k_word) || !next_word(r, source, k_word)) return fail("input <sampler> <source>");
        if (p->input_count >= k_postfx_max_inputs) return fail("more than %d inputs", k_postfx_max_inputs);
        int32_t s;
        if (std::strcmp(source, "source") == 0) {
            s = k_postfx_source;
        } else if (std::strcmp(source, "source_down") == 0) {
            s = k_postfx_source_down;
        } else if (std::strcmp(source, "mask") == 0) {
            s = k_postfx_mask;
            preset->uses_mask = 1;
        } else if (std::strcmp(source, "previous") == 0) {
            if (index == 0) return fail("the first pass has no previous");
            // Stored as a plain index: in the fourth pass (index 3) "previous" becomes 2.
            s = index - 1;
        } else {
            // Limited to passes before this one, so a pass can read neither itself nor a later
            // pass.
            s = find_pass(source, index);
            if (s < 0) return fail("unknown input '%s' (source, mask, previous or an earlier pass)", source);
        }
        PostfxInput* in = &p->inputs[p->input_count++];
        copy_cut(in->sampler, sizeof in->sampler, sampler);
        in->source = s;
    }

    void uniform(PostfxPass* p, LineReader* r)
    {
        if (p->uniform_count >= k_postfx_max_uniforms) return fail("more than %d uniforms", k_postfx_max_uniforms);
        char name[k_word + 1], number[k_word + 1];
        if (!next_word(r, name, k_word)) return fail("uniform needs a name");
        float values[4] = {0, 0, 0, 0};
        int32_t count = 0;
        // Stops at four values or at the end of the line, so "uniform u_dir 1 0" gives count 2 and
        // values {1, 0, 0, 0}.
        while (count < 4 && next_word(r, number, k_word)) {
            if (!parse_float(number, &values[count])) return fail("bad number '%s'", number);
            ++count;
        }
        if (count == 0) return fail("uniform '%s' needs 1..4 values", name);
        PostfxUniform* u = &p->uniforms[p->uniform_count++];
        copy_cut(u->name, sizeof u->name, name);
        u->count = count;
        // Copies all four, which keeps those beyond count at 0.
        std::memcpy(u->values, values, sizeof values);
    }

    // A choice between two words: the index of the one given, -1 otherwise.
    static int32_t choice(LineReader* r, const char* first, const char* second)
    {
        char word[k_short_word + 1];
        if (!next_word(r, word, k_short_word)) return -1;
        if (std::strcmp(word, first) == 0) return 0;
        if (std::strcmp(word, second) == 0) return 1;
        return -1;
    }

    void directive(const char* word, LineReader* r)
    {
        // Handled before the check for a current pass, since this directive is what creates one.
        if (std::strcmp(word, "pass") == 0) return open_pass(r);
        PostfxPass* p = current();
        if (!p) return fail("'%s' outside a pass", word);
        const int32_t index = preset->pass_count - 1;
        if (std::strcmp(word, "shader") == 0) return shader(p, r);
        if (std::strcmp(word, "input") == 0) return input(p, index, r);
        if (std::strcmp(word, "uniform") == 0) return uniform(p, r);
        if (std::strcmp(word, "scale") == 0) {
            char number[k_word + 1];
            float v = 0.0f;
            // The range test is negated as a whole so that "nan", which strtof accepts, is refused
            // too: it fails both comparisons. 0 is refused and 4 is allowed.
            if (!next_word(r, number, k_word) || !parse_float(number, &v) || !(v > 0.0f && v <= 4.0f))
                return fail("scale must be in (0, 4]");
            p->scale = v;
            return;
        }
        // The four two-word directives share one path: each picks its field, its words for 0 and
        // 1, and its complaint. Swapping a and b would swap the stored meaning.
        int32_t* field = nullptr;
        const char *a = nullptr, *b = nullptr, *complaint = nullptr;
        if (std::strcmp(word, "format") == 0) {
            field = &p->format, a = "rgba8", b = "rgba16f", complaint = "format must be rgba8 or rgba16f";
        } else if (std::strcmp(word, "filter") == 0) {
            field = &p->filter, a = "linear", b = "nearest", complaint = "filter must be linear or nearest";
        } else if (std::strcmp(word, "blend") == 0) {
            field = &p->blend, a = "replace", b = "screen", complaint = "blend must be replace or screen";
        } else if (std::strcmp(word, "generated") == 0) {
            // "run" is 0 and "reuse" is 1.
            field = &p->generated, a = "run", b = "reuse", complaint = "generated must be reuse or run";
        } else {
            return fail("unknown directive '%s'", word);
        }
        const int32_t v = choice(r, a, b);
        // A missing word and a wrong one get the same complaint, and the field keeps its value.
        if (v < 0) return fail("%s", complaint);
        *field = v;
    }
};

// Walks all the pass slots, not just the counted ones, and so relies on unused pointers being
// null. Clearing each pointer makes a second call harmless.
void free_shaders(PostfxPreset* preset)
{
    for (PostfxPass& p : preset->passes) {
        std::free(p.shader);
        p.shader = nullptr;
    }
}

// Allocates with malloc because pass texts are released with std::free.
char* heap_copy(const char* text, char* error, int32_t capacity)
{
    const size_t n = std::strlen(text);
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (!out) {
        put(error, capacity, "out of memory");
        return nullptr;
    }
    std::memcpy(out, text, n + 1);
    return out;
}

} // namespace

// Reads the text line by line, then checks what can only be judged once all passes are known.
// Failures after the clearing below go through postfx_free, so shader texts loaded before the
// error are not leaked.
int32_t postfx_parse(const char* text, const char* name, PostfxShaderLoader loader, const char* loader_context,
                     PostfxPreset* preset, char* error, int32_t capacity)
{
    if (!preset) {
        put(error, capacity, "no preset");
        return 0;
    }
    // Overwrites without freeing, so a preset still holding shader texts must be freed before it
    // is parsed into again. The zeroed pointers are what free_shaders depends on.
    std::memset(preset, 0, sizeof *preset);
    copy_cut(preset->name, sizeof preset->name, name);
    Parser ps{preset, loader ? loader : postfx_builtin_shader_loader, loader_context, {}, false};
    bool header = false;
    int32_t line = 0;
    const char* p = text ? text : "";
    // Leaves right after a failing line, so `line` still holds its number for the message.
    while (*p && !ps.failed) {
        ++line;
        const char* end = p;
        while (*end && *end != '\n') ++end;
        LineReader r{p, end};
        char word[k_word + 1];
        if (next_word(&r, word, k_word)) {
            if (!header) {
                char version[k_short_word + 1];
                if (std::strcmp(word, "pfx") != 0 || !next_word(&r, version, k_short_word) ||
                    std::strcmp(version, "1") != 0)
                    ps.fail("expected 'pfx 1' first");
                header = true;
            } else {
                ps.directive(word, &r);
            }
        }
        // Steps over the line feed, or stays on the terminating zero when the last line has none.
        p = *end ? end + 1 : end;
    }
    // Blank and comment lines do not count as a header, so a text made only of them ends here.
    // These two errors carry the number of the last line, or 0 for an empty text.
    if (!ps.failed && !header) ps.fail("empty preset");
    if (!ps.failed && preset->pass_count == 0) ps.fail("no passes");
    if (ps.failed) {
        put(error, capacity, "line %d: %s", line, ps.message);
        postfx_free(preset);
        return 0;
    }
    // Checked only now because the shader line may stand anywhere in its pass block.
    for (int32_t i = 0; i < preset->pass_count; ++i) {
        if (!preset->passes[i].shader) {
            put(error, capacity, "pass '%s' has no shader", preset->passes[i].name);
            postfx_free(preset);
            return 0;
        }
    }
    for (int32_t i = 0; i + 1 < preset->pass_count; ++i) {
        if (preset->passes[i].blend) {
            put(error, capacity, "pass '%s': only the last pass may blend", preset->passes[i].name);
            postfx_free(preset);
            return 0;
        }
    }
    // The index is valid because a preset without passes has already failed. Whatever scale or
    // generated value the last block gave is replaced without a message.
    PostfxPass& last = preset->passes[preset->pass_count - 1];
    last.scale = 1.0f;
    last.generated = 0;
    return 1;
}

void postfx_free(PostfxPreset* preset)
{
    if (!preset) return;
    free_shaders(preset);
    preset->pass_count = 0;
}

char* postfx_read_file(const char* path, char* error, int32_t capacity)
{
    const char* shown = path ? path : "";
    std::FILE* f = path && path[0] ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        put(error, capacity, "cannot open '%s'", shown);
        return nullptr;
    }
    // One byte more than the limit tells a file that is too large.
    char* buffer = static_cast<char*>(std::malloc(size_t(k_postfx_max_file_bytes) + 2));
    // The buffer has room for the limit, the one extra byte and the terminating zero.
    if (!buffer) {
        std::fclose(f);
        put(error, capacity, "out of memory (%s)", shown);
        return nullptr;
    }
    size_t total = 0;
    // A file of exactly 1048576 bytes goes round once more, reads nothing and is accepted; one
    // byte more brings total to 1048577, which ends the loop and is refused below.
    while (total <= size_t(k_postfx_max_file_bytes)) {
        const size_t n = std::fread(buffer + total, 1, size_t(k_postfx_max_file_bytes) + 1 - total, f);
        if (n == 0) break;
        total += n;
    }
    // Asked before fclose, as the stream cannot be queried afterwards. A read of 0 bytes alone
    // does not tell the end of the file from an error.
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (read_error) {
        // A folder opens but does not read.
        std::free(buffer);
        put(error, capacity, "cannot open '%s'", shown);
        return nullptr;
    }
    if (total > size_t(k_postfx_max_file_bytes)) {
        std::free(buffer);
        put(error, capacity, "'%s' too large", shown);
        return nullptr;
    }
    buffer[total] = '\0';
    return buffer;
}

// Ignores the context and accepts only the prefixed form: "builtin:blur" looks up "blur". The
// result is a heap copy, because the pass will free it.
char* postfx_builtin_shader_loader(const char* argument, const char*, char* error, int32_t capacity)
{
    static const char k_prefix[] = "builtin:";
    const char* arg = argument ? argument : "";
    if (std::strncmp(arg, k_prefix, sizeof k_prefix - 1) != 0) {
        put(error, capacity, "built-in presets take built-in shaders only: '%s'", arg);
        return nullptr;
    }
    const char* name = arg + sizeof k_prefix - 1;
    const char* text = postfx_builtin_shader_text(name);
    if (!text) {
        put(error, capacity, "unknown built-in shader '%s'", name);
        return nullptr;
    }
    return heap_copy(text, error, capacity);
}

char* postfx_file_shader_loader(const char* argument, const char* folder, char* error, int32_t capacity)
{
    const char* arg = argument ? argument : "";
    // Tested before any path is built, so the prefix is never treated as part of a file name.
    if (std::strncmp(arg, "builtin:", 8) == 0) return postfx_builtin_shader_loader(arg, folder, error, capacity);
    char path[k_path + 1];
    // With folder "presets", "crt.glsl" becomes "presets/crt.glsl"; an argument starting with '/'
    // is used as it stands.
    if (folder && folder[0] && arg[0] != '/')
        std::snprintf(path, sizeof path, "%s/%s", folder, arg);
    else
        copy_cut(path, sizeof path, arg);
    return postfx_read_file(path, error, capacity);
}

int32_t postfx_load_file(const char* path, PostfxPreset* preset, char* error, int32_t capacity)
{
    if (!preset) return 0;
    // Cleared before the file is read, so an unreadable file also leaves an empty preset.
    std::memset(preset, 0, sizeof *preset);
    char folder[k_path + 1];
    copy_cut(folder, sizeof folder, path);
    char* slash = std::strrchr(folder, '/');
    char* backslash = std::strrchr(folder, '\\');
    // The later of the two separators ends the folder: "presets/a.pfx" gives "presets", while a
    // bare "a.pfx" gives an empty folder and shader paths are used as written.
    char* cut = slash > backslash ? slash : backslash;
    if (cut)
        *cut = '\0';
    else
        folder[0] = '\0';
    char* text = postfx_read_file(path, error, capacity);
    if (!text) return 0;
    const int32_t ok = postfx_parse(text, path, postfx_file_shader_loader, folder, preset, error, capacity);
    // The text can go now, since the parser copied its names, numbers and shader texts out of it.
    std::free(text);
    return ok;
}

// Matches by name across the whole preset, so setting u_dir on the bloom preset changes all six
// blur passes and returns 6.
uint32_t postfx_set_uniform(PostfxPreset* preset, const char* name, int32_t count, const float* values)
{
    if (!preset || !name) return 0;
    const int32_t n = count < 4 ? count : 4;
    uint32_t matched = 0;
    for (int32_t i = 0; i < preset->pass_count; ++i) {
        PostfxPass& p = preset->passes[i];
        for (int32_t u = 0; u < p.uniform_count; ++u) {
            if (std::strcmp(p.uniforms[u].name, name) != 0) continue;
            p.uniforms[u].count = n;
            if (n > 0 && values) std::memcpy(p.uniforms[u].values, values, sizeof(float) * size_t(n));
            ++matched;
        }
    }
    return matched;
}
