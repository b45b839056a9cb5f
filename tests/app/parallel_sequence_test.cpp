// A sequence run with a worker per frame gives, frame for frame, what one worker
// gives, for each family of rules. The frames are large enough that every
// spread outgrows its first stack block, so the workers' filters allocate side
// by side; under ThreadSanitizer any unordered access they share fails the run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/frame_pattern.h"
#include "run_selvane.h"
#include "test_images.h"

namespace {

using OIIO::TypeDesc;

constexpr int kSide = 128;
constexpr long kFrames = 16;

/// A frame as a renderer writes it: a reddish ground with a little noise and
/// alpha in steps, a blue disc that moves with the frame number, object 3 on the
/// disc and material 1 on the left half.
TestImage SequenceFrame(long frame) {
    TestImage image;
    image.width = image.height = kSide;
    image.names = {"ViewLayer.Combined.R", "ViewLayer.Combined.G", "ViewLayer.Combined.B",
                   "ViewLayer.Combined.A", "ViewLayer.IndexOB.X",  "ViewLayer.IndexMA.X"};
    image.types = {TypeDesc::HALF, TypeDesc::HALF,  TypeDesc::HALF,
                   TypeDesc::HALF, TypeDesc::FLOAT, TypeDesc::FLOAT};
    image.values.assign(size_t(kSide) * size_t(kSide) * image.names.size(), 0.0);
    const int cx = 30 + int(frame) * 4, cy = 64;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const bool disc = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 20 * 20;
            const uint32_t seed = uint32_t(frame * 100003 + y * kSide + x);
            const double grain = double(Noise(seed, 21)) / 1000.0;
            const double alpha = 0.25 + 0.75 * double(x / 16) / 7.0;  // bands 16 wide
            // Stored premultiplied, as EXR holds colour.
            image.At(x, y, 0) = (disc ? 0.1 : 0.8 - grain) * alpha;
            image.At(x, y, 1) = (disc ? 0.2 : 0.2 + grain) * alpha;
            image.At(x, y, 2) = (disc ? 0.9 : 0.1) * alpha;
            image.At(x, y, 3) = alpha;
            image.At(x, y, 4) = disc ? 3.0 : 1.0;
            image.At(x, y, 5) = x < kSide / 2 ? 1.0 : 2.0;
        }
    return image;
}

struct RuleFamily {
    const char* name;
    std::vector<std::string> options;
};

const RuleFamily kFamilies[] = {
    {"entire source",
     {"--source-mode", "object-channel", "--source-object-id", "3", "--input-mode", "entire-source",
      "--write-color", "on", "--user-color", "0,65535,0"}},
    {"colour spread",
     {"--source-mode", "entire-image", "--input-mode", "color", "--input-color", "0.8,0.2,0.1",
      "--tolerance", "5", "--self-propagating", "on", "--boundary-tolerance", "4", "--write-color",
      "on", "--color-mode", "tint", "--tint-amount", "-20"}},
    {"alpha spread",
     {"--source-mode", "entire-image", "--input-mode", "alpha", "--alpha-min", "25", "--alpha-max",
      "30", "--self-propagating", "on", "--boundary-tolerance", "2", "--write-alpha", "on",
      "--alpha-mode", "user", "--user-alpha", "10"}},
    {"edge",
     {"--source-mode", "entire-image", "--input-mode", "edge", "--edge-min", "20",
      "--self-propagating", "on", "--boundary-tolerance", "30", "--write-object-id", "on",
      "--object-id-value", "7"}},
    {"outline",
     {"--source-mode", "effects-channel", "--source-effects-id", "1", "--input-mode", "edge",
      "--outline-only", "on", "--edge-min", "5", "--write-color", "on", "--user-color", "#000000"}},
    {"square",
     {"--source-mode", "entire-image", "--input-mode", "color", "--input-color", "0.1,0.2,0.9",
      "--tolerance", "3", "--self-propagating", "off", "--boundary-width", "6",
      "--boundary-tolerance", "100", "--write-color", "on", "--user-color", "#FFFFFF"}},
};

RunResult ApplyAll(const ScratchDir& dir, const RuleFamily& family, const std::string& tag,
                   int jobs) {
    std::vector<std::string> args{"apply",    dir / "in.####.exr",
                                  "-o",       dir / (tag + ".####.exr"),
                                  "--mask",   dir / (tag + "_mask.####.png"),
                                  "--frames", "1-" + std::to_string(kFrames),
                                  "--jobs",   std::to_string(jobs),
                                  "--quiet"};
    args.insert(args.end(), family.options.begin(), family.options.end());
    return RunSelvane(args);
}

TEST(ParallelSequences, EightWorkersGiveWhatOneGivesForEveryRule) {
    ScratchDir dir;
    for (long f = 1; f <= kFrames; ++f)
        WriteTestImage(FramePath(dir / "in.####.exr", f), SequenceFrame(f));
    for (const RuleFamily& family : kFamilies) {
        SCOPED_TRACE(family.name);
        const std::string one = std::string("one_") + char('a' + (&family - kFamilies));
        const std::string eight = std::string("eight_") + char('a' + (&family - kFamilies));
        const RunResult serial = ApplyAll(dir, family, one, 1);
        ASSERT_EQ(serial.status, 0) << serial.err;
        const RunResult parallel = ApplyAll(dir, family, eight, 8);
        ASSERT_EQ(parallel.status, 0) << parallel.err;
        EXPECT_EQ(parallel.err, "");

        size_t selected = 0, pixels = 0;
        for (long f = 1; f <= kFrames; ++f) {
            const TestImage a = ReadTestImage(FramePath(dir / (one + ".####.exr"), f));
            const TestImage b = ReadTestImage(FramePath(dir / (eight + ".####.exr"), f));
            EXPECT_TRUE(a.names == b.names && a.values == b.values) << "frame " << f;
            const TestImage maskA = ReadTestImage(FramePath(dir / (one + "_mask.####.png"), f));
            const TestImage maskB = ReadTestImage(FramePath(dir / (eight + "_mask.####.png"), f));
            EXPECT_TRUE(maskA.values == maskB.values) << "mask of frame " << f;
            for (double v : maskA.values) selected += v != 0;
            pixels += maskA.values.size();
        }
        // A rule that selects nothing, or everything, would agree trivially.
        EXPECT_GT(selected, pixels / 100) << "selected " << selected << " of " << pixels;
        EXPECT_LT(selected, pixels - pixels / 100) << "selected " << selected << " of " << pixels;
    }
}

}  // namespace
