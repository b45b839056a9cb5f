/*
 * Works out one panel size from `before`, then lays out a label bar with three equal panels
 * beneath it, `Gap` pixels apart. One averaging resampler fills all the panels, reading each
 * source through its own small pixel accessor. `after` and `mask` are read at `before`'s
 * coordinates, so both must have its dimensions.
 */
#include "frames/demo_sheet.h"

#include <algorithm>

#include "frames/label_font.h"

namespace {

constexpr int Gap = 8;
constexpr BMM_Color_64 Paper{9000, 9000, 9000, 65535};
constexpr BMM_Color_64 Ink{65535, 65535, 65535, 65535};

/// `source` (w x h, read through `at`) resampled to pw x ph into `sheet` at (left, top):
/// each target pixel the average of the source pixels it covers.
template <typename At>
void Resample(int w, int h, int pw, int ph, At at, FrameImage& sheet, int left, int top) {
    for (int ty = 0; ty < ph; ++ty) {
        // Neighbouring spans meet without gap or overlap: 5 source rows into 2 give rows 0-1 and
        // 2-4. When enlarging, a span could come out empty, so it is held to at least one row: 1
        // row into 2 reads row 0 twice.
        const int64_t y0 = int64_t(ty) * h / ph;
        const int64_t y1 = std::max(y0 + 1, int64_t(ty + 1) * h / ph);
        for (int tx = 0; tx < pw; ++tx) {
            const int64_t x0 = int64_t(tx) * w / pw;
            const int64_t x1 = std::max(x0 + 1, int64_t(tx + 1) * w / pw);
            uint64_t sum[4] = {0, 0, 0, 0};
            for (int64_t y = y0; y < y1; ++y)
                for (int64_t x = x0; x < x1; ++x) {
                    const BMM_Color_64 c = at(int(x), int(y));
                    sum[0] += c.r;
                    sum[1] += c.g;
                    sum[2] += c.b;
                    sum[3] += c.a;
                }
            const uint64_t n = uint64_t((y1 - y0) * (x1 - x0));
            sheet.pixels[sheet.Index(left + tx, top + ty)] = {
                uint16_t((sum[0] + n / 2) / n), uint16_t((sum[1] + n / 2) / n),
                uint16_t((sum[2] + n / 2) / n), uint16_t((sum[3] + n / 2) / n)};
        }
    }
}

}  // namespace

FrameImage MakeDemoSheet(const FrameImage& before, const FrameImage& after,
                         const std::vector<uint8_t>& mask) {
    const int w = std::max(before.width, 1), h = std::max(before.height, 1);
    // One scale for all three panels: shrink to fit, or enlarge a small frame by a
    // whole factor so its pixels stay square and sharp.
    int pw = w, ph = h;
    const int64_t natural = 3 * int64_t(w) + 2 * Gap;
    if (natural < SheetMinWidth) {
        // A frame 100 wide makes a natural sheet of 316, and 900 / 316 gives factor 2.
        const int factor = int(std::min<int64_t>(4, SheetMinWidth / natural));
        pw = w * std::max(factor, 1);
        ph = h * std::max(factor, 1);
    }
    const int labelScale = std::clamp(pw / 160, 2, 5);
    const int bar = LabelGlyphHeight * labelScale + 2 * labelScale * 2;
    if (3 * int64_t(pw) + 2 * Gap > SheetMaxWidth || int64_t(ph) + bar > SheetMaxHeight) {
        // Scales from the source size again, dropping any enlargement. The gaps and the bar do not
        // shrink, so they come off the limits first: a width of 1920 gives 1784 / 5760, hence
        // panels of 594 and a sheet of 1798 when width is the tighter limit.
        const double sx = double(SheetMaxWidth - 2 * Gap) / (3.0 * w);
        const double sy = double(SheetMaxHeight - bar) / double(h);
        const double s = std::min(sx, sy);
        pw = std::max(1, int(w * s));
        ph = std::max(1, int(h * s));
    }

    FrameImage sheet;
    sheet.Resize(3 * pw + 2 * Gap, ph + bar);
    std::fill(sheet.pixels.begin(), sheet.pixels.end(), Paper);
    // An empty frame has no pixel to read, so its sheet stays blank paper without labels.
    if (before.PixelCount() == 0) return sheet;
    const auto beforeAt = [&](int x, int y) { return before.pixels[before.Index(x, y)]; };
    const auto afterAt = [&](int x, int y) { return after.pixels[after.Index(x, y)]; };
    const auto maskAt = [&](int x, int y) {
        // 257 spreads 8 bits over 16 exactly: 255 becomes 65535.
        const uint16_t m = uint16_t(mask[before.Index(x, y)] * 257);
        return BMM_Color_64{m, m, m, 65535};
    };
    Resample(w, h, pw, ph, beforeAt, sheet, 0, bar);
    Resample(w, h, pw, ph, afterAt, sheet, pw + Gap, bar);
    Resample(w, h, pw, ph, maskAt, sheet, 2 * (pw + Gap), bar);
    const char* labels[] = {"before", "after", "selection"};
    for (int k = 0; k < 3; ++k) {
        const int left = k * (pw + Gap) + std::max(0, (pw - LabelWidth(labels[k], labelScale)) / 2);
        DrawLabel(sheet, left, 2 * labelScale, labels[k], labelScale, Ink);
    }
    return sheet;
}
