/*
 * A recursive-descent parser that checks syntax and builds no values. The parse methods share one
 * cursor, i, which moves forward past what they accept and stays near the trouble when they fail.
 * json_valid then demands that nothing but white space follows the first value, and uses the
 * cursor to cut an excerpt for the test's message.
 */
#include "json_check.h"

#include <cctype>

namespace {

struct Parser {
    // A reference, so the text must outlive the parser.
    const std::string& s;
    size_t i = 0;
    void ws()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t' || s[i] == '\r')) ++i;
    }
    bool lit(const char* w)
    {
        // Needs i <= s.size(), since compare throws beyond that; value() has checked it. Near the
        // end compare takes the shorter rest, so "tru" simply differs from "true".
        size_t n = std::string(w).size();
        if (s.compare(i, n, w) != 0) return false;
        i += n;
        return true;
    }
    bool str()
    {
        if (i >= s.size() || s[i] != '"') return false;
        for (++i; i < s.size(); ++i) {
            unsigned char c = (unsigned char)s[i];
            if (c == '"') {
                ++i;
                return true;
            }
            // Control characters must be escaped inside a string, so a raw line break fails here.
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++i >= s.size()) return false;
                char e = s[i];
                if (e == 'u') {
                    // Leaves i on the fourth hex digit; the loop's own ++i then steps past it.
                    for (int k = 0; k < 4; ++k)
                        if (++i >= s.size() || !std::isxdigit((unsigned char)s[i])) return false;
                } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
                    return false;
                }
            }
        }
        return false;
    }
    bool num()
    {
        size_t start = i;
        if (i < s.size() && s[i] == '-') ++i;
        size_t d = i;
        while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
        // At least one digit is needed on each side of the point: "-0.5" passes, "-" and "1." do
        // not.
        if (i == d) return false;
        if (i < s.size() && s[i] == '.') {
            ++i;
            size_t f = i;
            while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
            if (i == f) return false;
        }
        return i > start;
    }
    bool value(int depth)
    {
        // Bounds the recursion. The outermost value has depth 0, so 65 nested arrays pass and a
        // 66th is refused.
        if (depth > 64) return false;
        ws();
        if (i >= s.size()) return false;
        char c = s[i];
        if (c == '{') {
            ++i;
            ws();
            if (i < s.size() && s[i] == '}') {
                ++i;
                return true;
            }
            for (;;) {
                ws();
                if (!str()) return false;
                ws();
                if (i >= s.size() || s[i++] != ':') return false;
                if (!value(depth + 1)) return false;
                ws();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    // Back to a mandatory key, so a comma before the closing brace fails in str().
                    continue;
                }
                if (i < s.size() && s[i] == '}') {
                    ++i;
                    return true;
                }
                return false;
            }
        }
        if (c == '[') {
            ++i;
            ws();
            if (i < s.size() && s[i] == ']') {
                ++i;
                return true;
            }
            for (;;) {
                if (!value(depth + 1)) return false;
                ws();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == ']') {
                    ++i;
                    return true;
                }
                return false;
            }
        }
        if (c == '"') return str();
        if (c == 't') return lit("true");
        if (c == 'f') return lit("false");
        if (c == 'n') return lit("null");
        return num();
    }
};

} // namespace

bool json_valid(const std::string& text, std::string* where)
{
    Parser p{text};
    bool ok = p.value(0);
    p.ws();
    ok = ok && p.i == text.size();
    // Up to 80 characters, starting 40 before the cursor: a stop at 100 shows 60 to 139. On
    // success *where is left alone.
    if (!ok && where) *where = text.substr(p.i > 40 ? p.i - 40 : 0, 80);
    return ok;
}
