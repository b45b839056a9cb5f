#include "json_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace {

struct Parser {
    const std::string& s;
    size_t p = 0;

    void Space() {
        while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) ++p;
    }
    bool Literal(const char* word) {
        const std::string w = word;
        if (s.compare(p, w.size(), w) != 0) return false;
        p += w.size();
        return true;
    }
    bool String(std::string& out) {
        if (p >= s.size() || s[p] != '"') return false;
        ++p;
        while (p < s.size() && s[p] != '"') {
            if (static_cast<unsigned char>(s[p]) < 0x20) return false;
            if (s[p] == '\\') {
                if (++p >= s.size()) return false;
                const char e = s[p];
                if (e == 'u') {
                    if (p + 4 >= s.size()) return false;
                    out += '?';
                    p += 4;
                } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
                    return false;
                } else {
                    out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                }
                ++p;
            } else {
                out += s[p++];
            }
        }
        if (p >= s.size()) return false;
        ++p;
        return true;
    }
    bool Value(JsonValue& v, int depth) {
        if (depth > 64) return false;
        Space();
        if (p >= s.size()) return false;
        const char c = s[p];
        if (c == '{') {
            v.kind = JsonValue::Object;
            ++p;
            Space();
            if (p < s.size() && s[p] == '}') return ++p, true;
            for (;;) {
                Space();
                std::string key;
                if (!String(key)) return false;
                Space();
                if (p >= s.size() || s[p++] != ':') return false;
                if (!Value(v.members[key], depth + 1)) return false;
                Space();
                if (p < s.size() && s[p] == ',') {
                    ++p;
                    continue;
                }
                return p < s.size() && s[p++] == '}';
            }
        }
        if (c == '[') {
            v.kind = JsonValue::Array;
            ++p;
            Space();
            if (p < s.size() && s[p] == ']') return ++p, true;
            for (;;) {
                v.items.emplace_back();
                if (!Value(v.items.back(), depth + 1)) return false;
                Space();
                if (p < s.size() && s[p] == ',') {
                    ++p;
                    continue;
                }
                return p < s.size() && s[p++] == ']';
            }
        }
        if (c == '"') {
            v.kind = JsonValue::String;
            return String(v.text);
        }
        if (Literal("true")) return v.kind = JsonValue::Bool, v.boolean = true, true;
        if (Literal("false")) return v.kind = JsonValue::Bool, true;
        if (Literal("null")) return true;
        const char* begin = s.c_str() + p;
        char* end = nullptr;
        v.number = std::strtod(begin, &end);
        if (end == begin) return false;
        v.kind = JsonValue::Number;
        p += size_t(end - begin);
        return true;
    }
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const {
    static const JsonValue none;
    auto it = members.find(key);
    return it == members.end() ? none : it->second;
}

bool ParseJson(const std::string& text, JsonValue& value) {
    Parser parser{text};
    if (!parser.Value(value, 0)) return false;
    parser.Space();
    return parser.p == text.size();
}

std::vector<JsonValue> JsonLines(const std::string& text) {
    std::vector<JsonValue> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        values.emplace_back();
        EXPECT_TRUE(ParseJson(line, values.back())) << "not JSON: " << line;
    }
    return values;
}
