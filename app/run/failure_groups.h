#pragma once
/// A sequence's failures grouped by their text: the first of each is printed as
/// it happens, the others are listed at the end, every one, so a log read back
/// gives each frame its reason.

#include <ostream>
#include <string>
#include <vector>

#include "files/frame_pattern.h"
#include "run/apply_plan.h"

/// A failure's text with the frame's own file names put back as the patterns
/// they came from, so the same failure on many frames reads the same.
std::string FailureKey(const ApplyOptions& o, const FramePaths& f, std::string message);

/// A stop request answered by a frame: it counts as stopped, not failed.
bool StoppedOnRequest(int status, const std::string& message);

class FailureGroups {
  public:
    explicit FailureGroups(std::ostream& err) : err_(err) {}

    /// Prints the failure when it is the first of its text. `frames` are the
    /// group's frames beside `frame` (the one printed), for failures known at once.
    void Add(const std::string& key, long frame, const std::string& message,
             const FrameSet* frames = nullptr);

    /// The lines that name every frame but the one each group printed first.
    void PrintOthers() const;

  private:
    struct Group {
        std::string key;
        long shown;
        FrameSet frames;
    };
    std::ostream& err_;
    std::vector<Group> groups_;
};
