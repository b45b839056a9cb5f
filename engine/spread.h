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
///     void HandOn(const Candidate& c, Step& next);  // the reference a selected pixel passes on
///
/// A candidate whose read fails is not selected.

#include <cstddef>
#include <cstdint>

#include "engine/mask_scan.h"
#include "engine/selection_run.h"
#include "engine/spread_stack.h"
#include "engine/stop_poll.h"

/// Runs one spread from `first` (its x, y set, next 0), polling `poll` for a
/// stop. False when the stack could not grow or a stop was asked for; the
/// spread then ends where it was.
template <typename Rule>
bool Spread(const SelectionRun& run, Rule& rule, SpreadStack<typename Rule::Step>& stack,
            const typename Rule::Step& first, StopPoll& poll) {
    using Step = typename Rule::Step;
    BitArray& selection = run.selection;
    const uint64_t* selected = selection.Words();
    const uint64_t* region = run.constraint;
    auto examine = [&](int nx, int ny, size_t i, const Step& from, Step& step) {
        typename Rule::Candidate c;
        // Read first, then the constraint and selection tests: the host sees the
        // reads in the rule's own sequence.
        if (!rule.Read(nx, ny, i, c)) return false;
        if (region != nullptr && !BitOf(region, i)) return false;
        if (BitOf(selected, i)) return false;
        if (!rule.Accepts(from, c)) return false;
        selection.Set(i);
        rule.HandOn(c, step);
        return true;
    };
    return RunSpread(stack, first, run.width, run.height, examine,
                     [&](uint64_t steps) { return poll.Go(steps); });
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
