#pragma once
/// The selection engine: one frame's work from the host's call to the written
/// output. It owns the settings and the two masks; the plug-in's filter object
/// derives from it and hands it the source bitmap and progress window.

#include <cstdint>
#include <memory>

#include "engine/colour_model.h"
#include "engine/filter_settings.h"
#include "engine/spread_stack.h"
#include "host/bit_array.h"
#include "host/bitmap.h"
#include "host/window.h"

/// Edge strength of one pixel: saturation strength (channel g) and value
/// strength (channel b).
struct EdgeStrength {
    uint16_t saturation;
    uint16_t value;
};

class SelectionEngine {
public:
    SelectionEngine();
    ~SelectionEngine();
    SelectionEngine(const SelectionEngine&) = delete;
    SelectionEngine& operator=(const SelectionEngine&) = delete;

    FilterSettings& Settings() { return settings; }
    const FilterSettings& Settings() const { return settings; }

    /// Null until the first run that gets as far as creating them.
    const BitArray* SourceMask() const { return sourceMask; }
    const BitArray* SelectionMask() const { return selectionMask; }

    /// Runs the three stages on `source`, reporting progress to `progressWindow`:
    /// 1 when all succeeded, 0 at the first that fails or on a stop request.
    int Run(Bitmap* source, HWND progressWindow);

    // ---- stages, callable one at a time once a source is bound ---------------
    /// Binds the bitmap the stages work on.
    void BindSource(Bitmap* source) { this->source = source; }

    /// Fills sourceMask from the whole image or a G-buffer channel. 0 when the
    /// channel is missing or the mask cannot be had.
    int BuildSourceMask();
    /// Fills selectionMask by the input rule. 0 on a stop request or failure.
    int BuildSelection(HWND progressWindow);
    /// Writes IDs, colour and alpha into the selected pixels. 0 at the first failure.
    int WriteOutput();

    // ---- selection rules ----------------------------------------------------
    void GrowByColor(int x, int y);
    void GrowByAlpha(int x, int y);
    int SelectEdges(HWND progressWindow);
    EdgeStrength EdgeResponse(int x, int y);
    void HollowSelection();
    void DropIsolatedPixels();

protected:
    BitArray* sourceMask = nullptr;
    BitArray* selectionMask = nullptr;
    FilterSettings settings;

    int Width() const { return source ? source->Width() : 0; }
    int Height() const { return source ? source->Height() : 0; }
    size_t PixelCount() const { return size_t(Width()) * size_t(Height()); }
    size_t Index(int x, int y) const { return size_t(x) + size_t(y) * size_t(Width()); }
    bool PassesConstraint(size_t i) const {
        return settings.constrainToSource == 0 || (*sourceMask)[i];
    }

    /// The information for a bitmap the size of the source, with 64-bit colour:
    /// the work bitmaps and the output snapshot are all made from it.
    BitmapInfo SameSizeBitmapInfo() const;

    /// Calls start(nx, ny) for each neighbour of the seed (x, y), in the
    /// neighbourhood order, that lies inside the image, passes the source
    /// constraint and is not selected at that moment: where its spreads begin.
    template <typename Start>
    void ForEachSpreadStart(int x, int y, Start&& start) {
        for (const NeighbourOffset& o : kNeighbourhood) {
            const int nx = x + o.dx;
            const int ny = y + o.dy;
            if (nx < 0 || ny < 0 || nx >= Width() || ny >= Height()) continue;
            const size_t i = Index(nx, ny);
            if (PassesConstraint(i) && !(*selectionMask)[i]) start(nx, ny);
        }
    }

    /// Sends the progress of row y and the abort query; true when the host asks to stop.
    bool ReportRowAndAskStop(HWND progressWindow, int y, int* abortFlag);

private:
    /// Creates `mask` with one bit per pixel of the current source, or clears it,
    /// re-sizing it when the source's size has changed. False when memory is short.
    bool PrepareMask(BitArray*& mask);

    Bitmap* source = nullptr;

    // ---- the selection rules' spreads and working state ----------------------
public:
    /// The most entries the spreads' stack held at once during the last run of
    /// a spreading rule, and the bytes it had reserved then; 0 when nothing spread.
    size_t SpreadStackPeak() const { return spreadPeak; }
    size_t SpreadStackPeakBytes() const { return spreadPeakBytes; }

private:
    void SpreadByColor(int x, int y, const HsvColor& reference);
    void SpreadByAlpha(int x, int y, uint16_t reference);
    void SpreadByEdge(int x, int y, EdgeStrength reference);
    void SquareByColor(int x, int y, const HsvColor& reference);
    void SquareByAlpha(int x, int y, uint16_t reference);
    void SquareByEdge(int x, int y, EdgeStrength reference);
    bool MasksCover(int x, int y) const;
    /// The colour and alpha rules' settings in the form their tests use. Seed
    /// tests run for every candidate pixel, so these are kept for as long as the
    /// settings they come from stay the same.
    struct GrowthConstants {
        BMM_Color_64 inputColor{};
        uint32_t colorTolerance = 0;  ///< bit patterns, so that NaN compares equal
        uint32_t boundaryTolerance = 0;
        HsvColor target{};
        uint16_t seedUnits = 0;
        uint16_t boundaryUnits = 0;
        bool valid = false;
    };
    const GrowthConstants& Growth();
    /// Fills `strengths` from the work bitmaps. False when memory is short.
    bool MeasureStrengths();
    int EndSelectEdges(int result);
    /// Gives the stacks' memory back and keeps their peak. False when a spread
    /// ran out of stack memory since the last call.
    bool EndSpreads();

    SpreadStack<ColourStep> colourSteps;
    SpreadStack<AlphaStep> alphaSteps;
    SpreadStack<EdgeStep> edgeSteps;
    bool spreadFailed = false;
    size_t spreadPeak = 0;
    size_t spreadPeakBytes = 0;
    GrowthConstants growth;
    uint16_t boundaryUnits = 0;  ///< boundaryTolerance of the running rule, in units
    Bitmap* centreBitmap = nullptr;
    Bitmap* neighbourBitmap = nullptr;
    std::unique_ptr<EdgeStrength[]> strengths;  ///< per pixel, during one SelectEdges call
};
