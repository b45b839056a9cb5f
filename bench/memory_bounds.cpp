// Peak memory of a whole-frame spread in each spreading rule, and of each
// rule's squares where they keep the most, against the frame's own size. Each rule runs in a child
// process of its own so that one rule's peak does not hide another's. Then whole runs of the
// command-line host on a sequence: the peak of --jobs 1, of --jobs N, and of --jobs N under a
// memory budget that holds fewer frames, which the run must stay within; and the same budget
// kept on a shot of 50-channel EXR frames as renderers write them.
//
//   memory_bounds [SIDE [JOBS]]   (default 8192, 4)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef SELVANE_EXECUTABLE
#include <OpenImageIO/imageio.h>
#endif

#include "bench/child_process.h"
#include "engine/selection_engine.h"
#include "host/bitmap_handle.h"

namespace {

struct Rule {
    const char* name;
    int32_t inputMode;
    /// 0: a whole-frame spread on a frame that matches throughout; else the
    /// square of this width on noise, every pixel a seed and every candidate
    /// failing, so that the squares keep all they read.
    int32_t squareWidth = 0;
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
    uint64_t noise = 0x9E3779B97F4A7C15ull;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            BMM_Color_64 c = grey;
            if (rule.squareWidth > 0) {
                noise ^= noise << 13;
                noise ^= noise >> 7;
                noise ^= noise << 17;
                c = {uint16_t(noise), uint16_t(noise >> 16), uint16_t(noise >> 32),
                     uint16_t(noise >> 48)};
            }
            frame->PutPixels(x, y, 1, &c);
        }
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
    if (rule.squareWidth > 0) {
        s.selfPropagating = 0;
        s.boundaryWidth = rule.squareWidth;
        s.boundaryTolerance = 0.0f;
        s.colorTolerance = 100.0f;
        s.outlineOnly = 0;
    }
    SilentProgress progress;
    engine.BindSource(frame.get());
    if (!engine.BuildSourceMask() || !engine.BuildSelection(progress)) return 2;

    const long after = PeakKilobytes();
    const double figures[5] = {
        double(frameBytes), double(after - before) * 1024.0, double(engine.SpreadStackPeak()),
        double(engine.SpreadStackPeakBytes()), double(engine.SelectionMask()->NumberSet())};
    if (write(out, figures, sizeof figures) != ssize_t(sizeof figures)) return 3;
    return 0;
}

#ifdef SELVANE_EXECUTABLE
/// A 16-bit RGB frame as a binary PPM, which needs no image library to write.
bool WritePpm(const std::string& path, int side, int seed) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << side << " " << side << "\n65535\n";
    std::vector<unsigned char> row(size_t(side) * 6);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x)
            for (int c = 0; c < 3; ++c) {
                const unsigned v = 30000u + unsigned((x * 7 + y * 13 + c + seed) % 64);
                row[size_t(x) * 6 + size_t(c) * 2] = (unsigned char)(v >> 8);
                row[size_t(x) * 6 + size_t(c) * 2 + 1] = (unsigned char)(v & 255);
            }
        out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
    }
    return bool(out);
}

/// Runs selvane with `args`; the child's peak resident bytes, or a negative value
/// when it failed. `budget` > 0 sets the run's memory budget.
double PeakOf(std::vector<std::string> args, double budget) {
    args.insert(args.begin(), SELVANE_EXECUTABLE);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "SELVANE_MEMORY_BUDGET=", 22) != 0) environment.push_back(*e);
    if (budget > 0) environment.push_back("SELVANE_MEMORY_BUDGET=" + std::to_string(long(budget)));
    const pid_t pid = StartChild(args, DiscardedStream, DiscardedStream, &environment);
    int code = -1;
    rusage usage{};
    if (pid > 0) wait4(pid, &code, 0, &usage);
    if (!WIFEXITED(code) || WEXITSTATUS(code) != 0) return -1;
    return double(usage.ru_maxrss) * 1024.0;
}

/// Runs selvane apply over the folder's frames with an edge spread.
double PeakOfRun(const std::string& folder, int jobs, double budget) {
    return PeakOf({"apply",
                   folder + "/in.####.ppm",
                   "-o",
                   folder + "/out.####.exr",
                   "--force",
                   "--quiet",
                   "--jobs",
                   std::to_string(jobs),
                   "--source-mode",
                   "entire-image",
                   "--input-mode",
                   "edge",
                   "--self-propagating",
                   "on",
                   "--edge-min",
                   "0",
                   "--edge-max",
                   "100",
                   "--write-color",
                   "on"},
                  budget);
}

/// A frame as a renderer writes one: 960 x 540, colour, two ID passes and 44
/// other passes, 50 float channels, zip. Written by a child process, so that
/// the library's buffers never count in this one's figure for the runs.
bool WriteManyChannelFrame(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        std::vector<std::string> names{"ViewLayer.Combined.R", "ViewLayer.Combined.G",
                                       "ViewLayer.Combined.B", "ViewLayer.Combined.A",
                                       "ViewLayer.IndexOB.X",  "ViewLayer.IndexMA.X"};
        for (int k = 0; names.size() < 50; ++k)
            names.push_back("ViewLayer.AOV" + std::to_string(k) + ".V");
        OIIO::ImageSpec spec(960, 540, int(names.size()), OIIO::TypeDesc::FLOAT);
        spec.channelnames = names;
        spec.attribute("compression", "zip");
        auto out = OIIO::ImageOutput::create(path);
        if (!out || !out->open(path, spec)) _exit(1);
        std::vector<float> row(size_t(spec.width) * names.size());
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x)
                for (size_t c = 0; c < names.size(); ++c)
                    row[size_t(x) * names.size() + c] =
                        c == 4 || c == 5 ? float((x / 64 + y / 64) % 4)
                                         : float((x + 3 * y + 17 * int(c)) % 1024) / 1024.0f;
            if (!out->write_scanline(y, 0, OIIO::TypeDesc::FLOAT, row.data())) _exit(1);
        }
        _exit(out->close() ? 0 : 1);
    }
    int code = -1;
    waitpid(child, &code, 0);
    return WIFEXITED(code) && WEXITSTATUS(code) == 0;
}

/// A shot of 50-channel frames at --jobs up to `jobs` under a 1 GiB budget, and
/// once without one; 0 when every budgeted run stayed within it.
int MeasureManyChannels(int jobs) {
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "selvane-memory-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    const int frames = 2 * jobs;
    int status = WriteManyChannelFrame(folder + "/shot.0001.exr") ? 0 : 1;
    for (int f = 2; f <= frames && status == 0; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "/shot.%04d.exr", f);
        std::error_code ec;
        if (!fs::copy_file(folder + "/shot.0001.exr", folder + name, ec)) status = 1;
    }
    const double budget = 1024.0 * 1024 * 1024;
    auto run = [&](int j, double b) {
        return PeakOf({"apply", folder + "/shot.####.exr", "-o", folder + "/out.####.exr",
                       "--force", "--quiet", "--jobs", std::to_string(j), "--source-mode",
                       "entire-image", "--input-mode", "color", "--write-color", "on"},
                      b);
    };
    std::printf("\nselvane apply, colour rule on %d frames of 960 x 540 with 50 float channels\n",
                frames);
    std::printf("%-34s %12s %10s\n", "run", "peak MiB", "x budget");
    const double free = status == 0 ? run(jobs, 0) : -1;
    if (free < 0) status = 1;
    if (status == 0)
        std::printf("%-34s %12.1f %10s\n", ("--jobs " + std::to_string(jobs)).c_str(),
                    free / 1048576.0, "-");
    for (int j : {1, jobs}) {
        if (status != 0) break;
        const double held = run(j, budget);
        if (held < 0) {
            status = 1;
            break;
        }
        std::printf("%-34s %12.1f %10.2f%s\n",
                    ("--jobs " + std::to_string(j) + ", budget 1024 MiB").c_str(), held / 1048576.0,
                    held / budget, held <= budget ? "" : "  (over the budget)");
        if (held > budget) status = 1;
    }
    if (status != 0) std::printf("a run failed or went over its budget\n");
    std::error_code ec;
    fs::remove_all(folder, ec);
    return status;
}

/// The --jobs runs; 0 when the budgeted run stayed within its budget.
int MeasureJobs(int side, int jobs) {
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "selvane-memory-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    int status = 0;
    for (int f = 1; f <= 2 * jobs && status == 0; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "/in.%04d.ppm", f);
        if (!WritePpm(folder + name, side, f)) status = 1;
    }
    const double one = status == 0 ? PeakOfRun(folder, 1, 0) : -1;
    const double many = one > 0 ? PeakOfRun(folder, jobs, 0) : -1;
    // Room for about two and a half frames as --jobs 1 needs them: fewer than asked.
    const double budget = 2.5 * one;
    const double held = many > 0 ? PeakOfRun(folder, jobs, budget) : -1;
    std::printf("\nselvane apply, edge spread on %d frames of %d x %d (16-bit RGB)\n", 2 * jobs,
                side, side);
    if (held < 0) {
        std::printf("a run failed\n");
        status = 1;
    } else {
        std::printf("%-34s %12s %10s\n", "run", "peak MiB", "x jobs 1");
        std::printf("%-34s %12.1f %10.2f\n", "--jobs 1", one / 1048576.0, 1.0);
        std::printf("%-34s %12.1f %10.2f\n", ("--jobs " + std::to_string(jobs)).c_str(),
                    many / 1048576.0, many / one);
        std::printf("%-34s %12.1f %10.2f%s\n",
                    ("--jobs " + std::to_string(jobs) + ", budget " +
                     std::to_string(long(budget / 1048576.0)) + " MiB")
                        .c_str(),
                    held / 1048576.0, held / one, held <= budget ? "" : "  (over the budget)");
        if (held > budget) status = 1;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return status;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const int side = argc > 1 ? std::atoi(argv[1]) : 8192;
    if (side < 1 || side > 65535) {
        std::fprintf(stderr, "memory_bounds: SIDE must be 1 ... 65535\n");
        return 2;
    }
    const Rule rules[] = {{"colour", InputColor},        {"alpha", InputAlpha},
                          {"edge", InputEdge},           {"colour", InputColor, 64},
                          {"alpha", InputAlpha, 64},     {"edge", InputEdge, 64},
                          {"edge", InputEdge, INT32_MAX}};
    std::printf("whole-frame spreads on %d x %d (frame: %.0f MiB of pixels)\n", side, side,
                double(side) * side * 8 / 1048576.0);
    std::printf("%-7s %12s %10s %16s %12s %10s\n", "rule", "peak MiB", "x frame", "stack entries",
                "stack MiB", "x frame");
    int status = 0;
    int32_t lastWidth = 0;
    for (const Rule& rule : rules) {
        if (rule.squareWidth != lastWidth) {
            lastWidth = rule.squareWidth;
            std::printf("\nsquares of width %d on noise, every pixel a seed, nothing passing\n",
                        int(rule.squareWidth));
            std::printf("%-7s %12s %10s\n", "rule", "peak MiB", "x frame");
        }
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
        if (rule.squareWidth > 0) {
            std::printf("%-7s %12.1f %10.3f\n", rule.name, f[1] / 1048576.0, f[1] / f[0]);
            continue;
        }
        std::printf("%-7s %12.1f %10.3f %16.0f %12.1f %10.3f%s\n", rule.name, f[1] / 1048576.0,
                    f[1] / f[0], f[2], f[3] / 1048576.0, f[3] / f[0],
                    f[2] <= pixels + 1 && f[4] == pixels ? "" : "  (bound or coverage broken)");
        if (f[2] > pixels + 1 || f[4] != pixels) status = 1;
    }
#ifdef SELVANE_EXECUTABLE
    const int jobs = argc > 2 ? std::atoi(argv[2]) : 4;
    if (jobs >= 1 && jobs <= 64 && MeasureJobs(std::min(side, 2048), jobs) != 0) status = 1;
    if (jobs >= 1 && jobs <= 64 && MeasureManyChannels(jobs) != 0) status = 1;
#endif
    return status;
}
