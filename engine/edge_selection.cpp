// The edge rule: strengths measured from two work bitmaps, seeds whose
// strength lies in the range, grown by spreads or squares over the strengths.

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/edge_strength.h"
#include "engine/mask_scan.h"
#include "engine/seed_growth.h"
#include "engine/selection_stages.h"
#include "engine/stop_poll.h"
#include "host/bitmap_handle.h"

namespace {
constexpr BMM_Color_64 kOutlineCentre{65535, 65535, 65535, 65535};
// 65535 / 8 rounded down, so both modes keep the same relation between the bitmaps.
constexpr BMM_Color_64 kOutlineNeighbour{8191, 8191, 8191, 8191};
constexpr BMM_Color_64 kBlank{0, 0, 0, 0};

/// The strengths of one pixel: saturation (channel g) and value (channel b).
struct EdgeStrength {
    uint16_t saturation;
    uint16_t value;
};

/// Candidates are the strengths already measured; nothing is read from the host.
class EdgeRule {
  public:
    using Step = EdgeStep;
    using Candidate = EdgeStrength;
    static constexpr bool kFixedReference = false;
    static constexpr bool kReadsHost = false;
    static constexpr int kKeys = 2;  // saturation, value

    EdgeRule(const EdgeStrength* strengths, uint16_t units)
        : strengths_(strengths), units_(units) {}

    static Step Reference(EdgeStrength e) {
        Step s{};
        s.saturation = e.saturation;
        s.value = e.value;
        return s;
    }

    bool Read(int, int, size_t i, Candidate& c) const {
        c = strengths_[i];
        return true;
    }
    bool Accepts(const Step& from, const Candidate& c) const {
        return WithinUnits(from.saturation, c.saturation, units_) ||
               WithinUnits(from.value, c.value, units_);
    }
    void HandOn(const Candidate& c, Step& next) const {
        next.saturation = c.saturation;
        next.value = c.value;
    }
    uint16_t Key(const Candidate& c, int k) const { return k == 0 ? c.saturation : c.value; }
    uint16_t ReferenceKey(const Step& s, int k) const { return k == 0 ? s.saturation : s.value; }
    uint16_t KeyAt(size_t i, int k) const { return Key(strengths_[i], k); }
    uint16_t Units() const { return units_; }

  private:
    const EdgeStrength* strengths_;
    uint16_t units_;
};

/// Bit k set for each of the `count` (up to 64) strengths from `s` whose
/// saturation or value the range admits.
uint64_t SeedBits(const EdgeStrength* s, size_t count, const StrengthRange& range) {
    if (range.last < range.first) return 0;
    const uint32_t first = uint32_t(range.first);
    const uint32_t span = uint32_t(range.last - range.first);
    uint64_t bits = 0;
    for (size_t k = 0; k < count; ++k) {
        const bool admitted =
            uint32_t(s[k].saturation) - first <= span || uint32_t(s[k].value) - first <= span;
        bits |= uint64_t(admitted) << k;
    }
    return bits;
}

/// The same for the strengths of the positions set in `positions` alone.
uint64_t SeedBitsOf(const EdgeStrength* s, uint64_t positions, const StrengthRange& range) {
    uint64_t bits = 0;
    for (; positions != 0; positions &= positions - 1) {
        const int k = __builtin_ctzll(positions);
        if (range.Contains(s[k].saturation) || range.Contains(s[k].value)) bits |= uint64_t(1) << k;
    }
    return bits;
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

/// Fills and measures the two work bitmaps a row at a time: a row is written
/// just before its first read, so each row is read back while it is still in
/// cache, and every row is written before any strength that reads it is taken.
class EdgeMeasure {
  public:
    EdgeMeasure(const SelectionRun& run, Bitmap& centre, Bitmap& neighbour, StopPoll& poll)
        : run_(run), centreBitmap_(centre), neighbourBitmap_(neighbour), poll_(poll) {}

    /// The strengths of every pixel; empty when memory is short or a stop was
    /// asked for.
    /// Kept out of line: merged into the scan that follows, both run slower.
    __attribute__((noinline)) std::unique_ptr<EdgeStrength[]> Measure();

  private:
    bool FillRow(int y);
    void StrengthsOfRow(int y, EdgeStrength* out);

    const SelectionRun& run_;
    Bitmap& centreBitmap_;
    Bitmap& neighbourBitmap_;
    StopPoll& poll_;
    HsvColor lastHsv_ = ToHsv(kBlank);
    BMM_Color_64 lastColour_ = kBlank;
    // A strength is the centre's level minus the levels of its eight neighbours
    // in the neighbour bitmap, each position outside the image counting
    // kOutsideLevel. The neighbours' sum is kept as column sums over three rows,
    // so each pixel of each work bitmap is read once.
    std::vector<int32_t> levels_;   // three neighbour rows of g, three of b, a row outside
    std::vector<int32_t> centre_;   // one centre row of g, then of b
    std::vector<int32_t> columns_;  // column sums of g, then of b, a border column each side
    std::vector<BMM_Color_64> rowColours_;  // a source row, then its centre levels
    int32_t* rowG_[3] = {};                 // rows y - 1, y, y + 1
    int32_t* rowB_[3] = {};
};

/// Writes row y of both work bitmaps: in outline mode from the source region,
/// else from the HSV of each source pixel. False when a stop was asked for.
/// What the loops use is held in locals: the host's calls could change any
/// member as far as the compiler knows, and reloading them costs more than the
/// rest of the loop.
bool EdgeMeasure::FillRow(int y) {
    const size_t w = size_t(run_.width);
    const size_t row = run_.Index(0, y);
    Bitmap& centreBitmap = centreBitmap_;
    Bitmap& neighbourBitmap = neighbourBitmap_;
    if (run_.settings.outlineOnly != 0) {
        const uint64_t* region = run_.source.Words();
        const size_t regionWords = run_.source.WordCount();
        for (size_t x0 = 0; x0 < w; x0 += 64) {
            const size_t count = std::min<size_t>(64, w - x0);
            const uint64_t inside = BitsAt(region, regionWords, row + x0, count);
            for (size_t k = 0; k < count; ++k) {
                const bool in = (inside >> k) & 1;
                const int x = int(x0 + k);
                centreBitmap.PutPixels(x, y, 1, in ? &kOutlineCentre : &kBlank);
                neighbourBitmap.PutPixels(x, y, 1, in ? &kOutlineNeighbour : &kBlank);
            }
        }
        return poll_.Go(w);
    }
    // The row is read, converted and written in three loops: apart from the
    // host's calls, the conversions of neighbouring pixels overlap.
    BitmapStorage& source = *run_.storage;
    BMM_Color_64* colours = rowColours_.data();
    for (int x = 0; x < int(w); ++x) {
        // A source pixel that cannot be read is taken as 0 throughout.
        BMM_Color_64 colour{};
        if (!source.ReadPixels(x, y, 1, &colour)) colour = kBlank;
        colours[x] = colour;
    }
    BMM_Color_64 lastColour = lastColour_;
    HsvColor lastHsv = lastHsv_;
    for (size_t x = 0; x < w; ++x) {
        if (colours[x] != lastColour) {
            lastColour = colours[x];
            lastHsv = ToHsv(lastColour);
        }
        colours[x] = BMM_Color_64{lastHsv.hue, lastHsv.saturation, lastHsv.value, lastHsv.alpha};
    }
    lastColour_ = lastColour;
    lastHsv_ = lastHsv;
    for (int x = 0; x < int(w); ++x) {
        const BMM_Color_64& centre = colours[x];
        // A level times 0.125, truncated, is the level shifted right by 3.
        const BMM_Color_64 neighbour{uint16_t(centre.r >> 3), uint16_t(centre.g >> 3),
                                     uint16_t(centre.b >> 3), uint16_t(centre.a >> 3)};
        centreBitmap.PutPixels(x, y, 1, &centre);
        neighbourBitmap.PutPixels(x, y, 1, &neighbour);
    }
    return poll_.Go(w);
}

/// The strengths of row y, from the neighbour rows y - 1 ... y + 1 held and
/// the centre bitmap's row y.
void EdgeMeasure::StrengthsOfRow(int y, EdgeStrength* out) {
    const size_t w = size_t(run_.width);
    const int32_t* outside = &levels_[6 * w];
    const int32_t* aboveG = y > 0 ? rowG_[0] : outside;
    const int32_t* aboveB = y > 0 ? rowB_[0] : outside;
    const int32_t* belowG = y + 1 < run_.height ? rowG_[2] : outside;
    const int32_t* belowB = y + 1 < run_.height ? rowB_[2] : outside;
    const int32_t* midG = rowG_[1];
    const int32_t* midB = rowB_[1];
    int32_t* colG = &columns_[0];
    int32_t* colB = &columns_[w + 2];
    for (size_t x = 0; x < w; ++x) {
        colG[x + 1] = aboveG[x] + midG[x] + belowG[x];
        colB[x + 1] = aboveB[x] + midB[x] + belowB[x];
    }
    int32_t* centreG = &centre_[0];
    int32_t* centreB = &centre_[w];
    ReadLevels(*centreBitmap_.Storage(), y, run_.width, centreG, centreB);
    for (size_t x = 0; x < w; ++x) {
        const int32_t sumG = colG[x] + colG[x + 1] + colG[x + 2] - midG[x];
        const int32_t sumB = colB[x] + colB[x + 1] + colB[x + 2] - midB[x];
        out[x] = EdgeStrength{RoundStrength(centreG[x] - sumG), RoundStrength(centreB[x] - sumB)};
    }
}

std::unique_ptr<EdgeStrength[]> EdgeMeasure::Measure() {
    const size_t w = size_t(run_.width);
    const size_t pixels = w * size_t(run_.height);
    // Every strength is written below, so the table starts uninitialised.
    std::unique_ptr<EdgeStrength[]> strengths(new (std::nothrow)
                                                  EdgeStrength[pixels > 0 ? pixels : 1]);
    if (!strengths) return nullptr;
    try {
        levels_.assign(7 * w, kOutsideLevel);
        centre_.assign(2 * w, 0);
        columns_.assign(2 * (w + 2), 3 * kOutsideLevel);
        if (run_.settings.outlineOnly == 0) rowColours_.resize(w);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (w == 0 || run_.height == 0) return strengths;
    for (int k = 0; k < 3; ++k) {
        rowG_[k] = &levels_[size_t(k) * w];
        rowB_[k] = &levels_[size_t(3 + k) * w];
    }
    BitmapStorage& neighbour = *neighbourBitmap_.Storage();
    if (!FillRow(0)) return nullptr;
    ReadLevels(neighbour, 0, run_.width, rowG_[1], rowB_[1]);
    if (run_.height > 1) {
        if (!FillRow(1)) return nullptr;
        ReadLevels(neighbour, 1, run_.width, rowG_[2], rowB_[2]);
    }
    for (int y = 0; y < run_.height; ++y) {
        StrengthsOfRow(y, &strengths[size_t(y) * w]);
        std::swap(rowG_[0], rowG_[1]);
        std::swap(rowG_[1], rowG_[2]);
        std::swap(rowB_[0], rowB_[1]);
        std::swap(rowB_[1], rowB_[2]);
        if (y + 2 < run_.height) {
            if (!FillRow(y + 2)) return nullptr;
            ReadLevels(neighbour, y + 2, run_.width, rowG_[2], rowB_[2]);
        }
        if (!poll_.Go(w)) return nullptr;
    }
    return strengths;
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

bool SelectEdges(const SelectionRun& run) {
    // The work bitmaps are made like any same-sized bitmap of the source.
    const BitmapInfo info = SameSizeBitmapInfo(run.frame);
    const BitmapHandle centreBitmap = CreateBitmap(info);
    if (!centreBitmap) return false;
    const BitmapHandle neighbourBitmap = CreateBitmap(info);
    if (!neighbourBitmap) return false;
    // The measure's rows are cheap but many; a stop is heard during them too.
    StopPoll poll(run.progress);
    // Strengths depend only on the position within this run, so each is
    // measured once from the work bitmaps and kept.
    const std::unique_ptr<EdgeStrength[]> strengths =
        EdgeMeasure(run, *centreBitmap, *neighbourBitmap, poll).Measure();
    if (!strengths) return false;

    EdgeRule rule(strengths.get(), run.boundaryUnits);
    SeedGrowth<EdgeRule> growth(run, rule, poll);
    if (!growth.Prepare()) return false;
    const StrengthRange seeds = SeedStrengths(run.settings.edgeMin, run.settings.edgeMax);
    const uint64_t* region = run.source.Words();
    const size_t regionWords = run.source.WordCount();
    const size_t w = size_t(run.width);
    for (int y = 0; y < run.height; ++y) {
        const size_t row = run.Index(0, y);
        // Seeds depend only on the strengths and the source, which do not change
        // during the scan: they are found 64 pixels at a time, in row order,
        // and runs of pixels outside the source are passed a word at a time.
        for (size_t x0 = 0; x0 < w; x0 += 64) {
            const size_t count = std::min<size_t>(64, w - x0);
            const uint64_t inSource = BitsAt(region, regionWords, row + x0, count);
            if (inSource == 0) continue;
            // A few source pixels are tested alone, many all at once.
            const uint64_t candidates =
                __builtin_popcountll(inSource) < 16
                    ? SeedBitsOf(&strengths[row + x0], inSource, seeds)
                    : SeedBits(&strengths[row + x0], count, seeds) & inSource;
            for (uint64_t found = candidates; found != 0; found &= found - 1) {
                const size_t i = row + x0 + size_t(__builtin_ctzll(found));
                // Selected already or not, a seed is set and grows again.
                run.selection.Set(i);
                if (!growth.Grow(int(i - row), y, EdgeRule::Reference(strengths[i]))) return false;
            }
        }
        run.progress.RowDone(y, run.height - 1);
        if (run.progress.StopRequested()) return false;
    }

    if (run.settings.outlineOnly == 0) {
        HollowSelection(run.selection, run.width, run.height);
        DropIsolatedPixels(run.selection, run.width, run.height);
    }
    return true;
}
