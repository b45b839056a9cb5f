// Square growth (self-propagating off) of the three rules on a noisy frame,
// where most candidates of a square fail, against a baseline measured in the
// same run: one host read of every pixel of the frame, in row order. A rule's
// ratio to it says how many passes over the frame the square work costs.
//
//     square_growth_bench [--frame=WxH] [--square-width=N] [--repetitions=N]
//                         [--boundary-tolerance=P] [--every-seed] [benchmark flags]
//
// --every-seed admits every pixel as a seed (colour tolerance 100, alpha and
// edge ranges 0 ... 100); with a small tolerance nearly every pixel then stays
// a seed, the case that costs most per pixel.
//
// The defaults are a 3840 x 2160 frame and the Setup dialog's widest square, 64.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/fastest_reporter.h"
#include "engine/selection_engine.h"
#include "host/bitmap_handle.h"
#include "support/faulty_storage.h"

namespace {
int frameWidth = 3840;
int frameHeight = 2160;
int32_t squareWidth = 64;
int repetitions = 3;
float boundaryTolerance = -1;  // below 0: each rule's own
bool everySeed = false;

/// Every channel of every pixel independent 16-bit noise, the same each run.
BitmapHandle& NoisyFrame() {
    static BitmapHandle frame = [] {
        BitmapInfo info;
        info.SetWidth(frameWidth);
        info.SetHeight(frameHeight);
        info.SetType(BitmapType64BitColor);
        BitmapHandle f = CreateBitmap(info);
        if (!f) {
            std::fprintf(stderr, "cannot make a %d x %d frame\n", frameWidth, frameHeight);
            std::exit(2);
        }
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (int y = 0; y < frameHeight; ++y)
            for (int x = 0; x < frameWidth; ++x) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                const BMM_Color_64 c{uint16_t(state), uint16_t(state >> 16), uint16_t(state >> 32),
                                     uint16_t(state >> 48)};
                f->PutPixels(x, y, 1, &c);
            }
        return f;
    }();
    return frame;
}

struct Rule {
    const char* name;
    FilterSettings settings;
};

/// Seeds are common (about a fifth of the frame for colour and alpha), and a
/// square's candidates rarely pass: the case whose cost grows with the seeds.
std::vector<Rule> MakeRules() {
    FilterSettings base = DefaultSettings();
    base.sourceMode = SourceEntireImage;
    base.selfPropagating = 0;
    base.boundaryWidth = squareWidth;
    base.constrainToSource = 0;

    Rule colour{"Colour", base};
    colour.settings.inputMode = InputColor;
    colour.settings.inputColor = {40000, 20000, 30000, 65535};
    colour.settings.colorTolerance = 30.0f;
    colour.settings.boundaryTolerance = 5.0f;

    Rule alpha{"Alpha", base};
    alpha.settings.inputMode = InputAlpha;
    alpha.settings.alphaMin = 40.0f;
    alpha.settings.alphaMax = 60.0f;
    alpha.settings.boundaryTolerance = 0.1f;

    Rule edge{"Edge", base};
    edge.settings.inputMode = InputEdge;
    edge.settings.outlineOnly = 0;
    edge.settings.edgeMin = 40.0f;
    edge.settings.edgeMax = 60.0f;
    edge.settings.boundaryTolerance = 0.1f;
    std::vector<Rule> rules = {colour, alpha, edge};
    for (Rule& r : rules) {
        if (boundaryTolerance >= 0) r.settings.boundaryTolerance = boundaryTolerance;
        if (everySeed) {
            r.settings.colorTolerance = 100;
            r.settings.alphaMin = r.settings.edgeMin = 0;
            r.settings.alphaMax = r.settings.edgeMax = 100;
        }
    }
    return rules;
}

/// The rule's host reads, counted in an untimed run on a copy of the frame whose
/// storage counts them; the timed runs use the host's own storage.
long CountReads(const Rule& rule) {
    TestBitmaps();
    BitmapInfo info;
    info.SetWidth(frameWidth);
    info.SetHeight(frameHeight);
    info.SetType(BitmapType64BitColor);
    BitmapHandle copy = CreateBitmap(info);
    TheManager->SetStorageFactory(nullptr);
    if (!copy) return 0;
    FaultyStorage& storage = Faults(*copy);
    storage.CopyImageFrom(NoisyFrame().get(), 0, 0);
    SelectionEngine engine;
    engine.Settings() = rule.settings;
    SilentProgress progress;
    engine.BindSource(copy.get());
    engine.BuildSourceMask();
    engine.BuildSelection(progress);
    return storage.ReadCount();
}

void BM_Square(benchmark::State& state, const Rule* rule) {
    Bitmap& frame = *NoisyFrame();
    SelectionEngine engine;
    engine.Settings() = rule->settings;
    SilentProgress progress;
    const long reads = CountReads(*rule);
    for (auto _ : state) {
        engine.BindSource(&frame);
        engine.BuildSourceMask();
        engine.BuildSelection(progress);
    }
    const double pixels = double(frameWidth) * double(frameHeight);
    state.counters["selected_pct"] = 100.0 * double(engine.SelectionMask()->NumberSet()) / pixels;
    state.counters["reads_per_pixel"] = double(reads) / pixels;
}

void BM_ReadEveryPixel(benchmark::State& state) {
    BitmapStorage& storage = *NoisyFrame()->Storage();
    for (auto _ : state) {
        BMM_Color_64 c;
        for (int y = 0; y < frameHeight; ++y)
            for (int x = 0; x < frameWidth; ++x)
                benchmark::DoNotOptimize(storage.ReadPixelsAlt(x, y, 1, &c));
    }
}

/// Takes this program's own flags out of the arguments.
void TakeOwnFlags(std::vector<char*>& args) {
    for (auto it = args.begin() + 1; it != args.end();) {
        if (std::strncmp(*it, "--frame=", 8) == 0 &&
            std::sscanf(*it + 8, "%dx%d", &frameWidth, &frameHeight) == 2) {
            it = args.erase(it);
        } else if (std::strncmp(*it, "--boundary-tolerance=", 21) == 0) {
            boundaryTolerance = std::strtof(*it + 21, nullptr);
            it = args.erase(it);
        } else if (std::strcmp(*it, "--every-seed") == 0) {
            everySeed = true;
            it = args.erase(it);
        } else if (std::strncmp(*it, "--repetitions=", 14) == 0) {
            repetitions = std::max(1, int(std::strtol(*it + 14, nullptr, 10)));
            it = args.erase(it);
        } else if (std::strncmp(*it, "--square-width=", 15) == 0) {
            squareWidth = int32_t(std::strtol(*it + 15, nullptr, 10));
            it = args.erase(it);
        } else {
            ++it;
        }
    }
}
}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    TakeOwnFlags(args);
    static const std::vector<Rule> rules = MakeRules();

    benchmark::RegisterBenchmark("Baseline/ReadEveryPixel", BM_ReadEveryPixel)
        ->Unit(benchmark::kSecond)
        ->UseRealTime()
        ->Repetitions(repetitions);
    for (const Rule& rule : rules)
        benchmark::RegisterBenchmark((std::string("Square/") + rule.name).c_str(), BM_Square, &rule)
            ->Unit(benchmark::kSecond)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(repetitions);

    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    FastestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto& s = reporter.fastest;
    const double baseline = s.count("Baseline/ReadEveryPixel") ? s["Baseline/ReadEveryPixel"] : 0;
    std::printf(
        "\nFastest of %d; frame %d x %d, square width %d; one read of every pixel %.3f s.\n",
        repetitions, frameWidth, frameHeight, int(squareWidth), baseline);
    std::printf("%-8s %10s %16s\n", "rule", "s", "x read-every");
    for (const Rule& rule : rules) {
        const std::string name = std::string("Square/") + rule.name;
        if (!s.count(name)) continue;
        std::printf("%-8s %10.3f %16.1f\n", rule.name, s[name],
                    baseline > 0 ? s[name] / baseline : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
