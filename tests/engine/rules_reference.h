#pragma once
// The selection rules written out plainly, recursion and all, for comparison
// with the engine on small frames. Colour and alpha read through the frame's
// own storage, so their reads are counted and fail exactly as the engine's do.

#include "engine/filter_settings.h"
#include "host/bit_array.h"
#include "host/bitmap.h"

/// How a reference spread orders its work. Only DepthFirst is the rule; the
/// others exist to show that a test's case tells the orders apart.
enum class SpreadOrder {
    DepthFirst,
    /// Each spread examines all neighbours of a pixel before going deeper.
    BreadthFirst,
    /// Every spread a seed starts is queued at once, before any runs.
    StartsQueued,
};

/// BuildSelection's seed scan with colour or alpha growth (no messages).
BitArray ReferenceSeedScan(Bitmap& frame, const FilterSettings& settings, const BitArray& source,
                           SpreadOrder order = SpreadOrder::DepthFirst);

/// SelectEdges run to its end, clean-up included (no messages). Source pixels
/// are read as the engine reads them, a failed read counting as 0.
BitArray ReferenceEdges(Bitmap& frame, const FilterSettings& settings, const BitArray& source,
                        SpreadOrder order = SpreadOrder::DepthFirst, bool cleanUp = true);

/// The edge strength of (x, y) as the measure defines it, from the levels that
/// the edge rule's work bitmaps would hold (channel 1 = saturation, 2 = value).
uint16_t ReferenceStrength(Bitmap& frame, const FilterSettings& settings, const BitArray& source,
                           int x, int y, int channel);

/// The two clean-up passes as they are defined, pixel by pixel.
void ReferenceHollow(BitArray& mask, int width, int height);
void ReferenceDropIsolated(BitArray& mask, int width, int height);
