#include "files/plain_text.h"

#include <strings.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool ParseWhole(const std::string& text, long long& value) {
    const std::string t = Trim(text);
    const char* begin = t.data();
    const char* end = t.data() + t.size();
    if (begin != end && *begin == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    return ec == std::errc() && ptr == end && begin != end;
}

bool ParseReal(const std::string& text, double& value) {
    const std::string t = Trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    value = std::strtod(t.c_str(), &end);
    return end == t.c_str() + t.size() && std::isfinite(value);
}

bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string ListText(const std::vector<std::string>& items) {
    std::string text;
    for (size_t k = 0; k < items.size(); ++k)
        text += (k == 0 ? "" : k + 1 == items.size() ? " or " : ", ") + items[k];
    return text;
}

template <typename Number>
bool ParseRangeList(std::string_view text, std::vector<std::pair<Number, Number>>& ranges,
                    RangeListForm form) {
    ranges.clear();
    const char* p = text.data();
    const char* end = p + text.size();
    auto number = [&](Number& value) {
        if (p == end || *p < '0' || *p > '9') return false;
        const auto [next, ec] = std::from_chars(p, end, value);
        p = next;
        if (ec == std::errc::result_out_of_range && form.saturate) {
            value = std::numeric_limits<Number>::max();
            return true;
        }
        return ec == std::errc();
    };
    while (p != end) {
        Number first = 0, last = 0;
        if (!number(first)) return false;
        last = first;
        if (p != end && *p == '-') {
            ++p;
            if (!number(last) || last < first) return false;
        }
        ranges.emplace_back(first, last);
        if (p == end) break;
        if (*p++ != ',') return false;
        if (form.spaceAfterComma && p != end && *p == ' ') ++p;
        if (p == end) return false;
    }
    return true;
}

template bool ParseRangeList<long>(std::string_view, std::vector<std::pair<long, long>>&,
                                   RangeListForm);
template bool ParseRangeList<size_t>(std::string_view, std::vector<std::pair<size_t, size_t>>&,
                                     RangeListForm);
