// Reading the code units of a shared BIOS tree and matching emitted functions against them.
#include "tools/recompiler/rc_shared_bios.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "tools/recompiler/rc_types.h"

namespace {

const char* const k_signature_end = "(CpuContext* ctx)\n{\n";

std::string trimmed(const std::string& text)
{
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '\n') end--;
    return text.substr(0, end);
}

bool is_identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

} // namespace

std::map<std::string, std::string> rc_unit_functions(const std::string& unit)
{
    // Definitions start at the beginning of a line with "void NAME(CpuContext* ctx)" (an
    // attribute may come first) and end at the first closing brace at the start of a line:
    // everything inside the body is indented.
    std::map<std::string, std::string> out;
    const std::string sig = k_signature_end;
    for (size_t at = unit.find(sig); at != std::string::npos; at = unit.find(sig, at + 1)) {
        size_t name_start = at;
        while (name_start > 0 && is_identifier_char(unit[name_start - 1])) name_start--;
        const size_t line = unit.rfind('\n', at);
        const size_t start = line == std::string::npos ? 0 : line + 1;
        if (name_start == at || name_start < start + 5 || unit.compare(name_start - 5, 5, "void ") != 0) continue;
        const size_t close = unit.find("\n}\n", at);
        if (close == std::string::npos) throw RcError("a translated function without its closing brace");
        out[unit.substr(name_start, at - name_start)] = unit.substr(start, close + 2 - start);
    }
    return out;
}

RcSharedBios rc_read_shared_bios(const std::string& spec)
{
    const size_t colon = spec.find(':');
    RcSharedBios s;
    if (colon == std::string::npos || colon == 0 || colon + 1 == spec.size())
        throw RcError("--shared-bios takes PREFIX:DIR");
    s.prefix = spec.substr(0, colon);
    s.dir = spec.substr(colon + 1);
    for (char c : s.prefix)
        if (!is_identifier_char(c)) throw RcError("--shared-bios: the prefix must be a C identifier");
    for (int unit = 0;; unit++) {
        std::ifstream f(s.dir + "/gen_code_" + std::to_string(unit) + ".cpp", std::ios::binary);
        if (!f) {
            if (unit == 0) throw RcError("--shared-bios: " + s.dir + " holds no translated code (gen_code_0.cpp)");
            break;
        }
        std::ostringstream text;
        text << f.rdbuf();
        for (auto& kv : rc_unit_functions(text.str())) s.functions[kv.first] = kv.second;
    }
    return s;
}

bool rc_shared_bios_has(const RcSharedBios& shared, const std::string& name, const std::string& definition)
{
    auto it = shared.functions.find(name);
    return it != shared.functions.end() && trimmed(it->second) == trimmed(definition);
}
