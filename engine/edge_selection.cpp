#include <new>
#include <utility>
#include <vector>

#include "engine/edge_strength.h"
#include "engine/mask_scan.h"
#include "engine/selection_engine.h"

namespace {
constexpr BMM_Color_64 kOutlineCentre{65535, 65535, 65535, 65535};
// 65535 / 8 rounded down, so both modes keep the same relation between the bitmaps.
constexpr BMM_Color_64 kOutlineNeighbour{8191, 8191, 8191, 8191};
constexpr BMM_Color_64 kBlank{0, 0, 0, 0};

bool StrengthsMatch(uint16_t sa, uint16_t va, const EdgeStrength& b, uint16_t units) {
    return WithinUnits(sa, b.saturation, units) || WithinUnits(va, b.value, units);
}

/// The levels of channels g and b of one row of a work bitmap. A read that
/// fails counts as a pixel of 0.
void ReadLevels(BitmapStorage& storage, int y, int width, int32_t* g, int32_t* b) {
    for (int x = 0; x < width; ++x) {
        BMM_Color_64 c{};
        if (!storage.ReadPixels(x, y, 1, &c)) c = kBlank;
        g[x] = c.g;
        b[x] = c.b;
    }
}
}  // namespace

StrengthRange SeedStrengths(float low, float high) {
    // The percent never decreases as the strength grows, so the admitted
    // strengths form one run; its ends are found by bisection.
    const double lo = double(low);
    const double hi = double(high);
    int32_t a = 0, b = 65536;  // first strength whose percent reaches lo
    while (a < b) {
        const int32_t m = (a + b) / 2;
        if (lo <= StrengthPercent(uint16_t(m)))
            b = m;
        else
            a = m + 1;
    }
    const int32_t first = a;
    a = -1;
    b = 65535;  // last strength whose percent stays within hi
    while (a < b) {
        const int32_t m = a + (b - a + 1) / 2;
        if (StrengthPercent(uint16_t(m)) <= hi)
            a = m;
        else
            b = m - 1;
    }
    return StrengthRange{first, a};
}

EdgeStrength SelectionEngine::EdgeResponse(int x, int y) {
    if (x < 0 || y < 0 || x >= Width() || y >= Height() || !strengths) return EdgeStrength{0, 0};
    return strengths[Index(x, y)];
}

int SelectionEngine::SelectEdges(HWND progressWindow) {
    int abortFlag = 0;
    if (sourceMask == nullptr || selectionMask == nullptr ||
        sourceMask->GetSize() != PixelCount() || selectionMask->GetSize() != PixelCount())
        return 0;
    BitmapStorage* storage = source ? source->Storage() : nullptr;

    // The work bitmaps are made like any same-sized bitmap of the source.
    const BitmapInfo info = SameSizeBitmapInfo();
    centreBitmap = TheManager->Create(&info);
    if (centreBitmap == nullptr) return 0;
    neighbourBitmap = TheManager->Create(&info);
    if (neighbourBitmap == nullptr) return EndSelectEdges(0);

    const int width = Width();
    const int height = Height();
    const bool outline = settings.outlineOnly != 0;
    BMM_Color_64 lastColour{};
    HsvColor lastHsv = ToHsv(lastColour);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            BMM_Color_64 centre, neighbour;
            if (outline) {
                const bool inside = (*sourceMask)[Index(x, y)] != 0;
                centre = inside ? kOutlineCentre : kBlank;
                neighbour = inside ? kOutlineNeighbour : kBlank;
            } else {
                // A source pixel that cannot be read is taken as 0 throughout.
                BMM_Color_64 colour{};
                if (!storage->ReadPixels(x, y, 1, &colour)) colour = kBlank;
                if (colour != lastColour) {
                    lastColour = colour;
                    lastHsv = ToHsv(colour);
                }
                centre = BMM_Color_64{lastHsv.hue, lastHsv.saturation, lastHsv.value, lastHsv.alpha};
                // A level times 0.125, truncated, is the level shifted right by 3.
                neighbour = BMM_Color_64{uint16_t(centre.r >> 3), uint16_t(centre.g >> 3),
                                         uint16_t(centre.b >> 3), uint16_t(centre.a >> 3)};
            }
            centreBitmap->PutPixels(x, y, 1, &centre);
            neighbourBitmap->PutPixels(x, y, 1, &neighbour);
        }
    }

    // Strengths depend only on the position within this call, so each is
    // measured once from the work bitmaps and kept.
    if (!MeasureStrengths()) return EndSelectEdges(0);

    const StrengthRange seeds = SeedStrengths(settings.edgeMin, settings.edgeMax);
    boundaryUnits = PercentToUnits(settings.boundaryTolerance);
    const uint64_t* region = sourceMask->Words();
    for (int y = 0; y < height; ++y) {
        const size_t row = size_t(y) * size_t(width);
        const size_t end = row + size_t(width);
        // Only source pixels are tested, and the source does not change during
        // the scan, so runs of pixels outside it are passed a word at a time.
        for (size_t i = NextSetBit(region, row, end); i < end; i = NextSetBit(region, i + 1, end)) {
            const EdgeStrength e = strengths[i];
            if (!seeds.Contains(e.saturation) && !seeds.Contains(e.value)) continue;
            // Selected already or not, a seed is set and grows again.
            selectionMask->Set(i);
            const int x = int(i - row);
            if (settings.selfPropagating != 0) {
                ForEachSpreadStart(x, y, [&](int nx, int ny) { SpreadByEdge(nx, ny, e); });
                if (spreadFailed) return EndSelectEdges(0);
            } else {
                SquareByEdge(x, y, e);
            }
        }
        if (ReportRowAndAskStop(progressWindow, y, &abortFlag)) return EndSelectEdges(0);
    }

    if (!outline) {
        HollowSelection();
        DropIsolatedPixels();
    }
    return EndSelectEdges(1);
}

int SelectionEngine::EndSelectEdges(int result) {
    if (centreBitmap != nullptr) centreBitmap->DeleteThis();
    if (neighbourBitmap != nullptr) neighbourBitmap->DeleteThis();
    centreBitmap = neighbourBitmap = nullptr;
    strengths.reset();
    if (!EndSpreads()) result = 0;
    return result;
}

bool SelectionEngine::MeasureStrengths() {
    // A strength is the centre's level minus the levels of its eight neighbours
    // in the neighbour bitmap, each position outside the image counting
    // kOutsideLevel. The neighbours' sum is kept as column sums over three rows,
    // so each pixel of each work bitmap is read once.
    const int width = Width();
    const int height = Height();
    const size_t w = size_t(width);
    std::vector<int32_t> levels;  // three rows of g, then three of b
    std::vector<int32_t> columns;  // column sums of g, then of b, with a border column each side
    // Every strength is written below, so the table starts uninitialised.
    strengths.reset(new (std::nothrow) EdgeStrength[PixelCount() > 0 ? PixelCount() : 1]);
    if (!strengths) return false;
    try {
        levels.assign(6 * w, 0);
        columns.assign(2 * (w + 2), 0);
    } catch (const std::bad_alloc&) {
        strengths.reset();
        return false;
    }
    if (w == 0 || height == 0) return true;
    BitmapStorage& centre = *centreBitmap->Storage();
    BitmapStorage& neighbour = *neighbourBitmap->Storage();

    int32_t* rowG[3] = {&levels[0], &levels[w], &levels[2 * w]};
    int32_t* rowB[3] = {&levels[3 * w], &levels[4 * w], &levels[5 * w]};
    int32_t* colG = &columns[0];
    int32_t* colB = &columns[w + 2];
    colG[0] = colG[w + 1] = colB[0] = colB[w + 1] = 3 * kOutsideLevel;

    // rowG[0] holds row y - 1, rowG[1] row y, rowG[2] row y + 1.
    ReadLevels(neighbour, 0, width, rowG[1], rowB[1]);
    if (height > 1) ReadLevels(neighbour, 1, width, rowG[2], rowB[2]);
    for (int y = 0; y < height; ++y) {
        const bool above = y > 0;
        const bool below = y + 1 < height;
        for (size_t x = 0; x < w; ++x) {
            colG[x + 1] = (above ? rowG[0][x] : kOutsideLevel) + rowG[1][x] +
                          (below ? rowG[2][x] : kOutsideLevel);
            colB[x + 1] = (above ? rowB[0][x] : kOutsideLevel) + rowB[1][x] +
                          (below ? rowB[2][x] : kOutsideLevel);
        }
        EdgeStrength* out = &strengths[size_t(y) * w];
        for (size_t x = 0; x < w; ++x) {
            BMM_Color_64 c{};
            if (!centre.ReadPixels(int(x), y, 1, &c)) c = kBlank;
            const int32_t sumG = colG[x] + colG[x + 1] + colG[x + 2] - rowG[1][x];
            const int32_t sumB = colB[x] + colB[x + 1] + colB[x + 2] - rowB[1][x];
            out[x] = EdgeStrength{RoundStrength(int32_t(c.g) - sumG),
                                  RoundStrength(int32_t(c.b) - sumB)};
        }
        std::swap(rowG[0], rowG[1]);
        std::swap(rowG[1], rowG[2]);
        std::swap(rowB[0], rowB[1]);
        std::swap(rowB[1], rowB[2]);
        if (y + 2 < height) ReadLevels(neighbour, y + 2, width, rowG[2], rowB[2]);
    }
    return true;
}

void SelectionEngine::SpreadByEdge(int x, int y, EdgeStrength reference) {
    BitArray& selected = *selectionMask;
    const uint64_t* selectedWords = selected.Words();
    const uint64_t* regionWords = settings.constrainToSource != 0 ? sourceMask->Words() : nullptr;
    const uint16_t units = boundaryUnits;
    const EdgeStrength* strength = strengths.get();

    auto examine = [&](int, int, size_t i, const EdgeStep& from, EdgeStep& step) {
        if (regionWords != nullptr && !BitOf(regionWords, i)) return false;
        if (BitOf(selectedWords, i)) return false;
        const EdgeStrength f = strength[i];
        if (!StrengthsMatch(from.saturation, from.value, f, units)) return false;
        selected.Set(i);
        step.saturation = f.saturation;
        step.value = f.value;
        return true;
    };
    EdgeStep first{};
    first.x = uint16_t(x);
    first.y = uint16_t(y);
    first.saturation = reference.saturation;
    first.value = reference.value;
    if (!RunSpread(edgeSteps, first, Width(), Height(), examine)) spreadFailed = true;
}

void SelectionEngine::SquareByEdge(int x, int y, EdgeStrength reference) {
    BitArray& selected = *selectionMask;
    const uint16_t units = boundaryUnits;
    const EdgeStrength* strength = strengths.get();
    // Every pixel of the square is compared with the seed's own strength.
    ForEachOpenInSquare(x, y, settings.boundaryWidth, Width(), Height(), selected.Words(),
                        settings.constrainToSource != 0 ? sourceMask->Words() : nullptr,
                        [&](int, int, size_t i) {
                            if (StrengthsMatch(reference.saturation, reference.value,
                                               strength[i], units))
                                selected.Set(i);
                        });
}
