/*
 * Turns a path pattern or a --frames text into frame numbers and back. Split cuts a pattern once
 * into plain text and place widths, and checking, filling and disk matching all work from that
 * cut, so they agree on what counts as a place. FindFrames reads numbers off file names, and
 * FindFrameSpan widens them to one unbroken run. Both --frames parsers feed their ranges through
 * ParseFrameParts and use a FrameSet to count distinct frames against MostFrames. FrameSet keeps
 * its runs sorted, apart and never adjacent, and its binary searches and its count depend on that.
 */
#include "files/frame_pattern.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <utility>

#include "files/plain_text.h"

namespace fs = std::filesystem;

namespace {

/// A pattern cut at its places: text[0], place 0, text[1], place 1, ..., with the
/// escapes already removed from the text.
struct PatternParts {
    // Starts with one empty string and gains another with each place, so it holds one entry more
    // than `widths` and text[k + 1] exists for every place k.
    std::vector<std::string> text{std::string()};
    // The least number of digits for each place; 0, from a bare %d, pads nothing.
    std::vector<size_t> widths;
};

bool IsPlaceChar(char c) { return c == '#' || c == '@'; }

// Scans left to right, testing the escapes before the places so that an escaped mark lands in the
// text. A run ends where its character changes: "##@@" gives two places of width 2 with empty text
// between them. A backslash before anything but '#', '@' or '%' stays in the text.
PatternParts Split(const std::string& path) {
    PatternParts parts;
    for (size_t k = 0; k < path.size();) {
        const char c = path[k];
        if (c == '\\' && k + 1 < path.size() && (IsPlaceChar(path[k + 1]) || path[k + 1] == '%')) {
            parts.text.back() += path[k + 1];
            k += 2;
        } else if (IsPlaceChar(c)) {
            size_t end = k;
            while (end < path.size() && path[end] == c) ++end;
            parts.widths.push_back(end - k);
            parts.text.emplace_back();
            k = end;
        } else if (c == '%' && k + 1 < path.size() && path[k + 1] == '%') {
            parts.text.back() += '%';
            k += 2;
        } else if (c == '%') {
            // %d, %Nd or %0Nd; anything else is a plain '%'.
            size_t end = k + 1;
            while (end < path.size() && std::isdigit(static_cast<unsigned char>(path[end]))) ++end;
            size_t width = 0;
            // At most three digits count as a width, so %004d is a place of width 4 while the '%'
            // of %0004d is plain text. With no digits from_chars fails, which is why a bare %d is
            // let through by its own test below.
            const bool digitsOk =
                end - (k + 1) <= 3 &&
                std::from_chars(path.data() + k + 1, path.data() + end, width).ec == std::errc();
            if (end < path.size() && path[end] == 'd' && (end == k + 1 || digitsOk)) {
                parts.widths.push_back(end == k + 1 ? 0 : width);
                parts.text.emplace_back();
                k = end + 1;
            } else {
                // Only the '%' is taken as text; the characters after it are scanned again, so a
                // '#' among them still opens a place.
                parts.text.back() += c;
                ++k;
            }
        } else {
            parts.text.back() += c;
            ++k;
        }
    }
    return parts;
}

// Pads but never cuts: frame 7 at width 4 gives "0007", and frame 12345 gives "12345".
std::string Number(long frame, size_t width) {
    std::string number = std::to_string(frame);
    if (number.size() < width) number.insert(0, width - number.size(), '0');
    return number;
}

// Takes the text only when all of it is one number from 0 that fits a long; an overflow or a
// trailing character refuses it.
bool ParseFrame(const std::string& text, long& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end && value >= 0;
}

}  // namespace

bool HasFrameRun(const std::string& path) { return !Split(path).widths.empty(); }

// FindFrames also calls this for its messages: with no place or several it returns false with
// `error` set.
bool CheckFramePattern(const std::string& path, std::string& error) {
    const PatternParts parts = Split(path);
    if (parts.widths.empty()) {
        error = path + " holds no place for the frame number ('#', '@' or %04d)";
        return false;
    }
    if (parts.widths.size() > 1) {
        error = path +
                " holds more than one run of '#' (or other place) for the frame number; write \\# "
                "for a '#' that is part of the name";
        return false;
    }
    return true;
}

// Every place gets the same frame, as nothing here requires there to be just one.
std::string FramePath(const std::string& pattern, long frame) {
    const PatternParts parts = Split(pattern);
    std::string path = parts.text[0];
    for (size_t k = 0; k < parts.widths.size(); ++k)
        path += Number(frame, parts.widths[k]) + parts.text[k + 1];
    return path;
}

bool FindFrames(const std::string& pattern, std::vector<long>& frames, std::string& error) {
    frames.clear();
    const PatternParts parts = Split(pattern);
    // The check is bound to fail here, since the count is not one; it serves to word the error.
    if (parts.widths.size() != 1) return CheckFramePattern(pattern, error);
    const std::string& before = parts.text[0];
    const std::string& after = parts.text[1];
    if (after.find('/') != std::string::npos) {
        error = "the frame number of " + pattern +
                " is in a folder's name; give the frames with --frames A-B";
        return false;
    }
    // The slash stays with the folder: "renders/shot.####.exr" lists "renders/" and matches names
    // starting with "shot.". Without a slash the current folder is listed.
    const size_t slash = before.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : before.substr(0, slash + 1);
    const std::string prefix = slash == std::string::npos ? before : before.substr(slash + 1);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        error = "cannot list the frames of " + pattern + ": " + folder + ": " + ec.message();
        return false;
    }
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        // The length test comes first: it leaves at least one character for the number and keeps
        // prefix and suffix from overlapping in a short name. compare returns nonzero on a
        // mismatch.
        if (name.size() <= prefix.size() + after.size() || name.compare(0, prefix.size(), prefix) ||
            name.compare(name.size() - after.size(), after.size(), after))
            continue;
        const std::string digits =
            name.substr(prefix.size(), name.size() - prefix.size() - after.size());
        long frame = 0;
        // The digit test also turns away a minus sign; ParseFrame then refuses numbers too large
        // for a long.
        if (!std::all_of(digits.begin(), digits.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
            !ParseFrame(digits, frame))
            continue;
        // Only the spelling the pattern gives that frame: shot.0007 and shot.07 are
        // not both frame 7 of shot.####.
        if (Number(frame, parts.widths[0]) != digits) continue;
        if (long(frames.size()) >= MostFrames) {
            error = pattern + " matches more than ten million files; give the frames with --frames";
            return false;
        }
        frames.push_back(frame);
    }
    if (frames.empty()) {
        error = "no file matches " + pattern + "; give the frames with --frames A-B";
        return false;
    }
    // A directory is listed in no particular order, and FindFrameSpan takes the ends of this list
    // as the lowest and highest frame.
    std::sort(frames.begin(), frames.end());
    return true;
}

bool FindFrameSpan(const std::string& pattern, FrameSet& frames, std::string& error) {
    // The span holds one frame more than the difference of its ends, hence the >= below: 0 to
    // 9999999 is exactly ten million and passes.
    std::vector<long> onDisk;
    if (!FindFrames(pattern, onDisk, error)) return false;
    // The list is sorted and not empty; the difference stays within a long.
    if ((unsigned long)(onDisk.back() - onDisk.front()) >= (unsigned long)(MostFrames)) {
        error = "the frames of " + pattern + " on disk run from " + std::to_string(onDisk.front()) +
                " to " + std::to_string(onDisk.back()) +
                ", more than ten million numbers; give the frames with --frames";
        return false;
    }
    frames = FrameSet();
    frames.Add(onDisk.front(), onDisk.back());
    return true;
}

bool FindFrameSpan(const std::string& pattern, std::vector<long>& frames, std::string& error) {
    FrameSet span;
    if (!FindFrameSpan(pattern, span, error)) return false;
    frames.clear();
    frames.reserve(size_t(span.Count()));
    // The end is tested after the push, so `f` is never raised past the last frame, which would
    // overflow if that were the largest long.
    for (long f = span.First();; ++f) {
        frames.push_back(f);
        if (f == span.Last()) break;
    }
    return true;
}

namespace {

/// Reads --frames: each comma-separated part, as its first and last frame, goes
/// to `take`, in the order given. False with `error` set.
template <typename Take>
bool ParseFrameParts(const std::string& text, std::string& error, Take take) {
    // The whole text is parsed before the first call of `take`, so a malformed list yields no
    // frames at all.
    std::vector<std::pair<long, long>> parts;
    if (text.empty() || !ParseRangeList(text, parts)) {
        error =
            "--frames takes A-B, A or a list of them such as 1-100,120 (whole numbers "
            "from 0, A at most B), not '" +
            text + "'";
        return false;
    }
    for (const auto& [first, last] : parts)
        if (!take(first, last)) return false;
    return true;
}

std::string TooManyFrames(const std::string& text) {
    return "--frames " + text + " holds more than ten million frames";
}

}  // namespace

// Frames keep the order in which the text first names them: "5-8,1-6" gives 5, 6, 7, 8, 1, 2, 3,
// 4, because the second range adds only its gap 1-4.
bool ParseFrameRange(const std::string& text, std::vector<long>& frames, std::string& error) {
    frames.clear();
    // Ranges listed so far, as given; a later range adds only what none of them
    // covers, so repeats cost nothing and the bound counts distinct frames.
    FrameSet covered;
    return ParseFrameParts(text, error, [&](long first, long last) {
        const std::vector<std::pair<long, long>> fresh = covered.Gaps(first, last);
        // Counted unsigned: 0-LONG_MAX holds one frame more than a long counts.
        unsigned long added = 0;
        for (const auto& [from, to] : fresh) {
            added += (unsigned long)(to - from) + 1;
            // The bound holds for the whole list, so no list of ranges can ask for
            // more memory than one long range may.
            if (added > (unsigned long)(MostFrames)-frames.size()) {
                error = TooManyFrames(text);
                return false;
            }
        }
        // Runs only once all gaps of this range have passed the bound, so a refused range adds
        // nothing, though earlier ranges stay in `frames`.
        for (const auto& [from, to] : fresh)
            for (unsigned long k = 0, n = (unsigned long)(to - from) + 1; k < n; ++k)
                frames.push_back(from + long(k));
        covered.Add(first, last);
        return true;
    });
}

bool ParseFrameSet(const std::string& text, FrameSet& frames, std::string& error) {
    frames = FrameSet();
    return ParseFrameParts(text, error, [&](long first, long last) {
        // Adding before counting is cheap, as a range of any length is one run; Count leaves out
        // overlaps, so repeats do not use up the bound.
        frames.Add(first, last);
        if (frames.Count() <= (unsigned long)(MostFrames)) return true;
        error = TooManyFrames(text);
        return false;
    });
}

// Merges the new range with what it touches. With runs 1-4 and 8-9, adding 5-7 borders both and
// leaves the single run 1-9: the count drops from 6 to 0 as the old runs are taken out, then rises
// to 9.
void FrameSet::Add(long first, long last) {
    if (first > last) return;
    // The first run that could touch [first, last]: one ending at first - 1 or later.
    auto it = std::lower_bound(runs_.begin(), runs_.end(), first,
                               [](const std::pair<long, long>& run, long f) {
                                   // The first test looks redundant but guards the second:
                                   // run.second + 1 is computed only when a larger number exists,
                                   // so it cannot overflow.
                                   return run.second < f && run.second + 1 < f;
                               });
    auto end = it;
    long from = first, to = last;
    // Every run that overlaps or borders [first, last] merges into it.
    while (end != runs_.end() && (end->first <= to || end->first - 1 == to)) {
        from = std::min(from, end->first);
        to = std::max(to, end->second);
        count_ -= (unsigned long)(end->second - end->first) + 1;
        ++end;
    }
    // erase returns the place where the merged run belongs; the old iterators are no longer valid
    // after it.
    it = runs_.erase(it, end);
    runs_.insert(it, {from, to});
    count_ += (unsigned long)(to - from) + 1;
}

// Finds the first run ending at `frame` or later; no other run could hold it.
bool FrameSet::Contains(long frame) const {
    auto it =
        std::lower_bound(runs_.begin(), runs_.end(), frame,
                         [](const std::pair<long, long>& run, long f) { return run.second < f; });
    return it != runs_.end() && it->first <= frame;
}

// Needs `first` at most `last`. With runs 3-5 and 9-12, the gaps of 1-10 are 1-2 and 6-8; the
// second run reaches past 10 and ends the walk.
std::vector<std::pair<long, long>> FrameSet::Gaps(long first, long last) const {
    std::vector<std::pair<long, long>> gaps;
    auto it =
        std::lower_bound(runs_.begin(), runs_.end(), first,
                         [](const std::pair<long, long>& run, long f) { return run.second < f; });
    // Every bound stays within [first, last]: a run reaching past `last` ends the walk.
    long next = first;
    for (; it != runs_.end() && it->first <= last; ++it) {
        if (it->first > next) gaps.emplace_back(next, it->first - 1);
        // Returning here also keeps the next line from adding 1 to the largest long.
        if (it->second >= last) return gaps;
        next = it->second + 1;
    }
    gaps.emplace_back(next, last);
    return gaps;
}

FrameSet FrameSet::Without(long frame) const {
    FrameSet rest;
    for (const auto& [first, last] : runs_) {
        // Untouched runs arrive sorted and apart, so they are appended directly and counted by
        // hand.
        if (frame < first || frame > last) {
            rest.runs_.emplace_back(first, last);
            rest.count_ += (unsigned long)(last - first) + 1;
            continue;
        }
        // Removing 3 from 1-5 leaves 1-2 and 4-5, which the missing frame keeps from merging; a
        // run of that frame alone disappears.
        if (first < frame) rest.Add(first, frame - 1);
        if (frame < last) rest.Add(frame + 1, last);
    }
    return rest;
}

std::string FrameSetText(const FrameSet& frames, size_t limit) {
    std::string text;
    for (const auto& [first, last] : frames.Runs()) {
        // Tested before each run, so a run is never cut in half and the text may pass `limit` by
        // one run and the dots.
        if (text.size() >= limit) return text + ", ...";
        if (!text.empty()) text += ", ";
        text += std::to_string(first);
        if (last > first) text += (last - first == 1 ? ", " : "-") + std::to_string(last);
    }
    return text;
}

// Groups neighbours as it goes: 1, 2, 3, 4, 7, 9, 10 becomes "1-4, 7, 9, 10", a run of two being
// written as two numbers.
std::string FrameListText(const std::vector<long>& frames, size_t limit) {
    std::string text;
    for (size_t k = 0; k < frames.size();) {
        size_t end = k + 1;
        while (end < frames.size() && frames[end] == frames[end - 1] + 1) ++end;
        if (text.size() >= limit) return text + ", ...";
        if (!text.empty()) text += ", ";
        text += std::to_string(frames[k]);
        if (end - k > 1) text += (end - k == 2 ? ", " : "-") + std::to_string(frames[end - 1]);
        k = end;
    }
    return text;
}
