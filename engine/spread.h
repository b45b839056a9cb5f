#pragma once
/// The two ways a selected seed grows, written once for every rule: spreads
/// from the seed's neighbours, depth first, each selected pixel handing its own
/// reference on; or the square of boundaryWidth around the seed, every pixel
/// compared with the one reference the seed gave.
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

/// Runs one spread from `first` (its x, y set, next 0).
/// False when the stack could not grow; the spread then ends where it was.
template <typename Rule>
bool Spread(const SelectionRun& run, Rule& rule, SpreadStack<typename Rule::Step>& stack,
            const typename Rule::Step& first) {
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
    return RunSpread(stack, first, run.width, run.height, examine);
}

/// Compares the open pixels of the square around the seed (x, y) with `reference`.
template <typename Rule>
void Square(const SelectionRun& run, Rule& rule, int x, int y,
            const typename Rule::Step& reference) {
    BitArray& selection = run.selection;
    // The constraint and selection tests come before the read here.
    ForEachOpenInSquare(x, y, run.settings.boundaryWidth, run.width, run.height, selection.Words(),
                        run.constraint, [&](int cx, int cy, size_t i) {
                            typename Rule::Candidate c;
                            if (rule.Read(cx, cy, i, c) && rule.Accepts(reference, c))
                                selection.Set(i);
                        });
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

/// Grows the selected seed (x, y), whose reference is `reference`, by the
/// run's growth. False when a spread ran out of stack memory; the seed's other
/// spreads still run, as they did when each seed's spreads were independent.
template <typename Rule>
bool GrowFromSeed(const SelectionRun& run, Rule& rule, SpreadStack<typename Rule::Step>& stack,
                  int x, int y, const typename Rule::Step& reference) {
    if (!run.SelfPropagating()) {
        Square(run, rule, x, y, reference);
        return true;
    }
    bool complete = true;
    ForEachSpreadStart(run, x, y, [&](int nx, int ny) {
        typename Rule::Step first = reference;
        first.x = uint16_t(nx);
        first.y = uint16_t(ny);
        first.next = 0;
        if (!Spread(run, rule, stack, first)) complete = false;
    });
    return complete;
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
