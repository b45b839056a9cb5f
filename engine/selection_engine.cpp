#include "engine/selection_engine.h"

#include <new>

#include "engine/selection_stages.h"

SelectionEngine::SelectionEngine() : settings(DefaultSettings()) {}

SelectionEngine::~SelectionEngine() = default;

int SelectionEngine::Run(Bitmap* bitmap, RunProgress& progress) {
    BindSource(bitmap);
    if (!BuildSourceMask()) return 0;
    // Only the output stage changes the frame, so a failure or stop before it
    // leaves the frame as it was.
    if (!BuildSelection(progress)) return 0;
    return WriteOutput() ? 1 : 0;
}

bool SelectionEngine::PrepareMask(std::unique_ptr<BitArray>& mask) {
    const size_t bits = PixelCount();
    if (mask == nullptr) {
        mask.reset(new (std::nothrow) BitArray());
        if (mask == nullptr) return false;
    }
    // SetSize clears; a mask of the right size is only cleared. A later frame of
    // another size gets a mask of its own size.
    if (mask->GetSize() != bits) return mask->SetSize(bits);
    mask->ClearAll();
    return true;
}

bool SelectionEngine::PrepareMaskOrFreeKept(std::unique_ptr<BitArray>& mask) {
    if (PrepareMask(mask)) return true;
    if (keptStack.KeptBytes() == 0) return false;
    keptStack.Release();
    return PrepareMask(mask);
}

int SelectionEngine::BuildSourceMask() {
    // The mask is emptied before the mode is looked at, so it is empty whenever
    // this stage fails.
    if (!PrepareMaskOrFreeKept(sourceMask)) return 0;
    return MarkSourceRegion(settings, source ? source->Storage() : nullptr, *sourceMask) ? 1 : 0;
}

int SelectionEngine::BuildSelection(RunProgress& progress) {
    // Another rule's blocks, or another size's, would not be the ones asked for.
    if (PixelCount() != keptPixels || settings.inputMode != keptMode) {
        keptStack.Release();
        keptPixels = PixelCount();
        keptMode = settings.inputMode;
    }
    if (!PrepareMaskOrFreeKept(selectionMask)) return 0;
    if (!HoldsMask(sourceMask)) return 0;

    if (settings.inputMode == InputEntireSource) {
        *selectionMask = *sourceMask;
        return selectionMask->GetSize() == sourceMask->GetSize() ? 1 : 0;
    }

    // A rule that fails before it spreads leaves no figures of an earlier run.
    spreadUse = SpreadUse{};
    const SelectionRun run{source,
                           source ? source->Storage() : nullptr,
                           Width(),
                           Height(),
                           settings,
                           *sourceMask,
                           *selectionMask,
                           progress,
                           keptStack,
                           spreadUse,
                           settings.constrainToSource != 0 ? sourceMask->Words() : nullptr,
                           PercentToUnits(settings.colorTolerance),
                           PercentToUnits(settings.boundaryTolerance),
                           ToHsv(settings.inputColor)};
    switch (settings.inputMode) {
        case InputEdge:
            return SelectEdges(run) ? 1 : 0;
        case InputAlpha:
            return GrowByAlpha(run) ? 1 : 0;
        case InputColor:
            return GrowByColour(run) ? 1 : 0;
        default:
            // Any other code selects nothing, after a scan with its progress.
            return ScanWithoutRule(run) ? 1 : 0;
    }
}

int SelectionEngine::WriteOutput() {
    if (!HoldsMask(selectionMask)) return 0;
    return WriteSelected(settings, source, *selectionMask) ? 1 : 0;
}
