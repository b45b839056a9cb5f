#include "frames/demo_frame.h"

#include <algorithm>
#include <cmath>

namespace {

uint16_t Unit(double v) { return uint16_t(std::lround(std::clamp(v, 0.0, 1.0) * 65535.0)); }

struct Shape {
    BMM_Color_64 colour;
    uint8_t effectsId;
    uint16_t objectId;
};

void Paint(FrameImage& f, int x, int y, const Shape& s, double coverage) {
    if (coverage <= 0.0) return;
    const size_t i = f.Index(x, y);
    BMM_Color_64& p = f.pixels[i];
    // Unassociated colour: the shape's colour where it covers most of the pixel,
    // its coverage in alpha, so the soft rim is partly transparent.
    if (coverage >= 0.5) {
        p.r = s.colour.r;
        p.g = s.colour.g;
        p.b = s.colour.b;
        f.effects[i] = s.effectsId;
        f.objects[i] = s.objectId;
    }
    p.a = uint16_t(std::lround(std::min(1.0, coverage) * s.colour.a + (1.0 - coverage) * p.a));
}

void Disc(FrameImage& f, double cx, double cy, double radius, const Shape& s) {
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // A rim two pixels wide fades the disc out.
            Paint(f, x, y, s, std::clamp((radius - d) / 2.0 + 0.5, 0.0, 1.0));
        }
}

void Box(FrameImage& f, int x0, int y0, int x1, int y1, const Shape& s) {
    for (int y = std::max(0, y0); y < std::min(f.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(f.width, x1); ++x) Paint(f, x, y, s, 1.0);
}

}  // namespace

namespace {
BMM_Color_64 SkyAt(double u, double v) {
    // A dusky sky: blue deepening downwards, warming to the right, and the bottom
    // quarter fading out in alpha.
    return {Unit(0.10 + 0.35 * u), Unit(0.15 + 0.25 * (1 - v)), Unit(0.45 + 0.35 * (1 - v)),
            Unit(v < 0.75 ? 1.0 : 1.0 - (v - 0.75) * 2.0)};
}
}  // namespace

BMM_Color_64 DemoSkyColour() { return SkyAt(0.0, 0.0); }

FrameImage MakeDemoFrame() {
    FrameImage f;
    f.AddEffects();
    f.AddObjects();
    f.Resize(DemoFrameWidth, DemoFrameHeight);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const double u = double(x) / (f.width - 1);
            const double v = double(y) / (f.height - 1);
            f.pixels[f.Index(x, y)] = SkyAt(u, v);
        }
    Box(f, 20, 150, 300, 170, {{Unit(0.30), Unit(0.25), Unit(0.20), 65535}, 2, 4});
    Disc(f, 95, 85, 55, {{Unit(0.85), Unit(0.45), Unit(0.12), 65535}, 1, 1});
    Box(f, 175, 35, 285, 115, {{Unit(0.15), Unit(0.55), Unit(0.50), 65535}, 2, 2});
    Disc(f, 235, 120, 30, {{Unit(0.55), Unit(0.20), Unit(0.60), Unit(0.5)}, 1, 3});
    return f;
}
