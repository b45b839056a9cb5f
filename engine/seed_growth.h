#pragma once
/// How a selected seed grows, by the run's settings: spreads from its
/// neighbours when self-propagating, else the square around it.

#include <cstdint>

#include "engine/selection_run.h"
#include "engine/spread.h"
#include "engine/square_growth.h"

template <typename Rule>
class SeedGrowth {
  public:
    using Step = typename Rule::Step;

    SeedGrowth(const SelectionRun& run, Rule& rule, StopPoll& poll)
        : run_(run), rule_(rule), poll_(poll), stack_(run), square_(run, rule, poll) {}

    /// The memory the growth needs before the first seed. False when it
    /// cannot be had.
    bool Prepare() { return run_.SelfPropagating() || square_.Prepare(); }

    /// Grows the seed (x, y), selected just now, whose reference is
    /// `reference`. False when the selection is incomplete: a spread ran out
    /// of stack memory (the seed's other spreads still run, as they did when
    /// each was independent), or the work must end (see Ended).
    bool Grow(int x, int y, const Step& reference) {
        if (!run_.SelfPropagating()) {
            if (square_.Grow(x, y, reference)) return true;
            ended_ = true;
            return false;
        }
        bool complete = true;
        ForEachSpreadStart(run_, x, y, [&](int nx, int ny) {
            Step first = reference;
            first.next = 0;
            if (!Spread(run_, rule_, stack_.stack, first, nx, ny, poll_)) complete = false;
        });
        if (poll_.Stopped()) ended_ = true;
        return complete;
    }

    /// True once a stop was asked for during a spread or a square, or the
    /// square's memory ran short: the run ends at once.
    bool Ended() const { return ended_; }

  private:
    const SelectionRun& run_;
    Rule& rule_;
    StopPoll& poll_;
    SpreadStackScope<Step> stack_;
    SquareGrowth<Rule> square_;
    bool ended_ = false;
};
