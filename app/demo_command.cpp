#include "app/demo_command.h"

#include <filesystem>
#include <system_error>

#include "app/demo_frame.h"
#include "app/image_writer.h"
#include "app/pending_outputs.h"
#include "engine/selection_engine.h"
#include "host/progress_window.h"

namespace fs = std::filesystem;

namespace {

/// The region of effects ID 1 taken as it is, tinted and tagged with effects ID 255.
FilterSettings DemoSettings() {
    FilterSettings s = DefaultSettings();
    s.sourceMode = SourceEffectsChannel;
    s.sourceEffectsId = 1;
    s.inputMode = InputEntireSource;
    s.writeEffectsId = 1;
    s.effectsIdValue = 255;
    s.writeColor = 1;
    s.colorMode = ColorTint;
    s.tintAmount = 40.0f;
    return s;
}

}  // namespace

int RunDemo(const DemoOptions& options, std::ostream& out, std::ostream& err) {
    std::error_code ec;
    fs::create_directories(options.outDir, ec);
    if (ec) {
        err << "selvane: cannot create the folder " << options.outDir << ": " << ec.message()
            << "\n";
        return 2;
    }

    const FrameImage before = MakeDemoFrame();
    std::string error;
    HostBitmap bitmap = ToHostBitmap(before, EffectsChannel, error);
    if (!bitmap) {
        err << "selvane: " << error << "\n";
        return 1;
    }
    SelectionEngine filter;
    filter.Settings() = DemoSettings();
    ProgressWindow progress;
    if (!filter.Run(bitmap.get(), progress.Handle()) || !filter.SelectionMask()) {
        err << "selvane: the filter did not finish the sample frame\n";
        return 1;
    }
    FrameImage after;
    if (!FromHostBitmap(*bitmap, after, error)) {
        err << "selvane: " << error << "\n";
        return 1;
    }
    const std::vector<uint8_t> mask = MaskBytes(*filter.SelectionMask(), before.PixelCount());

    PendingOutputs outputs;
    const fs::path dir(options.outDir);
    const std::string beforePath = (dir / "before.png").string();
    const std::string afterPath = (dir / "after.png").string();
    const std::string maskPath = (dir / "mask.png").string();
    if (!WriteColourImage(outputs.Add(beforePath), before, error) ||
        !WriteColourImage(outputs.Add(afterPath), after, error) ||
        !WriteGreyImage(outputs.Add(maskPath), before.width, before.height, mask.data(), error) ||
        !outputs.Commit(error)) {
        err << "selvane: " << error << "\n";
        return 2;
    }
    out << "wrote " << beforePath << ", " << afterPath << " and " << maskPath << "\n";
    return 0;
}
