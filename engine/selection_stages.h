#pragma once
/// The stages of a run and the rules they use, as functions of what they work
/// on. SelectionEngine checks their inputs and calls them; they do not check again.

#include <cstddef>

#include "engine/filter_settings.h"
#include "engine/selection_run.h"
#include "host/bit_array.h"
#include "host/bitmap.h"

/// Sets the bits of the pixels in the source region of `settings` in the
/// cleared `mask` (one bit per pixel of `storage`, null for a frame without
/// pixels). False when the channel the region comes from cannot be had.
bool MarkSourceRegion(const FilterSettings& settings, BitmapStorage* storage, BitArray& mask);

/// The colour and alpha rules: every source pixel not yet selected when the
/// scan reaches it is a seed candidate, row by row, progress after each row.
/// False on a stop request or when a spread ran out of stack memory.
bool GrowByColour(const SelectionRun& run);
bool GrowByAlpha(const SelectionRun& run);
/// The same scan for an input mode that is none of the rules: nothing is
/// selected, each row is reported. False on a stop request.
bool ScanWithoutRule(const SelectionRun& run);

/// The edge rule, clean-up included. False on a stop request or when memory
/// (work bitmaps, strengths, stack) cannot be had.
bool SelectEdges(const SelectionRun& run);

/// Clears the selected pixels whose eight neighbours are all selected.
void HollowSelection(BitArray& selection, int width, int height);
/// Clears the selected pixels none of whose eight neighbours is selected.
void DropIsolatedPixels(BitArray& selection, int width, int height);

/// Writes IDs, colour and alpha into the selected pixels of `frame` (null for a
/// host that gave none), worked out from a snapshot of the frame as it was.
/// False at the first failure.
bool WriteSelected(const FilterSettings& settings, Bitmap* frame, const BitArray& selection);

/// The information for a bitmap the size of `frame`, with 64-bit colour: the
/// work bitmaps and the output snapshot are all made from it.
BitmapInfo SameSizeBitmapInfo(const Bitmap* frame);
