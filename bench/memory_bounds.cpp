// Peak memory of a whole-frame spread in each spreading rule, against the
// frame's own size. Each rule runs in a child process of its own so that one
// rule's peak does not hide another's.
//
//   memory_bounds [SIDE]   (default 8192)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/selection_engine.h"
#include "host/bitmap_handle.h"

namespace {

struct Rule {
    const char* name;
    int32_t inputMode;
};

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/// Runs one rule's selection over a frame that matches throughout and writes
/// the figures to `out` (frame bytes, peak bytes above the frame, stack entries,
/// stack bytes, pixels selected).
int Measure(const Rule& rule, int side, int out) {
    BitmapInfo info;
    info.SetWidth(side);
    info.SetHeight(side);
    info.SetType(BitmapType64BitColor);
    const BitmapHandle frame = CreateBitmap(info);
    if (!frame) return 1;
    const BMM_Color_64 grey{30000, 30000, 30000, 40000};
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) frame->PutPixels(x, y, 1, &grey);
    const size_t pixels = size_t(side) * size_t(side);
    const size_t frameBytes = pixels * sizeof(BMM_Color_64);
    const long before = PeakKilobytes();

    SelectionEngine engine;
    FilterSettings& s = engine.Settings();
    s.sourceMode = SourceEntireImage;
    s.inputMode = rule.inputMode;
    s.selfPropagating = 1;
    s.inputColor = grey;
    s.alphaMin = 0.0f;
    s.alphaMax = 100.0f;
    s.edgeMin = 0.0f;
    s.edgeMax = 100.0f;
    s.boundaryTolerance = 100.0f;
    // Outline mode: the colour-edge mode would thin the whole-frame selection
    // to its rim afterwards; the spread and the work bitmaps are the same.
    s.outlineOnly = 1;
    SilentProgress progress;
    engine.BindSource(frame.get());
    if (!engine.BuildSourceMask() || !engine.BuildSelection(progress)) return 2;

    const long after = PeakKilobytes();
    const double figures[5] = {double(frameBytes), double(after - before) * 1024.0,
                               double(engine.SpreadStackPeak()), double(engine.SpreadStackPeakBytes()),
                               double(engine.SelectionMask()->NumberSet())};
    if (write(out, figures, sizeof figures) != ssize_t(sizeof figures)) return 3;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int side = argc > 1 ? std::atoi(argv[1]) : 8192;
    if (side < 1 || side > 65535) {
        std::fprintf(stderr, "memory_bounds: SIDE must be 1 ... 65535\n");
        return 2;
    }
    const Rule rules[] = {{"colour", InputColor}, {"alpha", InputAlpha}, {"edge", InputEdge}};
    std::printf("whole-frame spreads on %d x %d (frame: %.0f MiB of pixels)\n", side, side,
                double(side) * side * 8 / 1048576.0);
    std::printf("%-7s %12s %10s %16s %12s %10s\n", "rule", "peak MiB", "x frame", "stack entries",
                "stack MiB", "x frame");
    int status = 0;
    for (const Rule& rule : rules) {
        int fds[2];
        if (pipe(fds) != 0) return 1;
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            _exit(Measure(rule, side, fds[1]));
        }
        close(fds[1]);
        double f[5] = {};
        const bool got = read(fds[0], f, sizeof f) == ssize_t(sizeof f);
        close(fds[0]);
        int code = 0;
        waitpid(child, &code, 0);
        if (!got || !WIFEXITED(code) || WEXITSTATUS(code) != 0) {
            std::printf("%-7s failed\n", rule.name);
            status = 1;
            continue;
        }
        const double pixels = double(side) * side;
        std::printf("%-7s %12.1f %10.3f %16.0f %12.1f %10.3f%s\n", rule.name, f[1] / 1048576.0,
                    f[1] / f[0], f[2], f[3] / 1048576.0, f[3] / f[0],
                    f[2] <= pixels + 1 && f[4] == pixels ? "" : "  (bound or coverage broken)");
        if (f[2] > pixels + 1 || f[4] != pixels) status = 1;
    }
    return status;
}
