#pragma once
/// One frame's selection work as the rules see it: the frame, the two masks, the
/// settings and the constants taken from them once, and the run's progress. The
/// engine fills it at a stage's entry after checking what it holds, so the rules
/// trust it: both masks have one bit per pixel, and the storage is there
/// whenever the frame has a pixel.

#include <cstddef>
#include <cstdint>

#include "engine/colour_model.h"
#include "engine/filter_settings.h"
#include "engine/run_progress.h"
#include "engine/stack_memory.h"
#include "host/bit_array.h"
#include "host/bitmap.h"

/// How much stack the spreads of one stage held at most.
struct SpreadUse {
    size_t peak = 0;       ///< entries
    size_t peakBytes = 0;  ///< bytes of the blocks reserved then
};

struct SelectionRun {
    const Bitmap* frame;     ///< null when the host gave none
    BitmapStorage* storage;  ///< null only when the frame has no pixels
    int width;
    int height;
    const FilterSettings& settings;
    const BitArray& source;
    BitArray& selection;
    RunProgress& progress;
    StackMemory& stackMemory;
    SpreadUse& spreadUse;  ///< written when the stage ends

    /// The source's words when selections keep to the source, else null.
    const uint64_t* constraint;
    uint16_t seedUnits;      ///< colorTolerance in units
    uint16_t boundaryUnits;  ///< boundaryTolerance in units
    HsvColor target;         ///< inputColor

    size_t Index(int x, int y) const { return size_t(x) + size_t(y) * size_t(width); }
    bool SelfPropagating() const { return settings.selfPropagating != 0; }
};
