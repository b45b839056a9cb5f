#pragma once
/// The selection engine: one frame's work from the host's call to the written
/// output. It owns the settings and the two masks; the plug-in's filter object
/// holds one and hands it the source bitmap and the run's progress.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/filter_settings.h"
#include "engine/run_progress.h"
#include "engine/selection_run.h"
#include "engine/stack_memory.h"
#include "host/bit_array.h"
#include "host/bitmap.h"

class SelectionEngine {
  public:
    SelectionEngine();
    ~SelectionEngine();
    SelectionEngine(const SelectionEngine&) = delete;
    SelectionEngine& operator=(const SelectionEngine&) = delete;

    FilterSettings& Settings() { return settings; }
    const FilterSettings& Settings() const { return settings; }

    /// Null until the first run that gets as far as creating them.
    const BitArray* SourceMask() const { return sourceMask.get(); }
    const BitArray* SelectionMask() const { return selectionMask.get(); }

    /// Runs the three stages on `source`, reporting to `progress`: 1 when all
    /// succeeded, 0 at the first that fails or on a stop request.
    int Run(Bitmap* source, RunProgress& progress);

    // ---- stages, callable one at a time once a source is bound ---------------
    /// Binds the bitmap the stages work on.
    void BindSource(Bitmap* source) { this->source = source; }

    /// Fills the source mask from the whole image or a G-buffer channel. 0 when
    /// the channel is missing or the mask cannot be had.
    int BuildSourceMask();
    /// Fills the selection mask by the input rule. 0 on a stop request or
    /// failure, and when the source mask was not built for this source.
    int BuildSelection(RunProgress& progress);
    /// Writes IDs, colour and alpha into the selected pixels. 0 at the first
    /// failure, and when there is no selection of this source's size.
    int WriteOutput();

    /// The most entries the spreads' stack held at once during the last run of
    /// a spreading rule, and the bytes it had reserved then; 0 when nothing spread.
    size_t SpreadStackPeak() const { return spreadUse.peak; }
    size_t SpreadStackPeakBytes() const { return spreadUse.peakBytes; }

    /// Where the spreads' stacks take their memory from; null for the free
    /// store. The memory must outlive every run that uses it, and the engine.
    void SetStackMemory(StackMemory* memory) {
        keptStack.SetSource(memory ? *memory : StackMemory::FreeStore());
    }
    /// Bytes of spread stack kept from the last run for the next one of the same
    /// rule on a frame of the same size; given back when the engine goes, before
    /// a run of another rule or size, and when memory for a mask or a stack
    /// cannot be had.
    size_t KeptStackBytes() const { return keptStack.KeptBytes(); }

  private:
    int Width() const { return source ? source->Width() : 0; }
    int Height() const { return source ? source->Height() : 0; }
    size_t PixelCount() const { return size_t(Width()) * size_t(Height()); }
    bool HoldsMask(const std::unique_ptr<BitArray>& mask) const {
        return mask != nullptr && mask->GetSize() == PixelCount();
    }
    /// Creates `mask` with one clear bit per pixel of the current source, or
    /// clears it, re-sizing it when the source's size has changed. False when
    /// memory is short.
    bool PrepareMask(std::unique_ptr<BitArray>& mask);
    /// PrepareMask, once more after giving back the kept stack when memory is short.
    bool PrepareMaskOrFreeKept(std::unique_ptr<BitArray>& mask);

    FilterSettings settings;
    std::unique_ptr<BitArray> sourceMask;
    std::unique_ptr<BitArray> selectionMask;
    Bitmap* source = nullptr;
    KeptStackMemory keptStack{StackMemory::FreeStore()};
    /// What the kept stack was last used for.
    size_t keptPixels = 0;
    int32_t keptMode = 0;
    SpreadUse spreadUse;
};
