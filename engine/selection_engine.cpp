#include "engine/selection_engine.h"

#include <new>

#include "engine/mask_scan.h"
#include "host/progress_messages.h"

SelectionEngine::SelectionEngine() : settings(DefaultSettings()) {}

SelectionEngine::~SelectionEngine() {
    delete sourceMask;
    delete selectionMask;
}

int SelectionEngine::Run(Bitmap* bitmap, HWND progressWindow) {
    BindSource(bitmap);
    if (!BuildSourceMask()) return 0;
    // Only the output stage changes the frame, so a failure or stop before it
    // leaves the frame as it was.
    if (!BuildSelection(progressWindow)) return 0;
    return WriteOutput() ? 1 : 0;
}

bool SelectionEngine::PrepareMask(BitArray*& mask) {
    const size_t bits = PixelCount();
    if (mask == nullptr) {
        mask = new (std::nothrow) BitArray();
        if (mask == nullptr) return false;
    }
    // SetSize clears; a mask of the right size is only cleared. A later frame of
    // another size gets a mask of its own size.
    if (mask->GetSize() != bits) return mask->SetSize(bits);
    mask->ClearAll();
    return true;
}

BitmapInfo SelectionEngine::SameSizeBitmapInfo() const {
    BitmapInfo info;
    const bool stored = source != nullptr && source->Storage() != nullptr;
    info.SetWidth(stored ? source->Width() : 0);
    info.SetHeight(stored ? source->Height() : 0);
    info.SetAspect(stored ? source->Info().Aspect() : 0.0f);
    info.SetGamma(stored ? source->Info().Gamma() : 0.0f);
    info.SetType(BitmapType64BitColor);
    // Flag 2 on top of the record's own flags and the source's.
    info.SetFlags(info.Flags() | (source ? source->Flags() : 0u) | 2u);
    return info;
}

bool SelectionEngine::ReportRowAndAskStop(HWND progressWindow, int y, int* abortFlag) {
    SendMessageA(progressWindow, ProgressMessage, WPARAM(y), LPARAM(Height() - 1));
    SendMessageA(progressWindow, AbortQueryMessage, 0, reinterpret_cast<LPARAM>(abortFlag));
    return *abortFlag != 0;
}

int SelectionEngine::BuildSelection(HWND progressWindow) {
    int abortFlag = 0;
    if (!PrepareMask(selectionMask)) return 0;

    switch (settings.inputMode) {
        case InputEntireSource:
            *selectionMask = *sourceMask;
            return selectionMask->GetSize() == sourceMask->GetSize() ? 1 : 0;
        case InputEdge:
            return SelectEdges(progressWindow) ? 1 : 0;
        default:
            break;
    }

    // Seed scan: pixels of the source not selected at the moment they are
    // reached, so bits set by growth from earlier seeds are never seeds again.
    // The words are read afresh after every seed, a machine word at a time.
    const bool growColor = settings.inputMode == InputColor;
    const bool growAlpha = settings.inputMode == InputAlpha;
    for (int y = 0; y < Height(); ++y) {
        const size_t row = Index(0, y);
        const size_t end = row + size_t(Width());
        if (growColor || growAlpha) {
            const uint64_t* selected = selectionMask->Words();
            const uint64_t* region = sourceMask->Words();
            for (size_t i = NextOpenBit(selected, region, row, end); i < end;
                 i = NextOpenBit(selected, region, i + 1, end)) {
                if (growColor)
                    GrowByColor(int(i - row), y);
                else
                    GrowByAlpha(int(i - row), y);
            }
        }
        // A spread that ran out of stack memory leaves the selection incomplete,
        // so the run fails.
        const bool stop = ReportRowAndAskStop(progressWindow, y, &abortFlag);
        if (stop || spreadFailed) {
            EndSpreads();
            return 0;
        }
    }
    return EndSpreads() ? 1 : 0;
}
