#include "mattes/name_pattern.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "files/json_text.h"
#include "files/plain_text.h"

namespace {

/// The characters of `text`: UTF-8 code points, and each byte that is not part
/// of one as a character of its own (above every code point), so a name in
/// another encoding still matches itself.
std::vector<uint32_t> Characters(const std::string& text) {
    std::vector<uint32_t> characters;
    characters.reserve(text.size());
    for (size_t k = 0; k < text.size();) {
        uint32_t code = 0;
        const size_t length = Utf8Sequence(text, k, code);
        characters.push_back(length ? code : 0x110000u + static_cast<unsigned char>(text[k]));
        k += length ? length : 1;
    }
    return characters;
}

/// Matches one bracket set at pattern[p] ('[' there) against c; `end` is set past ']'.
/// A '[' without a closing ']' is taken as the character itself.
bool MatchSet(const std::vector<uint32_t>& pattern, size_t p, uint32_t c, size_t& end) {
    size_t q = p + 1;
    bool negate = false;
    if (q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^')) {
        negate = true;
        ++q;
    }
    bool matched = false;
    bool first = true;
    for (; q < pattern.size() && (first || pattern[q] != ']'); first = false) {
        uint32_t low = pattern[q];
        if (low == '\\' && q + 1 < pattern.size()) low = pattern[++q];
        uint32_t high = low;
        if (q + 2 < pattern.size() && pattern[q + 1] == '-' && pattern[q + 2] != ']') {
            high = pattern[q + 2];
            q += 2;
            if (high == '\\' && q + 1 < pattern.size()) high = pattern[++q];
        }
        if (low <= c && c <= high) matched = true;
        ++q;
    }
    if (q >= pattern.size()) {
        end = p + 1;
        return c == '[';
    }
    end = q + 1;
    return matched != negate;
}

size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

bool MatchesPattern(const std::string& patternText, const std::string& nameText) {
    // Characters, not bytes: '?' is one letter whatever its UTF-8 length.
    const std::vector<uint32_t> pattern = Characters(patternText);
    const std::vector<uint32_t> name = Characters(nameText);
    // Iterative matching with one backtrack point for the last '*': linear in
    // practice, and no recursion whatever the pattern.
    size_t p = 0, n = 0;
    size_t starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
            continue;
        }
        bool step = false;
        size_t next = p + 1;
        if (p < pattern.size()) {
            const uint32_t pc = pattern[p];
            if (pc == '?') {
                step = true;
            } else if (pc == '[') {
                step = MatchSet(pattern, p, name[n], next);
            } else if (pc == '\\' && p + 1 < pattern.size()) {
                step = pattern[p + 1] == name[n];
                next = p + 2;
            } else {
                step = pc == name[n];
            }
        }
        if (step) {
            p = next;
            ++n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool HasWildcard(const std::string& pattern) {
    return pattern.find_first_of("*?[\\") != std::string::npos;
}

std::vector<std::string> SplitList(const std::vector<std::string>& values) {
    std::vector<std::string> parts;
    for (const std::string& value : values) {
        size_t start = 0;
        for (;;) {
            const size_t comma = value.find(',', start);
            std::string part =
                value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            const size_t first = part.find_first_not_of(" \t");
            if (first != std::string::npos)
                parts.push_back(part.substr(first, part.find_last_not_of(" \t") - first + 1));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return parts;
}

std::vector<std::string> ClosestNames(const std::string& wanted,
                                      const std::vector<std::string>& names, size_t count) {
    std::string plain;
    for (char c : wanted)
        if (c != '*' && c != '?' && c != '[' && c != ']' && c != '\\') plain += c;
    plain = Lower(plain);
    struct Scored {
        size_t distance;
        const std::string* name;
    };
    std::vector<Scored> scored;
    for (const std::string& name : names) {
        const std::string lower = Lower(name);
        size_t d = EditDistance(plain, lower);
        // A name that starts with what was typed is close whatever its length.
        if (!plain.empty() && lower.compare(0, plain.size(), plain) == 0)
            d = std::min<size_t>(d, 1);
        if (d <= std::max<size_t>(2, plain.size() / 2)) scored.push_back({d, &name});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        return a.distance != b.distance ? a.distance < b.distance : *a.name < *b.name;
    });
    std::vector<std::string> closest;
    for (size_t k = 0; k < scored.size() && k < count; ++k) closest.push_back(*scored[k].name);
    return closest;
}
