// A shot as a lighting artist runs it: 100 frames of a renderer's many-channel
// 1920 x 1080 float EXR (zip, 16-line chunks), one object of about 5 % of the
// frame painted a colour, through `selvane apply` with its default jobs, against
// oiiotool copying the same frames with one process per core, in the same run.
// Then one frame of it, apply against an oiiotool copy; and one 3840 x 2160 frame
// tinted whole with every core, against a copy. Wall and CPU time of the child
// processes (their own rusage), fastest of the runs, with the ratios.
//
//   shot_bench [--frames=N] [--size=WxH] [--large-size=WxH] [--runs=N] [--selvane=PATH]
//
// The cores are the ones this process may run on (`taskset -c 0-7 shot_bench`).
// The frames are written to a temporary folder, removed at the end.

#include <OpenImageIO/imageio.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_process.h"

namespace {

namespace fs = std::filesystem;

volatile std::sig_atomic_t stopRequested = 0;

struct Options {
    int frames = 100;
    int width = 1920, height = 1080;
    int largeWidth = 3840, largeHeight = 2160;  // 0: the large frame is left out
    int runs = 3;
    std::string selvane = SELVANE_EXECUTABLE;  // another build to measure, such as a branch's
};

bool ParseSize(const char* text, int& width, int& height) {
    char* end = nullptr;
    const long w = std::strtol(text, &end, 10);
    if (end == text || *end != 'x') return false;
    const char* rest = end + 1;
    const long h = std::strtol(rest, &end, 10);
    if (end == rest || *end != '\0' || w < 64 || h < 64 || w > 16384 || h > 16384) return false;
    width = int(w);
    height = int(h);
    return true;
}

bool ParseCount(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    value = int(v);
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        const auto value = [&](const char* name) {
            const size_t n = std::strlen(name);
            return a.compare(0, n, name) == 0 ? argv[k] + n : nullptr;
        };
        bool ok = false;
        if (const char* v = value("--frames="))
            ok = ParseCount(v, 1, 10000, options.frames);
        else if (const char* v = value("--size="))
            ok = ParseSize(v, options.width, options.height);
        else if (const char* v = value("--large-size=")) {
            ok = std::strcmp(v, "0") == 0 ? (options.largeWidth = options.largeHeight = 0, true)
                                          : ParseSize(v, options.largeWidth, options.largeHeight);
        } else if (const char* v = value("--runs=")) {
            ok = ParseCount(v, 1, 100, options.runs);
        } else if (const char* v = value("--selvane=")) {
            options.selvane = v;
            ok = access(v, X_OK) == 0;
        }
        if (!ok) {
            std::fprintf(stderr,
                         "shot_bench: bad option '%s'\nusage: shot_bench [--frames=N] "
                         "[--size=WxH] [--large-size=WxH|0] [--runs=N] "
                         "[--selvane=PATH]\n",
                         a.c_str());
            return false;
        }
    }
    return true;
}

int Cores() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// ---- the frames ------------------------------------------------------------------

/// The passes a renderer writes for compositing, all 32-bit float.
const std::vector<std::string>& ChannelNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n{"ViewLayer.Combined.R", "ViewLayer.Combined.G",
                                   "ViewLayer.Combined.B", "ViewLayer.Combined.A",
                                   "ViewLayer.Depth.Z",    "ViewLayer.Normal.X",
                                   "ViewLayer.Normal.Y",   "ViewLayer.Normal.Z",
                                   "ViewLayer.IndexOB.X",  "ViewLayer.IndexMA.X"};
        for (const char* layer :
             {"CryptoObject00", "CryptoObject01", "CryptoMaterial00", "CryptoMaterial01"})
            for (const char* c : {"R", "G", "B", "A"})
                n.push_back(std::string("ViewLayer.") + layer + "." + c);
        return n;
    }();
    return names;
}
enum Channel : size_t { kR, kG, kB, kA, kZ, kNX, kNY, kNZ, kObject, kMaterial, kCrypto };

uint32_t Murmur3(const std::string& text) {
    uint32_t h = 0;
    const size_t n = text.size();
    size_t k = 0;
    const auto mix = [](uint32_t v) {
        v *= 0xcc9e2d51u;
        v = (v << 15) | (v >> 17);
        return v * 0x1b873593u;
    };
    for (; k + 4 <= n; k += 4) {
        uint32_t v;
        std::memcpy(&v, text.data() + k, 4);
        h ^= mix(v);
        h = (h << 13) | (h >> 19);
        h = h * 5 + 0xe6546b64u;
    }
    uint32_t tail = 0;
    for (size_t t = n - k; t > 0; --t) tail = (tail << 8) | uint8_t(text[k + t - 1]);
    if (n - k > 0) h ^= mix(tail);
    h ^= uint32_t(n);
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    return h ^ (h >> 16);
}

/// A name's ID as an ID matte layer stores it: the hash as a float's bits, kept
/// away from denormals, infinities and NaN.
uint32_t MatteHash(const std::string& name) {
    uint32_t h = Murmur3(name);
    const uint32_t exponent = (h >> 23) & 255u;
    if (exponent == 0 || exponent == 255) h ^= 1u << 23;
    return h;
}
float MatteId(const std::string& name) {
    const uint32_t h = MatteHash(name);
    float f;
    std::memcpy(&f, &h, 4);
    return f;
}

struct Thing {
    const char* name;
    int object;  // IndexOB
    const char* material;
    int materialIndex;  // IndexMA
    float albedo[3];
};
// The sky is no object; the hero is the one the shot paints.
const Thing kSky{"", 0, "", 0, {0.35f, 0.55f, 0.95f}};
const Thing kGround{"Ground", 1, "Soil", 1, {0.30f, 0.22f, 0.14f}};
const Thing kHero{"Hero", 2, "Paint", 2, {0.70f, 0.62f, 0.50f}};
const Thing kCrate{"Crate", 3, "Paint", 2, {0.45f, 0.45f, 0.42f}};
const Thing kRock{"Rock", 4, "Stone", 3, {0.40f, 0.38f, 0.36f}};
const Thing* const kThings[] = {&kGround, &kHero, &kCrate, &kRock};

std::string Manifest(bool materials) {
    std::string m = "{";
    for (const Thing* t : kThings) {
        const std::string name = materials ? t->material : t->name;
        if (m.find("\"" + name + "\"") != std::string::npos) continue;
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", MatteHash(name));
        m += std::string(m.size() > 1 ? "," : "") + "\"" + name + "\":\"" + hex + "\"";
    }
    return m + "}";
}

uint64_t Mix(uint64_t v) {
    v += 0x9E3779B97F4A7C15ull;
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
    return v ^ (v >> 31);
}
/// Uniform in [-1, 1), the same for the same pixel, frame and stream.
float Noise(uint64_t x, uint64_t y, uint64_t frame, uint64_t stream) {
    const uint64_t h = Mix((x << 40) ^ (y << 20) ^ (frame << 8) ^ stream);
    return float(h >> 40) / float(1u << 23) - 1.0f;
}

/// Where the hero is in a frame: a sphere moving along the horizon, sized to
/// cover about 5 % of the frame.
struct Hero {
    double cx, cy, radius;
};
Hero HeroOf(int width, int height, int frame) {
    const double radius = std::sqrt(0.05 * double(width) * double(height) / M_PI);
    return {0.45 * width + 2.0 * (height / 1080.0) * (frame - 1), 0.5 * height, radius};
}

/// One pixel: every channel from the things in front of it, with sampling noise
/// on the shaded colour as a path tracer leaves it.
void ShadePixel(int x, int y, int width, int height, int frame, float* p) {
    const size_t channels = ChannelNames().size();
    std::fill(p, p + channels, 0.0f);
    const double horizon = 0.55 * height;
    const double px = x + 0.5, py = y + 0.5;
    const Thing* thing = &kSky;
    double depth = 1e10, nx = 0, ny = 0, nz = 0;
    const Thing* behind = nullptr;  // what the hero's rim covers, for the mattes
    double coverage = 1.0;
    float light = 1.0f;
    if (py >= horizon) {
        thing = &kGround;
        depth = 40.0 * height / (py - horizon + 8.0);
        nx = 0.02 * Noise(x / 4, y / 4, 0, 1);
        ny = 1.0;
        nz = 0.02 * Noise(x / 4, y / 4, 0, 2);
        light = 0.6f + 0.4f * std::fabs(Noise(x / 3, y / 3, 0, 3));  // the soil's texture
    }
    if (px >= 0.08 * width && px < 0.30 * width && py >= 0.30 * height && py < 0.80 * height) {
        thing = &kCrate;
        depth = 12.0 + 0.001 * px;
        nx = -0.3, ny = 0.0, nz = 0.95;
        light = 0.75f;
    }
    const auto sphere = [&](const Thing& t, double cx, double cy, double r, double d0) {
        const double dx = px - cx, dy = py - cy, d = std::sqrt(dx * dx + dy * dy);
        const double cover = std::clamp(r + 0.5 - d, 0.0, 1.0);
        if (cover <= 0) return;
        const double n = std::sqrt(std::max(0.0, 1.0 - (d * d) / (r * r)));
        const Thing* under = thing;
        if (cover >= 0.5) {
            thing = &t;
            depth = d0 - 2.0 * n;
            nx = dx / r, ny = -dy / r, nz = n;
            light = float(0.15 + 0.85 * std::max(0.0, 0.5 * nx + 0.6 * ny + 0.62 * nz));
        }
        if (cover < 1.0) {
            behind = cover >= 0.5 ? under : &t;
            coverage = std::max(cover, 1.0 - cover);
        } else {
            behind = nullptr;
            coverage = 1.0;
        }
    };
    sphere(kRock, 0.80 * width, 0.72 * height, 0.11 * height, 9.0);
    const Hero hero = HeroOf(width, height, frame);
    sphere(kHero, hero.cx, hero.cy, hero.radius, 10.0);

    float colour[3];
    for (int c = 0; c < 3; ++c) {
        float v = thing->albedo[c] * light;
        if (thing == &kSky) v *= float(1.2 - 0.6 * py / horizon);
        colour[c] = std::max(0.0f, v * (1.0f + 0.06f * Noise(x, y, frame, 10 + c)));
    }
    std::copy(colour, colour + 3, p + kR);
    p[kA] = 1.0f;
    p[kZ] = float(depth);
    p[kNX] = float(nx), p[kNY] = float(ny), p[kNZ] = float(nz);
    p[kObject] = float(thing->object);
    p[kMaterial] = float(thing->materialIndex);
    // Two ranks per layer: the thing covering most of the pixel, then the one under a rim.
    const auto matte = [&](float* layer, bool materials) {
        const auto id = [&](const Thing* t) {
            return t == &kSky ? 0.0f : MatteId(materials ? t->material : t->name);
        };
        layer[0] = id(thing);
        layer[1] = thing == &kSky ? 0.0f : float(coverage);
        if (behind && behind != &kSky) {
            layer[2] = id(behind);
            layer[3] = float(1.0 - coverage);
        }
    };
    matte(p + kCrypto, false);
    matte(p + kCrypto + 8, true);
}

/// Writes one frame, 16 rows at a time (a zip chunk's worth).
bool WriteFrame(const std::string& path, int width, int height, int frame) {
    const std::vector<std::string>& names = ChannelNames();
    OIIO::ImageSpec spec(width, height, int(names.size()), OIIO::TypeDesc::FLOAT);
    spec.channelnames = names;
    spec.attribute("compression", "zip");
    for (const bool materials : {false, true}) {
        const std::string layer = materials ? "ViewLayer.CryptoMaterial" : "ViewLayer.CryptoObject";
        char key[32];
        std::snprintf(key, sizeof key, "cryptomatte/%07x", MatteHash(layer) >> 4);
        spec.attribute(std::string(key) + "/name", layer);
        spec.attribute(std::string(key) + "/hash", "MurmurHash3_32");
        spec.attribute(std::string(key) + "/conversion", "uint32_to_float32");
        spec.attribute(std::string(key) + "/manifest", Manifest(materials));
    }
    auto out = OIIO::ImageOutput::create(path);
    if (!out || !out->open(path, spec)) return false;
    constexpr int kRows = 16;
    std::vector<float> rows(size_t(width) * kRows * names.size());
    for (int y0 = 0; y0 < height; y0 += kRows) {
        const int y1 = std::min(height, y0 + kRows);
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < width; ++x)
                ShadePixel(x, y, width, height, frame,
                           &rows[(size_t(y - y0) * size_t(width) + size_t(x)) * names.size()]);
        if (!out->write_scanlines(y0, y1, 0, OIIO::TypeDesc::FLOAT, rows.data())) return false;
    }
    return out->close();
}

std::string FramePath(const std::string& folder, int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "/shot.%04d.exr", frame);
    return folder + name;
}

/// Writes the frames on every core; false when one failed.
bool WriteFrames(const std::string& folder, int frames, int width, int height, int threads) {
    std::atomic<int> next{1};
    std::atomic<bool> ok{true};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int f = next++; f <= frames && ok && !stopRequested; f = next++)
                if (!WriteFrame(FramePath(folder, f), width, height, f)) ok = false;
        });
    for (std::thread& w : workers) w.join();
    return ok && !stopRequested;
}

// ---- the runs --------------------------------------------------------------------

struct Cost {
    double wall = 0, cpu = 0;  // seconds
};

double CpuSeconds(const rusage& u) {
    return double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
    return StartChild(args, DiscardedStream, {log, true});
}

/// Runs every command, at most `parallel` at once, to their ends: the wall time
/// from the first start to the last end and the CPU time of them all. False
/// when one could not start or failed; its messages are in `log`.
bool RunAll(const std::vector<std::vector<std::string>>& commands, int parallel,
            const std::string& log, Cost& cost) {
    fs::remove(log);
    cost = {};
    bool ok = true;
    size_t next = 0;
    std::vector<pid_t> running;
    const double start = Now();
    while (next < commands.size() || !running.empty()) {
        while (ok && !stopRequested && running.size() < size_t(parallel) &&
               next < commands.size()) {
            const pid_t pid = Spawn(commands[next++], log);
            if (pid < 0) {
                ok = false;
                break;
            }
            running.push_back(pid);
        }
        if (running.empty()) break;
        int status = 0;
        rusage usage{};
        const pid_t pid = wait4(-1, &status, 0, &usage);
        if (pid < 0) {
            if (errno != EINTR) return false;
            for (const pid_t p : running) kill(p, SIGTERM);
            ok = false;
            continue;
        }
        running.erase(std::remove(running.begin(), running.end(), pid), running.end());
        cost.cpu += CpuSeconds(usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
    }
    cost.wall = Now() - start;
    return ok && !stopRequested;
}

std::string Tail(const std::string& log) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    return s.size() > 2000 ? s.substr(s.size() - 2000) : s;
}

/// A case: apply and its oiiotool baseline, each run `runs` times in turn (the
/// order swapped every run, so that neither always follows the other), the
/// fastest wall and CPU of each kept. The output folder is emptied and flushed
/// between runs, untimed, so no run pays for another's writes.
struct Case {
    std::string name;
    std::vector<std::vector<std::string>> apply, copy;
    int copyParallel = 1;
    bool oneCore = false;            // both run on the first of this process's cores
    double wallAim = 0, cpuAim = 0;  // the largest ratio aimed for; 0: none
    Cost selvane{1e30, 1e30}, oiiotool{1e30, 1e30};
};

bool Measure(Case& c, int runs, const std::string& out, const std::string& log) {
    // Children inherit the affinity they are started with.
    cpu_set_t all;
    if (sched_getaffinity(0, sizeof all, &all) != 0) return false;
    if (c.oneCore) {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int k = 0; k < CPU_SETSIZE; ++k)
            if (CPU_ISSET(k, &all)) {
                CPU_SET(k, &one);
                break;
            }
        if (sched_setaffinity(0, sizeof one, &one) != 0) return false;
    }
    struct Restore {
        cpu_set_t& set;
        ~Restore() { sched_setaffinity(0, sizeof set, &set); }
    } restore{all};
    for (int r = 0; r < runs; ++r)
        for (int k = 0; k < 2; ++k) {
            const bool isApply = (k == 0) == (r % 2 == 0);
            fs::remove_all(out);
            fs::create_directories(out);
            sync();
            Cost cost;
            if (!RunAll(isApply ? c.apply : c.copy, isApply ? 1 : c.copyParallel, log, cost)) {
                if (stopRequested) return false;
                std::fprintf(stderr, "shot_bench: %s: %s failed:\n%s\n", c.name.c_str(),
                             isApply ? "selvane apply" : "oiiotool", Tail(log).c_str());
                return false;
            }
            Cost& best = isApply ? c.selvane : c.oiiotool;
            best.wall = std::min(best.wall, cost.wall);
            best.cpu = std::min(best.cpu, cost.cpu);
            std::printf("  %s, run %d: %s %.2f s wall, %.2f s CPU\n", c.name.c_str(), r + 1,
                        isApply ? "selvane" : "oiiotool", cost.wall, cost.cpu);
        }
    fs::remove_all(out);
    return true;
}

/// The pixels the hero's object ID marks in frame 1, as apply reports them.
long SelectedPixels(const std::vector<std::string>& apply, const std::string& log) {
    std::vector<std::string> args = apply;
    args.push_back("--json");
    const std::string report = log + ".json";
    const pid_t pid = StartChild(args, {report, false}, {log, false});
    int status = -1;
    if (pid > 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) kill(pid, SIGTERM);
    const std::string text = Tail(report);
    fs::remove(report);
    const size_t at = text.find("\"selected_pixels\":");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) return -1;
    return std::atol(text.c_str() + at + 18);
}

/// How many of a frame's 16-line chunks hold a pixel of the hero.
int ChunksTouched(int width, int height) {
    const Hero hero = HeroOf(width, height, 1);
    const int top = int(std::floor(hero.cy - hero.radius)) / 16;
    const int bottom = int(std::ceil(hero.cy + hero.radius)) / 16;
    return std::min(bottom, (height - 1) / 16) - std::max(top, 0) + 1;
}

std::string Ratio(double a, double b) {
    char s[32];
    std::snprintf(s, sizeof s, "%.2fx", a / b);
    return s;
}
std::string Aim(double aim) {
    if (aim <= 0) return "-";
    char s[32];
    std::snprintf(s, sizeof s, "<= %.1fx", aim);
    return s;
}
std::string Verdict(double ratio, double aim) {
    return aim <= 0 ? "" : ratio <= aim ? " met" : " not met";
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;
    // Each line as it comes, also into a log file: a run takes minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int cores = Cores();
    std::string pattern = (fs::temp_directory_path() / "selvane-shot-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("shot_bench: temporary folder");
        return 1;
    }
    const std::string folder = pattern;
    // Ctrl-C or SIGTERM stops the work in hand, and the frames are still removed.
    struct sigaction stop {};
    stop.sa_handler = [](int) { stopRequested = 1; };
    sigemptyset(&stop.sa_mask);
    for (int s : {SIGINT, SIGTERM}) sigaction(s, &stop, nullptr);  // no SA_RESTART: wait4 returns
    const std::string in = folder + "/in", large = folder + "/large", out = folder + "/out";
    const std::string log = folder + "/log.txt";
    fs::create_directories(in);
    fs::create_directories(large);

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf(
        "shot_bench: %d frames of %d x %d, %zu float channels, zip (16-line chunks); "
        "%d cores; the fastest of %d runs kept\nselvane: %s\nload average before: %.2f %.2f "
        "%.2f\n",
        options.frames, options.width, options.height, ChannelNames().size(), cores, options.runs,
        options.selvane.c_str(), load[0], load[1], load[2]);

    int status = 0;
    std::vector<Case> cases;
    const auto fail = [&](const char* what) {
        if (!stopRequested) std::fprintf(stderr, "shot_bench: %s\n", what);
        status = 1;
    };
    const double written = Now();
    if (!WriteFrames(in, options.frames, options.width, options.height, cores) ||
        (options.largeWidth > 0 &&
         !WriteFrame(FramePath(large, 1), options.largeWidth, options.largeHeight, 1)))
        fail("could not write the frames");
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::directory_iterator(in)) bytes += e.file_size();
    std::printf("frames written in %.1f s, %.1f MB each\n", Now() - written,
                double(bytes) / options.frames / 1e6);

    const std::string& selvane = options.selvane;
    // The hero painted red, as its object ID marks it.
    const std::vector<std::string> paint{"--quiet", "--source-object-id", "2",    "--write-color",
                                         "on",      "--color-mode",       "user", "--user-color",
                                         "#C03020"};
    // One thread in all: OpenImageIO's own and the EXR library's pool (-1: none,
    // the calling thread does the work), the fastest oiiotool per core.
    const std::vector<std::string> oneThread{"oiiotool",     "--threads",   "1",
                                             "--oiioattrib", "exr_threads", "-1"};
    const auto copyOnOneThread = [&](const std::string& from, const std::string& to) {
        std::vector<std::string> args = oneThread;
        args.insert(args.end(), {from, "-o", to});
        return args;
    };
    // A lone frame with a thread per core in both, as apply gives it; oiiotool's
    // default is the machine's cores, whatever its affinity allows.
    const auto copyOnEveryCore = [&](const std::string& from, const std::string& to) {
        const std::string n = std::to_string(cores);
        return std::vector<std::string>{
            "oiiotool", "--threads", n, "--oiioattrib", "exr_threads", n, from, "-o", to};
    };
    if (status == 0) {
        Case shot;
        shot.name = std::to_string(options.frames) + "-frame shot";
        shot.apply = {{selvane, "apply", in + "/shot.####.exr", "-o", out + "/shot.####.exr",
                       "--frames", "1-" + std::to_string(options.frames)}};
        shot.apply[0].insert(shot.apply[0].end(), paint.begin(), paint.end());
        for (int f = 1; f <= options.frames; ++f)
            shot.copy.push_back(copyOnOneThread(FramePath(in, f), FramePath(out, f)));
        shot.copyParallel = cores;
        shot.wallAim = 0.6;
        cases.push_back(shot);

        Case one;
        one.name = "one frame, 5 % selected";
        one.apply = {{selvane, "apply", FramePath(in, 1), "-o", out + "/frame.exr"}};
        one.apply[0].insert(one.apply[0].end(), paint.begin(), paint.end());
        one.copy = {copyOnEveryCore(FramePath(in, 1), out + "/frame.exr")};
        one.wallAim = one.cpuAim = 0.5;
        cases.push_back(one);

        Case core = one;
        core.name = "one frame, 5 % selected, one core";
        core.copy = {copyOnOneThread(FramePath(in, 1), out + "/frame.exr")};
        core.oneCore = true;
        core.wallAim = core.cpuAim = 0;
        cases.push_back(core);

        const long selected = SelectedPixels(one.apply[0], log);
        if (selected < 0) fail(("apply on frame 1 failed:\n" + Tail(log)).c_str());
        const int chunks = (options.height + 15) / 16;
        std::printf("frame 1: %ld pixels selected (%.2f %%), in %d of its %d chunks\n", selected,
                    100.0 * double(selected) / (double(options.width) * options.height),
                    ChunksTouched(options.width, options.height), chunks);
    }
    if (status == 0 && options.largeWidth > 0) {
        Case tint;
        tint.name = std::to_string(options.largeWidth) + " x " +
                    std::to_string(options.largeHeight) + ", whole frame tinted";
        tint.apply = {{selvane, "apply", FramePath(large, 1), "-o", out + "/large.exr", "--quiet",
                       "--source-mode", "entire-image", "--input-mode", "entire-source",
                       "--write-color", "on", "--color-mode", "tint"}};
        tint.copy = {copyOnEveryCore(FramePath(large, 1), out + "/large.exr")};
        tint.wallAim = 1.0;
        cases.push_back(tint);
    }
    for (Case& c : cases)
        if (status == 0 && !Measure(c, options.runs, out, log)) status = 1;

    if (status == 0) {
        std::printf("\n%-34s %12s %12s %7s %8s %12s %12s %7s %8s\n", "case", "selvane wall",
                    "oiiotool", "ratio", "aim", "selvane CPU", "oiiotool", "ratio", "aim");
        for (const Case& c : cases) {
            const double wall = c.selvane.wall / c.oiiotool.wall;
            const double cpu = c.selvane.cpu / c.oiiotool.cpu;
            std::printf("%-34s %10.2f s %10.2f s %7s %8s %10.2f s %10.2f s %7s %8s\n",
                        c.name.c_str(), c.selvane.wall, c.oiiotool.wall,
                        Ratio(c.selvane.wall, c.oiiotool.wall).c_str(), Aim(c.wallAim).c_str(),
                        c.selvane.cpu, c.oiiotool.cpu, Ratio(c.selvane.cpu, c.oiiotool.cpu).c_str(),
                        Aim(c.cpuAim).c_str());
            if (c.wallAim > 0 || c.cpuAim > 0)
                std::printf("%-34s %s%s%s%s\n", "", c.wallAim > 0 ? "wall" : "",
                            Verdict(wall, c.wallAim).c_str(), c.cpuAim > 0 ? ", CPU" : "",
                            Verdict(cpu, c.cpuAim).c_str());
        }
        std::printf(
            "oiiotool: the shot copied by %d processes of one thread at once, a frame on "
            "one core by one thread, the other frames by one process of %d threads\n",
            cores, cores);
    }
    if (stopRequested) {
        std::fprintf(stderr, "shot_bench: stopped\n");
        status = 130;
    }
    getloadavg(load, 3);
    std::printf("load average after: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return status;
}
