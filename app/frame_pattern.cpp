#include "app/frame_pattern.h"

#include <charconv>
#include <set>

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
    frames.clear();
    std::set<long> seen;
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
            error =
                "--frames takes A-B, A or a list of them such as 1-100,120 (whole numbers "
                "from 0, A at most B), not '" +
                text + "'";
            return false;
        }
        // The bound holds for the whole list, so no list of ranges can ask for
        // more memory than one long range may.
        if (last - first >= 10000000 - long(frames.size())) {
            error = "--frames " + text + " holds more than ten million frames";
            return false;
        }
        for (long f = first; f <= last; ++f)
            if (seen.insert(f).second) frames.push_back(f);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}
