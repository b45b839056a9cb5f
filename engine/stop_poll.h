#pragma once
/// Stop queries for work whose rows can take long (a square as large as the
/// frame, the edge rule's measure): the run's progress is asked once per
/// kWorkPerQuery steps, so that a stop is heard promptly whatever the settings,
/// while small frames see only the queries that follow each row.

#include <cstdint>

#include "engine/run_progress.h"

class StopPoll {
  public:
    /// About a few milliseconds of the cheapest steps (a bit test, a host read).
    static constexpr uint64_t kWorkPerQuery = uint64_t(1) << 22;

    explicit StopPoll(RunProgress& progress) : progress_(progress) {}

    /// Counts `steps` more steps of work; false once the run is to stop.
    bool Go(uint64_t steps = 1) {
        work_ += steps;
        if (stopped_) return false;
        if (work_ >= next_) {
            next_ = work_ + kWorkPerQuery;
            if (progress_.StopRequested()) stopped_ = true;
        }
        return !stopped_;
    }
    /// Steps that Go counts before it next asks the progress, so that a hot loop
    /// may count them itself and hand them over at once: Go(n) for n below it
    /// only counts. 0 once stopped.
    uint64_t Room() const { return stopped_ ? 0 : next_ - work_; }
    /// Ends the work as a stop does (memory ran short).
    void End() { stopped_ = true; }
    bool Stopped() const { return stopped_; }
    uint64_t& Work() { return work_; }

  private:
    RunProgress& progress_;
    uint64_t work_ = 0;
    uint64_t next_ = kWorkPerQuery;
    bool stopped_ = false;
};
