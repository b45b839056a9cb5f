#include "app/frame_pattern.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace {
bool ParseFrame(const std::string& text, long& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end && value >= 0;
}
}  // namespace

bool HasFrameRun(const std::string& path) { return path.find('#') != std::string::npos; }

bool CheckFramePattern(const std::string& path, std::string& error) {
    const size_t first = path.find('#');
    if (first == std::string::npos) {
        error = path + " holds no '#' for the frame number";
        return false;
    }
    const size_t end = path.find_first_not_of('#', first);
    if (end != std::string::npos && path.find('#', end) != std::string::npos) {
        error = path + " holds more than one run of '#'; the frame number has one place";
        return false;
    }
    return true;
}

std::string FramePath(const std::string& pattern, long frame) {
    const size_t first = pattern.find('#');
    if (first == std::string::npos) return pattern;
    size_t end = pattern.find_first_not_of('#', first);
    if (end == std::string::npos) end = pattern.size();
    std::string number = std::to_string(frame);
    if (number.size() < end - first) number.insert(0, end - first - number.size(), '0');
    return pattern.substr(0, first) + number + pattern.substr(end);
}

bool ParseFrameRange(const std::string& text, std::vector<long>& frames, std::string& error) {
    constexpr long kMostFrames = 10000000;
    frames.clear();
    // Ranges listed so far, as given; a later range adds only what none of them
    // covers, so repeats cost nothing and the bound counts distinct frames.
    std::vector<std::pair<long, long>> covered;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string part =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t dash = part.find('-');
        long first = 0, last = 0;
        const bool ok = dash == std::string::npos
                            ? ParseFrame(part, first) && ((last = first), true)
                            : ParseFrame(part.substr(0, dash), first) &&
                                  ParseFrame(part.substr(dash + 1), last);
        if (!ok || first > last) {
            error = "--frames takes A-B, A or a list of them such as 1-100,120 (whole numbers "
                    "from 0, A at most B), not '" + text + "'";
            return false;
        }
        // The parts of [first, last] that no earlier range covers, in order.
        std::sort(covered.begin(), covered.end());
        std::vector<std::pair<long, long>> fresh;
        long next = first;
        for (const auto& [from, to] : covered) {
            if (to < next) continue;
            if (from > last) break;
            if (from > next) fresh.emplace_back(next, from - 1);
            if (to >= last) {
                next = last + 1;
                break;
            }
            next = to + 1;
        }
        if (next <= last) fresh.emplace_back(next, last);
        long added = 0;
        for (const auto& [from, to] : fresh) added += to - from + 1;
        // The bound holds for the whole list, so no list of ranges can ask for
        // more memory than one long range may.
        if (added > kMostFrames - long(frames.size())) {
            error = "--frames " + text + " holds more than ten million frames";
            return false;
        }
        for (const auto& [from, to] : fresh)
            for (long f = from; f <= to; ++f) frames.push_back(f);
        covered.emplace_back(first, last);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}
