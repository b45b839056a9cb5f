// The selection rules on a 3840 x 2160 frame, each against two baselines
// measured in the same run: a plain copy of the frame's pixels, and a loop that
// makes as many host pixel reads and writes as the rule made, and nothing else.
// The host calls are the floor the rules' design sets; the summary prints each
// rule's time as a ratio to both (and to OpenCV's flood fill where it is built).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/fastest_reporter.h"
#include "engine/selection_engine.h"
#include "host/bitmap_handle.h"
#include "support/faulty_storage.h"

#if defined(SELVANE_BENCH_OPENCV)
#include <opencv2/imgproc.hpp>
#endif

namespace {
constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr size_t kPixels = size_t(kWidth) * size_t(kHeight);

BitmapHandle NewBitmap() {
    BitmapInfo info;
    info.SetWidth(kWidth);
    info.SetHeight(kHeight);
    info.SetType(BitmapType64BitColor);
    return CreateBitmap(info);
}

// ---- the picture --------------------------------------------------------------

const BMM_Color_64 kDisc{5000, 9000, 60000, 5000};
const BMM_Color_64 kDot{60000, 60000, 0, 65535};

bool InDisc(int x, int y) {
    const int dx = (x % 400) - 200, dy = (y % 400) - 200;
    return dx * dx + dy * dy <= 70 * 70;
}

bool IsDot(int x, int y) { return x % 40 == 20 && y % 40 == 20 && !InDisc(x, y); }

/// A smooth gradient with a little noise in blue and a gradient in alpha, blue
/// discs with a low alpha on a grid (about a tenth of the frame), and single
/// yellow dots every 40 pixels.
BMM_Color_64 PictureAt(int x, int y) {
    if (InDisc(x, y)) return kDisc;
    if (IsDot(x, y)) return kDot;
    const uint32_t hash = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u);
    return BMM_Color_64{uint16_t(20000 + 4 * x), uint16_t(15000 + 4 * y),
                        uint16_t(10000 + (hash >> 7) % 64), uint16_t(30000 + 2 * (x + y))};
}

struct Scene {
    BitmapHandle frame = NewBitmap();
    BitmapHandle scratch = NewBitmap();  // the baseline's writes go here
    std::vector<BMM_Color_64> copy = std::vector<BMM_Color_64>(kPixels);

    Scene() {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const BMM_Color_64 c = PictureAt(x, y);
                frame->PutPixels(x, y, 1, &c);
            }
        BitmapStorage* s = frame->Storage();
        s->AddChannels(EffectsChannel);
        uint32_t type = 0;
        auto* ids = static_cast<uint8_t*>(s->ChannelData(EffectsChannel, &type));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                ids[size_t(x) + size_t(y) * kWidth] = InDisc(x, y) ? 1 : 0;
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

// ---- the rules ----------------------------------------------------------------

struct Rule {
    const char* name;
    FilterSettings settings;
    /// Host calls on the work bitmaps per pixel (edges: two writes, two reads).
    long workCallsPerPixel = 0;
    // Measured by one untimed run.
    long reads = 0;
    long writes = 0;
    size_t selected = 0;
    size_t stackPeak = 0;
};

FilterSettings Base(int32_t inputMode) {
    FilterSettings s = DefaultSettings();
    s.sourceMode = SourceEntireImage;
    s.inputMode = inputMode;
    return s;
}

std::vector<Rule> MakeRules() {
    std::vector<Rule> rules;
    {
        Rule r{"ColourSpread", Base(InputColor)};
        r.settings.inputColor = PictureAt(0, 0);
        r.settings.colorTolerance = 0.5f;
        r.settings.selfPropagating = 1;
        r.settings.boundaryTolerance = 2;
        rules.push_back(r);
    }
    {
        Rule r{"AlphaSpread", Base(InputAlpha)};
        r.settings.alphaMin = 46.2f;  // alpha 30000 is 46.28 %
        r.settings.alphaMax = 46.3f;
        r.settings.selfPropagating = 1;
        r.settings.boundaryTolerance = 1;
        rules.push_back(r);
    }
    {
        Rule r{"EdgeOutline", Base(InputEdge)};
        r.settings.sourceMode = SourceEffectsChannel;
        r.settings.sourceEffectsId = 1;
        r.settings.outlineOnly = 1;
        r.settings.selfPropagating = 1;
        r.settings.constrainToSource = 1;
        r.workCallsPerPixel = 4;
        rules.push_back(r);
    }
    {
        Rule r{"EdgeColour", Base(InputEdge)};
        r.settings.edgeMin = 20;
        r.workCallsPerPixel = 4;
        rules.push_back(r);
    }
    {
        Rule r{"Square64", Base(InputColor)};
        r.settings.inputColor = kDot;
        r.settings.colorTolerance = 0;
        r.settings.selfPropagating = 0;
        r.settings.boundaryWidth = 64;
        r.settings.boundaryTolerance = 10;
        rules.push_back(r);
    }
    return rules;
}

void RunRule(SelectionEngine& engine, Bitmap* frame) {
    SilentProgress progress;
    engine.BindSource(frame);
    engine.BuildSourceMask();
    engine.BuildSelection(progress);
}

/// Counts the rule's host calls on a copy of the frame whose storage counts
/// them; the timed runs use the host's own storage.
void Measure(Rule& rule) {
    Scene& scene = TheScene();
    SelectionEngine engine;
    engine.Settings() = rule.settings;
    TestBitmaps();
    BitmapHandle frame = NewBitmap();
    FaultyStorage& storage = Faults(*frame);
    storage.CopyImageFrom(scene.frame.get(), 0, 0);
    storage.AddChannels(EffectsChannel);
    uint32_t type = 0;
    std::memcpy(storage.ChannelData(EffectsChannel, &type),
                scene.frame->Storage()->ChannelData(EffectsChannel, &type), kPixels);
    storage.ClearFaults();
    RunRule(engine, frame.get());
    rule.reads = storage.ReadCount() + rule.workCallsPerPixel / 2 * long(kPixels);
    rule.writes = storage.WriteCount() + rule.workCallsPerPixel / 2 * long(kPixels);
    rule.selected = engine.SelectionMask()->NumberSet();
    rule.stackPeak = engine.SpreadStackPeak();
    TheManager->SetStorageFactory(nullptr);
}

/// One engine a rule for the whole run, as a host keeps its filter from frame
/// to frame: what an engine keeps between runs is part of what is measured.
SelectionEngine& EngineFor(const Rule* rule) {
    static std::map<const Rule*, std::unique_ptr<SelectionEngine>> engines;
    std::unique_ptr<SelectionEngine>& engine = engines[rule];
    if (!engine) {
        engine = std::make_unique<SelectionEngine>();
        engine->Settings() = rule->settings;
    }
    return *engine;
}

void BM_Rule(benchmark::State& state, const Rule* rule) {
    Scene& scene = TheScene();
    SelectionEngine& engine = EngineFor(rule);
    for (auto _ : state) RunRule(engine, scene.frame.get());
    state.counters["host_reads"] = double(rule->reads);
    state.counters["host_writes"] = double(rule->writes);
    state.counters["selected_pct"] = 100.0 * double(rule->selected) / double(kPixels);
    state.counters["stack_peak"] = double(rule->stackPeak);
}

/// The rule's host calls with nothing around them: reads of the frame and
/// writes of a scratch bitmap, in row order.
void BM_HostCalls(benchmark::State& state, const Rule* rule) {
    Scene& scene = TheScene();
    BitmapStorage& from = *scene.frame->Storage();
    Bitmap& to = *scene.scratch;
    for (auto _ : state) {
        BMM_Color_64 c;
        int x = 0, y = 0;
        for (long n = 0; n < rule->reads; ++n) {
            benchmark::DoNotOptimize(from.ReadPixelsAlt(x, y, 1, &c));
            if (++x == kWidth) {
                x = 0;
                if (++y == kHeight) y = 0;
            }
        }
        x = y = 0;
        for (long n = 0; n < rule->writes; ++n) {
            benchmark::DoNotOptimize(to.PutPixels(x, y, 1, &c));
            if (++x == kWidth) {
                x = 0;
                if (++y == kHeight) y = 0;
            }
        }
    }
}

void BM_CopyFrame(benchmark::State& state) {
    Scene& scene = TheScene();
    for (auto _ : state) {
        std::memcpy(scene.copy.data(), scene.frame->Storage()->PixelData(),
                    kPixels * sizeof(BMM_Color_64));
        benchmark::ClobberMemory();
    }
}

#if defined(SELVANE_BENCH_OPENCV)
/// OpenCV's flood fill on the same picture at 8 bits per channel: 8-connected,
/// floating range, mask only, from the colour spread's seed.
void BM_FloodFill(benchmark::State& state) {
    cv::Mat image(kHeight, kWidth, CV_8UC3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const BMM_Color_64 c = PictureAt(x, y);
            image.at<cv::Vec3b>(y, x) =
                cv::Vec3b(uint8_t(c.r >> 8), uint8_t(c.g >> 8), uint8_t(c.b >> 8));
        }
    cv::Mat mask(kHeight + 2, kWidth + 2, CV_8UC1);
    int filled = 0;
    for (auto _ : state) {
        mask.setTo(0);
        filled =
            cv::floodFill(image, mask, cv::Point(0, 0), cv::Scalar(), nullptr, cv::Scalar(2, 2, 2),
                          cv::Scalar(2, 2, 2), 8 | cv::FLOODFILL_MASK_ONLY | (255 << 8));
    }
    state.counters["selected_pct"] = 100.0 * double(filled) / double(kPixels);
}
#endif

constexpr int kRepetitions = 5;
}  // namespace

int main(int argc, char** argv) {
    static std::vector<Rule> rules = MakeRules();
    for (Rule& rule : rules) Measure(rule);

    benchmark::RegisterBenchmark("Baseline/CopyFrame", BM_CopyFrame)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(kRepetitions);
#if defined(SELVANE_BENCH_OPENCV)
    benchmark::RegisterBenchmark("Baseline/FloodFill", BM_FloodFill)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(kRepetitions);
#endif
    for (const Rule& rule : rules) {
        benchmark::RegisterBenchmark((std::string("Rule/") + rule.name).c_str(), BM_Rule, &rule)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(kRepetitions);
        benchmark::RegisterBenchmark((std::string("HostCalls/") + rule.name).c_str(), BM_HostCalls,
                                     &rule)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(kRepetitions);
    }

    // Repetitions of the rules and baselines are interleaved at random, so that
    // a rule and its baselines meet the same load on a shared machine; a flag
    // given on the command line comes later and wins.
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    FastestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto& ms = reporter.fastest;
    std::printf("\nFastest of %d repetitions; frame %d x %d.\n", kRepetitions, kWidth, kHeight);
    std::printf("%-14s %10s %14s %13s %10s %10s\n", "rule", "ms", "host calls ms", "x host calls",
                "x copy", "x flood");
    for (const Rule& rule : rules) {
        const std::string name = rule.name;
        if (!ms.count("Rule/" + name)) continue;
        const double t = ms["Rule/" + name];
        const double host = ms.count("HostCalls/" + name) ? ms["HostCalls/" + name] : 0;
        const double copy = ms.count("Baseline/CopyFrame") ? ms["Baseline/CopyFrame"] : 0;
        const double flood = ms.count("Baseline/FloodFill") ? ms["Baseline/FloodFill"] : 0;
        std::printf("%-14s %10.1f %14.1f %13.2f %10.1f", name.c_str(), t, host,
                    host > 0 ? t / host : 0.0, copy > 0 ? t / copy : 0.0);
        if (name == "ColourSpread" && flood > 0) std::printf(" %10.2f", t / flood);
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
