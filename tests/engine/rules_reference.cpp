#include "rules_reference.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <vector>

#include "engine/colour_model.h"

namespace {
const int kRowOffsets[3] = {-1, 0, 1};

/// Calls f(nx, ny) for the neighbours of (x, y) inside the image, rows outer.
template <typename F>
void EachNeighbour(int x, int y, int width, int height, F f) {
    for (int dy : kRowOffsets) {
        if (y + dy < 0 || y + dy >= height) continue;
        for (int dx : kRowOffsets) {
            if (dx == 0 && dy == 0) continue;
            if (x + dx < 0 || x + dx >= width) continue;
            f(x + dx, y + dy);
        }
    }
}

/// A growth value: a colour in the colour rule, an alpha in the alpha rule,
/// two strengths in the edge rule.
struct Value {
    BMM_Color_64 colour{};
    uint16_t alpha = 0;
    uint16_t saturation = 0, strengthValue = 0;
};

/// The spreads of one rule, in the chosen order. `candidate(nx, ny, ref, out)`
/// makes the rule's tests of one examined neighbour; true selects it.
class Spreader {
public:
    using Candidate = std::function<bool(int, int, const Value&, Value&)>;
    Spreader(int width, int height, BitArray& selection, SpreadOrder order, Candidate candidate)
        : width_(width), height_(height), selection_(selection), order_(order),
          candidate_(std::move(candidate)) {}

    void Spread(int x, int y, const Value& reference) {
        if (order_ == SpreadOrder::BreadthFirst) {
            std::deque<std::pair<std::pair<int, int>, Value>> queue{{{x, y}, reference}};
            while (!queue.empty()) {
                const std::pair<int, int> p = queue.front().first;
                const Value ref = queue.front().second;
                queue.pop_front();
                EachNeighbour(p.first, p.second, width_, height_, [&](int nx, int ny) {
                    Value own;
                    if (!candidate_(nx, ny, ref, own)) return;
                    selection_.Set(size_t(nx) + size_t(ny) * size_t(width_));
                    queue.push_back({{nx, ny}, own});
                });
            }
            return;
        }
        EachNeighbour(x, y, width_, height_, [&](int nx, int ny) {
            Value own;
            if (!candidate_(nx, ny, reference, own)) return;
            selection_.Set(size_t(nx) + size_t(ny) * size_t(width_));
            Spread(nx, ny, own);
        });
    }

    /// The spreads a seed starts from its neighbours that pass `opens`.
    void Starts(int x, int y, const Value& reference, const std::function<bool(size_t)>& opens) {
        if (order_ == SpreadOrder::StartsQueued) {
            std::vector<std::pair<int, int>> starts;
            EachNeighbour(x, y, width_, height_, [&](int nx, int ny) {
                if (opens(size_t(nx) + size_t(ny) * size_t(width_))) starts.push_back({nx, ny});
            });
            for (auto [nx, ny] : starts) Spread(nx, ny, reference);
            return;
        }
        EachNeighbour(x, y, width_, height_, [&](int nx, int ny) {
            if (opens(size_t(nx) + size_t(ny) * size_t(width_))) Spread(nx, ny, reference);
        });
    }

private:
    int width_, height_;
    BitArray& selection_;
    SpreadOrder order_;
    Candidate candidate_;
};

/// 1 when v lies within the inclusive range as the alpha seed test states it.
bool AlphaInRange(uint16_t alpha, float low, float high) {
    const double p = double(alpha) * double(100.0f / 65535.0f) + 0.5;
    return !(p < double(low) || p > double(high));
}

double Percent(uint16_t strength) { return double(strength) * 100.0 / 65535.0 + 0.5; }

bool EdgeSeed(uint16_t s, const FilterSettings& st) {
    const double p = Percent(s);
    return double(st.edgeMin) <= p && p <= double(st.edgeMax);
}

/// The levels of the edge rule's two work bitmaps, channel by channel.
struct Levels {
    int width = 0, height = 0;
    std::vector<BMM_Color_64> centre, neighbour;
};

Levels MakeLevels(Bitmap& frame, const FilterSettings& st, const BitArray& source) {
    Levels l;
    l.width = frame.Width();
    l.height = frame.Height();
    for (int y = 0; y < l.height; ++y)
        for (int x = 0; x < l.width; ++x) {
            BMM_Color_64 c{}, n{};
            if (st.outlineOnly) {
                if (source[size_t(x) + size_t(y) * size_t(l.width)]) {
                    c = {65535, 65535, 65535, 65535};
                    n = {8191, 8191, 8191, 8191};
                }
            } else {
                BMM_Color_64 pixel{};
                if (!frame.Storage()->ReadPixels(x, y, 1, &pixel)) pixel = BMM_Color_64{};
                const HsvColor h = ToHsv(pixel);
                c = {h.hue, h.saturation, h.value, h.alpha};
                auto eighth = [](uint16_t v) { return uint16_t(std::trunc(double(v) * 0.125)); };
                n = {eighth(c.r), eighth(c.g), eighth(c.b), eighth(c.a)};
            }
            l.centre.push_back(c);
            l.neighbour.push_back(n);
        }
    return l;
}

uint16_t Channel(const BMM_Color_64& c, int channel) { return channel == 1 ? c.g : c.b; }

uint16_t StrengthOf(const Levels& l, int x, int y, int channel) {
    const size_t w = size_t(l.width);
    double s = Channel(l.centre[size_t(x) + size_t(y) * w], channel);
    for (int dy : kRowOffsets)
        for (int dx : kRowOffsets) {
            if (dx == 0 && dy == 0) continue;
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= l.width || ny >= l.height)
                s -= 4095;
            else
                s -= Channel(l.neighbour[size_t(nx) + size_t(ny) * w], channel);
        }
    const long long r = (long long)std::trunc(s + 0.5);
    return uint16_t(((r % 65536) + 65536) % 65536);
}
}  // namespace

BitArray ReferenceSeedScan(Bitmap& frame, const FilterSettings& st, const BitArray& source,
                           SpreadOrder order) {
    const int width = frame.Width(), height = frame.Height();
    BitArray selection(size_t(width) * size_t(height));
    BitmapStorage* storage = frame.Storage();
    const bool colourRule = st.inputMode == InputColor;
    auto passes = [&](size_t i) { return !st.constrainToSource || source[i]; };
    auto read = [&](int x, int y, BMM_Color_64& c) {
        return storage->ReadPixelsAlt(x, y, 1, &c) != 0;
    };
    auto matches = [&](const Value& ref, const BMM_Color_64& c, float tolerance) {
        return colourRule ? ColorsMatch(ref.colour, c, tolerance) != 0
                          : WithinTolerance(ref.alpha, c.a, tolerance) != 0;
    };

    Spreader spreader(width, height, selection, order,
                      [&](int nx, int ny, const Value& ref, Value& own) {
                          BMM_Color_64 c;
                          if (!read(nx, ny, c)) return false;
                          const size_t i = size_t(nx) + size_t(ny) * size_t(width);
                          if (!passes(i) || selection[i]) return false;
                          if (!matches(ref, c, st.boundaryTolerance)) return false;
                          own.colour = c;
                          own.alpha = c.a;
                          return true;
                      });

    // A square reads a pixel from the host once; later squares take what that
    // read gave. A read that failed is made again by the next square.
    std::vector<bool> squareRead(size_t(width) * size_t(height), false);
    std::vector<BMM_Color_64> squareColour(size_t(width) * size_t(height));

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(x) + size_t(y) * size_t(width);
            if (!source[i] || selection[i]) continue;
            if (st.inputMode != InputColor && st.inputMode != InputAlpha) continue;
            BMM_Color_64 c;
            if (!read(x, y, c)) continue;
            Value reference;
            if (colourRule) {
                if (!ColorsMatch(st.inputColor, c, st.colorTolerance)) continue;
                reference.colour = st.inputColor;
            } else {
                if (!AlphaInRange(c.a, st.alphaMin, st.alphaMax)) continue;
                reference.alpha = c.a;
            }
            selection.Set(i);
            if (st.selfPropagating) {
                spreader.Starts(x, y, reference,
                                [&](size_t n) { return passes(n) && !selection[n]; });
                continue;
            }
            // No offset is visited for a width of 0 or below (its negation may not exist).
            const int w = std::max(st.boundaryWidth, 0);
            for (int dy = -w; dy <= w; ++dy)
                for (int dx = -w; dx <= w; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    const int mx = x + dx, my = y + dy;
                    if (my < 0 || my >= height || mx < 0 || mx >= width) continue;
                    const size_t m = size_t(mx) + size_t(my) * size_t(width);
                    if (!passes(m) || selection[m]) continue;
                    if (!squareRead[m]) {
                        if (!read(mx, my, squareColour[m])) continue;
                        squareRead[m] = true;
                    }
                    if (matches(reference, squareColour[m], st.boundaryTolerance)) selection.Set(m);
                }
        }
    return selection;
}

uint16_t ReferenceStrength(Bitmap& frame, const FilterSettings& st, const BitArray& source, int x,
                           int y, int channel) {
    return StrengthOf(MakeLevels(frame, st, source), x, y, channel);
}

BitArray ReferenceEdges(Bitmap& frame, const FilterSettings& st, const BitArray& source,
                        SpreadOrder order, bool cleanUp) {
    const Levels levels = MakeLevels(frame, st, source);
    const int width = levels.width, height = levels.height;
    std::vector<Value> strength;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Value v;
            v.saturation = StrengthOf(levels, x, y, 1);
            v.strengthValue = StrengthOf(levels, x, y, 2);
            strength.push_back(v);
        }
    BitArray selection(size_t(width) * size_t(height));
    auto passes = [&](size_t i) { return !st.constrainToSource || source[i]; };
    auto matches = [&](const Value& a, const Value& b) {
        return WithinTolerance(a.saturation, b.saturation, st.boundaryTolerance) ||
               WithinTolerance(a.strengthValue, b.strengthValue, st.boundaryTolerance);
    };
    Spreader spreader(width, height, selection, order,
                      [&](int nx, int ny, const Value& ref, Value& own) {
                          const size_t i = size_t(nx) + size_t(ny) * size_t(width);
                          if (!passes(i) || selection[i]) return false;
                          if (!matches(ref, strength[i])) return false;
                          own = strength[i];
                          return true;
                      });
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(x) + size_t(y) * size_t(width);
            if (!source[i]) continue;
            const Value e = strength[i];
            if (!EdgeSeed(e.saturation, st) && !EdgeSeed(e.strengthValue, st)) continue;
            selection.Set(i);
            if (st.selfPropagating) {
                spreader.Starts(x, y, e, [&](size_t n) { return passes(n) && !selection[n]; });
                continue;
            }
            // No offset is visited for a width of 0 or below (its negation may not exist).
            const int w = std::max(st.boundaryWidth, 0);
            for (int dy = -w; dy <= w; ++dy)
                for (int dx = -w; dx <= w; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    const int mx = x + dx, my = y + dy;
                    if (my < 0 || my >= height || mx < 0 || mx >= width) continue;
                    const size_t m = size_t(mx) + size_t(my) * size_t(width);
                    if (!passes(m) || selection[m]) continue;
                    if (matches(e, strength[m])) selection.Set(m);
                }
        }
    if (cleanUp && !st.outlineOnly) {
        ReferenceHollow(selection, width, height);
        ReferenceDropIsolated(selection, width, height);
    }
    return selection;
}

void ReferenceHollow(BitArray& mask, int width, int height) {
    const BitArray copy = mask;
    const size_t w = size_t(width);
    for (int y = 1; y <= height - 2; ++y)
        for (int x = 1; x <= width - 2; ++x) {
            if (!mask[size_t(x) + size_t(y) * w]) continue;
            bool all = true;
            for (int dy : kRowOffsets)
                for (int dx : kRowOffsets)
                    if ((dx || dy) && !copy[size_t(x + dx) + size_t(y + dy) * w]) all = false;
            if (all) mask.Clear(size_t(x) + size_t(y) * w);
        }
}

void ReferenceDropIsolated(BitArray& mask, int width, int height) {
    const BitArray copy = mask;
    const size_t w = size_t(width);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (!mask[size_t(x) + size_t(y) * w]) continue;
            bool any = false;
            EachNeighbour(x, y, width, height, [&](int nx, int ny) {
                if (copy[size_t(nx) + size_t(ny) * w]) any = true;
            });
            if (!any) mask.Clear(size_t(x) + size_t(y) * w);
        }
}
