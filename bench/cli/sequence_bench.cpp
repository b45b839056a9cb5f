// selvane apply on a 100-frame sequence, as whole runs of the program: the
// default --jobs against --jobs 1 and the counts between, in the same run. The
// summary quotes each as frames per second and as a ratio to --jobs 1, with the
// machine's core count.
//
//   sequence_bench [benchmark options]   (SELVANE_BENCH_SIDE: frame side, default 1024)

#include <OpenImageIO/half.h>
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/child_process.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFrames = 100;

int Side() {
    const char* text = std::getenv("SELVANE_BENCH_SIDE");
    const int side = text ? std::atoi(text) : 1024;
    return side >= 16 && side <= 8192 ? side : 1024;
}

int Cores() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

std::string Folder() {
    static const std::string folder = [] {
        std::string pattern = (fs::temp_directory_path() / "selvane-seq-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return folder;
}

/// A render's frames: half RGBA with a gradient that moves from frame to frame,
/// boxes of another colour, and a float object index pass; zip-compressed.
void WriteFrames() {
    const int side = Side();
    OIIO::ImageSpec spec(side, side, 5, OIIO::TypeDesc::HALF);
    spec.channelnames = {"R", "G", "B", "A", "IndexOB"};
    spec.channelformats = {OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF,
                           OIIO::TypeDesc::HALF, OIIO::TypeDesc::FLOAT};
    spec.attribute("compression", "zip");
    const size_t stride = 4 * 2 + 4;
    std::vector<unsigned char> data(size_t(side) * size_t(side) * stride);
    for (int f = 1; f <= kFrames; ++f) {
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                unsigned char* p = &data[(size_t(y) * size_t(side) + size_t(x)) * stride];
                const bool box = ((x + 3 * f) % 256) >= 160 && (y % 256) >= 160;
                const float u = float(x) / float(side), v = float(y) / float(side);
                const float rgba[4] = {box ? 0.9f : 0.1f + 0.3f * u, box ? 0.5f : 0.2f + 0.2f * v,
                                       box ? 0.1f : 0.5f, 1.0f};
                for (int c = 0; c < 4; ++c) {
                    const half h(rgba[c]);
                    std::memcpy(p + 2 * c, &h, 2);
                }
                const float id = box ? 2.0f : 1.0f;
                std::memcpy(p + 8, &id, 4);
            }
        char name[64];
        std::snprintf(name, sizeof name, "/in.%04d.exr", f);
        const std::string path = Folder() + name;
        auto out = OIIO::ImageOutput::create(path);
        if (!out || !out->open(path, spec) || !out->write_image(OIIO::TypeUnknown, data.data()) ||
            !out->close())
            std::abort();
    }
}

std::map<int, double> seconds;  // mean wall time per --jobs (0: the default)

/// The whole sequence with --jobs `jobs` (0 leaves it to selvane): a colour
/// spread tinting the boxes, and a mask.
void BM_Sequence(benchmark::State& state) {
    const int jobs = int(state.range(0));
    std::vector<std::string> args{SELVANE_EXECUTABLE,
                                  "apply",
                                  Folder() + "/in.####.exr",
                                  "-o",
                                  Folder() + "/out.####.exr",
                                  "--mask",
                                  Folder() + "/mask.####.png",
                                  "--force",
                                  "--quiet",
                                  "--source-mode",
                                  "entire-image",
                                  "--input-mode",
                                  "color",
                                  "--input-color",
                                  "58982,32768,6554",
                                  "--tolerance",
                                  "5",
                                  "--self-propagating",
                                  "on",
                                  "--write-color",
                                  "on",
                                  "--color-mode",
                                  "tint"};
    if (jobs > 0) args.insert(args.end(), {"--jobs", std::to_string(jobs)});
    double total = 0;
    for (auto _ : state) {
        const double t = TimeChild(args);
        if (t < 0) {
            state.SkipWithError("selvane apply failed");
            return;
        }
        state.SetIterationTime(t);
        total += t;
    }
    seconds[jobs] = total / double(state.iterations());
    state.counters["frames/s"] = double(kFrames) / seconds[jobs];
}

void JobCounts(benchmark::internal::Benchmark* b) {
    // 1 is the baseline; the default goes last so the others do not warm its cache.
    const int cores = Cores();
    for (int jobs = 1; jobs < cores; jobs *= 2) b->Arg(jobs);
    b->Arg(cores);
    b->Arg(0);
}

BENCHMARK(BM_Sequence)
    ->Apply(JobCounts)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    WriteFrames();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto one = seconds.find(1);
    if (one != seconds.end()) {
        std::printf("\n%d frames of %d x %d EXR on %d cores\n", kFrames, Side(), Side(), Cores());
        std::printf("%-16s %10s %10s %12s\n", "--jobs", "seconds", "frames/s", "x --jobs 1");
        for (const auto& [jobs, s] : seconds)
            std::printf("%-16s %10.2f %10.1f %11.2fx\n",
                        jobs == 0 ? "default" : std::to_string(jobs).c_str(), s, kFrames / s,
                        one->second / s);
    }
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    return 0;
}
