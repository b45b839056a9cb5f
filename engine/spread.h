#pragma once
/// Spreads from a seed's neighbours, depth first, each selected pixel handing
/// its own reference on, written once for every rule.
///
/// A rule is a small policy object, made once per stage:
///
///     using Step = ...;       // a spread's stack entry; it carries the reference
///     using Candidate = ...;  // what is read of a pixel
///     bool Read(int x, int y, size_t i, Candidate& c);  // false when the read fails
///     bool Accepts(const Step& reference, const Candidate& c);
///     void HandOn(const Candidate& c, Step& next);  // fills next but its `next` with the
///                                                    // reference a selected pixel passes on
///
/// A candidate whose read fails is not selected.

#include <cstddef>
#include <cstdint>

#include "engine/mask_scan.h"
#include "engine/selection_run.h"
#include "engine/spread_stack.h"
#include "engine/stop_poll.h"

/// The tests of one neighbour in a spread, for a rule and whether the growth
/// keeps to the source.
///
/// It holds its own copy of the rule and the masks' words, and the walk holds
/// its own copy of it: nothing the host's read could change is loaded again
/// after every read.
template <typename Rule, bool kConstrained>
struct SpreadStep {
    using Step = typename Rule::Step;
    Rule rule;
    BitArray& selection;
    const uint64_t* selected;
    const uint64_t* region;

    template <typename Claim>
    SELVANE_ALWAYS_INLINE bool operator()(int x, int y, size_t i, const Step& from, Claim& claim) {
        typename Rule::Candidate c;
        // Read first, then the constraint and selection tests: the host sees the
        // reads in the rule's own sequence.
        if (!rule.Read(x, y, i, c)) return false;
        if constexpr (kConstrained)
            if (!BitOf(region, i)) return false;
        if (BitOf(selected, i)) return false;
        if (!rule.Accepts(from, c)) return false;
        selection.Set(i);
        if (Step* next = claim()) rule.HandOn(c, *next);
        return true;
    }
};

/// Runs one spread from `first` (its next 0) at (x, y), polling `poll` for a
/// stop. False when the stack could not grow or a stop was asked for; the
/// spread then ends where it was.
template <typename Rule>
bool Spread(const SelectionRun& run, Rule& rule, SpreadStack<typename Rule::Step>& stack,
            const typename Rule::Step& first, int x, int y, StopPoll& poll) {
    const uint64_t* selected = run.selection.Words();
    // The constraint's test is made only where there is one.
    if (run.constraint != nullptr)
        return RunSpread(stack, first, x, y, run.width, run.height,
                         SpreadStep<Rule, true>{rule, run.selection, selected, run.constraint},
                         poll);
    return RunSpread(stack, first, x, y, run.width, run.height,
                     SpreadStep<Rule, false>{rule, run.selection, selected, nullptr}, poll);
}

/// Calls start(nx, ny) for each neighbour of the seed (x, y), in the
/// neighbourhood order, that lies inside the image, passes the source
/// constraint and is not selected at that moment: where its spreads begin.
template <typename Start>
void ForEachSpreadStart(const SelectionRun& run, int x, int y, Start&& start) {
    for (const NeighbourOffset& o : kNeighbourhood) {
        const int nx = x + o.dx;
        const int ny = y + o.dy;
        if (nx < 0 || ny < 0 || nx >= run.width || ny >= run.height) continue;
        const size_t i = run.Index(nx, ny);
        if (run.constraint != nullptr && !BitOf(run.constraint, i)) continue;
        if (!run.selection[i]) start(nx, ny);
    }
}

/// Keeps the stack's peak in the run's SpreadUse and gives its memory back when
/// the stage ends, on every path out of it.
template <typename Step>
class SpreadStackScope {
  public:
    explicit SpreadStackScope(const SelectionRun& run)
        : stack(run.stackMemory), use_(run.spreadUse) {}
    ~SpreadStackScope() {
        use_.peak = stack.Peak();
        use_.peakBytes = stack.ReservedBytes();
        stack.Release();
    }
    SpreadStackScope(const SpreadStackScope&) = delete;
    SpreadStackScope& operator=(const SpreadStackScope&) = delete;

    SpreadStack<Step> stack;

  private:
    SpreadUse& use_;
};
