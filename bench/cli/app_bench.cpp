// selvane apply on a 3840 x 2160 multilayer EXR frame, as whole runs of the
// program, against oiiotool reading and writing the same frame in the same run;
// and the run's stages in process, to show where the time goes. The summary
// prints every figure as a ratio to oiiotool's.

#include <OpenImageIO/half.h>
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "frames/demo_frame.h"
#include "frames/frame_loader.h"
#include "frames/frame_output.h"
#include "frames/image_writer.h"
#include "run/filter_plugin.h"
#include "run/filter_run.h"
#include "settings/settings_fields.h"

namespace {

namespace fs = std::filesystem;
constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

std::string Folder() {
    static const std::string folder = [] {
        std::string pattern = (fs::temp_directory_path() / "selvane-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return folder;
}
std::string InputPath() { return Folder() + "/frame.exr"; }

/// A render's multilayer EXR: half colour with a sky gradient over most of the
/// frame and a grid of boxes of other colours (about a sixth of it), float
/// object and material index passes.
void WriteFrame() {
    const std::vector<std::string> names{"ViewLayer.Combined.R", "ViewLayer.Combined.G",
                                         "ViewLayer.Combined.B", "ViewLayer.Combined.A",
                                         "ViewLayer.IndexOB.X",  "ViewLayer.IndexMA.X"};
    OIIO::ImageSpec spec(kWidth, kHeight, int(names.size()), OIIO::TypeDesc::FLOAT);
    spec.channelnames = names;
    spec.channelformats = {OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF,  OIIO::TypeDesc::HALF,
                           OIIO::TypeDesc::HALF, OIIO::TypeDesc::FLOAT, OIIO::TypeDesc::FLOAT};
    spec.attribute("compression", "zip");
    const size_t stride = 4 * 2 + 2 * 4;
    std::vector<unsigned char> data(size_t(kWidth) * kHeight * stride);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            unsigned char* p = &data[(size_t(y) * kWidth + x) * stride];
            const bool box = (x % 480) >= 320 && (y % 540) >= 360;
            const float u = float(x) / kWidth, v = float(y) / kHeight;
            const float rgba[4] = {box ? 0.9f : 0.10f + 0.35f * u,
                                   box ? 0.5f : 0.15f + 0.25f * (1 - v),
                                   box ? 0.1f : 0.45f + 0.35f * (1 - v), 1.0f};
            for (int c = 0; c < 4; ++c) {
                const half h(rgba[c]);
                std::memcpy(p + 2 * c, &h, 2);
            }
            const float ids[2] = {box ? float(1 + x / 480) : 0.0f, box ? 2.0f : 1.0f};
            std::memcpy(p + 8, ids, 8);
        }
    auto out = OIIO::ImageOutput::create(InputPath());
    if (!out || !out->open(InputPath(), spec) ||
        !out->write_image(OIIO::TypeUnknown, data.data()) || !out->close())
        std::abort();
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

/// Runs a program to its end, its messages shown; its wall time in seconds, or a
/// negative value.
double Run(const std::vector<std::string>& args) { return TimeChild(args, ChildStream()); }

const std::vector<std::string> kColourSpread{"--source-mode",        "entire-image",
                                             "--input-mode",         "color",
                                             "--input-color",        "6554,26214,52428",
                                             "--tolerance",          "5",
                                             "--self-propagating",   "on",
                                             "--boundary-tolerance", "2",
                                             "--write-color",        "on",
                                             "--color-mode",         "tint"};
// It writes a colour, as a run must write something, into no pixel.
const std::vector<std::string> kNothing{"--source-mode",      "object-channel",
                                        "--source-object-id", "999",
                                        "--input-mode",       "entire-source",
                                        "--write-color",      "on",
                                        "--color-mode",       "tint"};
const std::vector<std::string> kEntireSource{"--source-mode", "entire-image",  "--input-mode",
                                             "entire-source", "--write-color", "on",
                                             "--color-mode",  "tint"};

std::map<std::string, double> seconds;  // mean wall time of each benchmark, for the summary

void TimeProgram(benchmark::State& state, const std::string& name,
                 const std::vector<std::string>& args) {
    double total = 0;
    for (auto _ : state) {
        const double t = Run(args);
        if (t < 0) {
            state.SkipWithError(("failed: " + args[0]).c_str());
            return;
        }
        state.SetIterationTime(t);
        total += t;
    }
    seconds[name] = total / double(state.iterations());
}

void BM_OiiotoolCopy(benchmark::State& state) {
    TimeProgram(state, "oiiotool copy", {"oiiotool", InputPath(), "-o", Folder() + "/copy.exr"});
}

void BM_OiiotoolCopyAsFloat(benchmark::State& state) {
    // apply keeps each channel's format, so the plain copy is its like; a copy
    // widened to float shows what a writer that widened colour would cost.
    TimeProgram(state, "oiiotool copy as float",
                {"oiiotool", InputPath(), "-d", "float", "-o", Folder() + "/copyf.exr"});
}

void ApplyProgram(benchmark::State& state, const std::string& name,
                  const std::vector<std::string>& settings) {
    std::vector<std::string> args{SELVANE_EXECUTABLE,    "apply",  InputPath(), "-o",
                                  Folder() + "/out.exr", "--quiet"};
    args.insert(args.end(), settings.begin(), settings.end());
    TimeProgram(state, name, args);
}

void BM_ApplyNothingSelected(benchmark::State& s) {
    ApplyProgram(s, "apply, nothing selected", kNothing);
}
void BM_ApplyEntireImageTint(benchmark::State& s) {
    ApplyProgram(s, "apply, whole frame tinted", kEntireSource);
}
void BM_ApplyColourSpread(benchmark::State& s) {
    ApplyProgram(s, "apply, colour spread", kColourSpread);
}

// ---- the stages in process ------------------------------------------------------

void BM_StageRead(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        LoadedFrame loaded;
        std::string error;
        if (!LoadFrame({InputPath(), "", "", "", "", ""}, loaded, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        const double t = Seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(t);
        total += t;
    }
    seconds["stage: read and convert"] = total / double(state.iterations());
}

/// The filter as the host runs it on a frame in memory: 0 the colour spread, 1 the
/// same with the selection read back for a mask, 2 nothing selected (the host's
/// own work around the filter: the bitmap made, filled and read back).
void BM_StageFilter(benchmark::State& state) {
    FilterPlugin plugin;
    std::string error;
    LoadedFrame loaded;
    if (!plugin.Load(SELVANE_PLUGIN, error) ||
        !LoadFrame({InputPath(), "", "", "", "", ""}, loaded, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    FilterPtr filter = plugin.NewFilter(error);
    FilterSettings settings = TableDefaults();
    const std::vector<std::string>& options = state.range(0) == 2 ? kNothing : kColourSpread;
    for (size_t k = 0; k + 1 < options.size(); k += 2)
        SetFieldFromText(*FindSettingsField(options[k].substr(2)), options[k + 1], settings, error);
    ChannelNeeds needs;
    if (!AskChannelNeeds(plugin, settings, needs, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    double total = 0;
    size_t selected = 0;
    for (auto _ : state) {
        FrameImage frame = loaded.frame;  // the copy is not timed: apply moves its frame in
        const auto start = std::chrono::steady_clock::now();
        TerminalProgress progress(nullptr, "");
        FilterRun run;
        if (RunFilter(*filter, settings, needs, std::move(frame), "frame", state.range(0) == 1,
                      progress, run) != 0) {
            state.SkipWithError(run.message.c_str());
            return;
        }
        const double t = Seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(t);
        total += t;
        selected = size_t(std::count(run.mask.begin(), run.mask.end(), 255));
    }
    if (state.range(0) == 1)
        state.counters["selected"] = double(selected) / (double(kWidth) * kHeight);
    const char* names[] = {"stage: filter, colour spread", "stage: filter, colour spread + mask",
                           "stage: filter, nothing selected"};
    seconds[names[state.range(0)]] = total / double(state.iterations());
}

/// The output written from the input and a result: 0 the filter changed nothing
/// (every value copied as stored), 1 it changed every colour value (each one
/// converted to the channel's format).
void BM_StageWrite(benchmark::State& state) {
    LoadedFrame loaded;
    std::string error;
    if (!LoadFrame({InputPath(), "", "", "", "", ""}, loaded, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    FrameImage result = loaded.frame;
    if (state.range(0) == 1)
        for (BMM_Color_64& p : result.pixels)
            p = {uint16_t(~p.r), uint16_t(~p.g), uint16_t(~p.b), p.a};
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!WriteFrameOutput(Folder() + "/stage.exr", "stage.exr", loaded, result, {}, {},
                              error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        const double t = Seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(t);
        total += t;
    }
    seconds[state.range(0) == 1 ? "stage: write, every colour changed"
                                : "stage: write, nothing changed"] =
        total / double(state.iterations());
}

BENCHMARK(BM_OiiotoolCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OiiotoolCopyAsFloat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ApplyNothingSelected)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ApplyEntireImageTint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ApplyColourSpread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StageRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StageFilter)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_StageWrite)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    WriteFrame();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto copy = seconds.find("oiiotool copy");
    const auto copyFloat = seconds.find("oiiotool copy as float");
    if (copy != seconds.end() && copyFloat != seconds.end()) {
        std::printf("\n%-46s %9s %12s %12s\n", "3840 x 2160 EXR", "ms", "/ oiiotool", "/ as float");
        for (const auto& [name, s] : seconds)
            std::printf("%-46s %9.1f %11.2fx %11.2fx\n", name.c_str(), s * 1e3, s / copy->second,
                        s / copyFloat->second);
    }
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    return 0;
}
