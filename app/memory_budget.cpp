#include "app/memory_budget.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/interrupt.h"
#include "host/bitmap.h"

namespace {

/// Part of the available memory a run takes: the system and page cache need the rest.
constexpr double AvailableShare = 0.8;

double ParseSize(const char* text) {
    if (text == nullptr || *text == '\0') return -1;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (errno != 0 || end == text || !std::isfinite(value) || value <= 0) return -1;
    double scale = 1;
    switch (*end) {
        case 'k':
        case 'K':
            scale = 1024.0;
            ++end;
            break;
        case 'm':
        case 'M':
            scale = 1024.0 * 1024;
            ++end;
            break;
        case 'g':
        case 'G':
            scale = 1024.0 * 1024 * 1024;
            ++end;
            break;
        default:
            break;
    }
    return *end == '\0' ? value * scale : -1;
}

double AvailableFromMeminfo() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    double kilobytes = 0;
    std::string unit;
    while (in >> key >> kilobytes) {
        std::getline(in, unit);
        if (key == "MemAvailable:") return kilobytes * 1024.0;
    }
    return -1;
}

/// What the control group this process runs in still allows, or -1 for no limit.
double CgroupRoom() {
    std::ifstream self("/proc/self/cgroup");
    std::string line;
    while (std::getline(self, line)) {
        if (line.compare(0, 3, "0::") != 0) continue;
        const std::string folder = "/sys/fs/cgroup" + line.substr(3);
        std::ifstream maxFile(folder + "/memory.max"), currentFile(folder + "/memory.current");
        std::string max;
        double current = 0;
        if (!(maxFile >> max) || max == "max" || !(currentFile >> current)) return -1;
        const double limit = ParseSize(max.c_str());
        return limit > 0 ? std::max(0.0, limit - current) : -1;
    }
    return -1;
}

/// Peak bytes a pixel of each rule's work takes above the frame, from the
/// memory-bounds benchmark (work bitmaps, spread stacks), rounded up.
double RulePeakBytesPerPixel(const FilterSettings& s) {
    switch (s.inputMode) {
        case InputEntireSource:
            return 4;
        case InputAlpha:
            return 1.1 * sizeof(BMM_Color_64);
        case InputEdge:
            return 3.9 * sizeof(BMM_Color_64);
        default:
            return 1.6 * sizeof(BMM_Color_64);
    }
}

}  // namespace

double MemoryBudget() {
    const double given = ParseSize(std::getenv("SELVANE_MEMORY_BUDGET"));
    if (given > 0) return given;
    double available = AvailableFromMeminfo();
    const double room = CgroupRoom();
    if (room >= 0 && (available < 0 || room < available)) available = room;
    if (available < 0) return 1e18;  // unknown: no bound beyond each frame's own
    return available * AvailableShare;
}

double FrameMemoryEstimate(double pixels, double storedBytesPerPixel,
                           const FilterSettings& settings) {
    // The files as decoded, the frame the host hands the filter and the host's
    // bitmap of it (16-bit RGBA and two ID channels each), the selection and mask,
    // the rule's own peak, and the writer's conversion of the result.
    const double frame = sizeof(BMM_Color_64) + 3;
    const double perPixel = storedBytesPerPixel + 3 * frame + 2 + RulePeakBytesPerPixel(settings) +
                            std::max(storedBytesPerPixel, 8.0);
    constexpr double Fixed = 16.0 * 1024 * 1024;  // buffers and tables of any frame
    return pixels * perPixel + Fixed;
}

namespace {
bool HeaderBytes(const std::string& path, double& pixels, double& bytesPerPixel,
                 std::string& error) {
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path);
    if (!in) {
        std::string why = OIIO::geterror();
        error = "cannot read " + path + ": " +
                (why.empty() ? "not an image file OpenImageIO reads" : why);
        return false;
    }
    const OIIO::ImageSpec& spec = in->spec();
    pixels = std::max(0.0, double(spec.width)) * std::max(0.0, double(spec.height)) *
             std::max(1.0, double(spec.depth));
    bytesPerPixel = 0;
    for (int c = 0; c < spec.nchannels; ++c) bytesPerPixel += double(spec.channelformat(c).size());
    in->close();
    return true;
}
}  // namespace

bool EstimateFrameMemory(const std::string& colour, const std::string& objectIds,
                         const std::string& effectsIds, const FilterSettings& settings,
                         double& bytes, std::string& error) {
    double pixels = 0, stored = 0;
    if (!HeaderBytes(colour, pixels, stored, error)) return false;
    for (const std::string* sidecar : {&objectIds, &effectsIds}) {
        if (sidecar->empty()) continue;
        double sidePixels = 0, sideStored = 0;
        if (!HeaderBytes(*sidecar, sidePixels, sideStored, error)) return false;
        // A sidecar of another size is refused once read; until then it counts whole.
        stored += sideStored * std::max(1.0, sidePixels / std::max(1.0, pixels));
    }
    bytes = FrameMemoryEstimate(pixels, stored, settings);
    return true;
}

std::string MemoryText(double bytes) {
    char text[64];
    const double mib = bytes / (1024.0 * 1024);
    if (mib >= 1024)
        std::snprintf(text, sizeof text, "%.1f GiB", mib / 1024);
    else
        std::snprintf(text, sizeof text, "%.0f MiB", std::ceil(mib));
    return text;
}

bool MemoryGate::Acquire(double bytes) {
    if (bytes > budget_) return false;
    std::unique_lock<std::mutex> hold(lock_);
    while (inFlight_ > 0 && inFlight_ + bytes > budget_) {
        if (InterruptRequested()) return false;
        // Woken by a frame that finished, or now and then to answer Ctrl-C.
        freed_.wait_for(hold, std::chrono::milliseconds(100));
    }
    inFlight_ += bytes;
    return true;
}

void MemoryGate::Release(double bytes) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        inFlight_ = std::max(0.0, inFlight_ - bytes);
    }
    freed_.notify_all();
}
