// Fuzzes a whole filter run: a stored settings block followed by a tiny frame.
//
// Input: 116 bytes of settings, then a header (width, height, flags, abort
// query), an 8-colour palette and one byte per pixel, then ID bytes. Every run
// checks that the outcome is defined and that the frame is left as the result
// says, and compares the selection with the plain recursive rules.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/rules_reference.h"
#include "plugin/selvane_filter.h"
#include "plugin/window_progress.h"
#include "support/frame_builder.h"
#include "support/recording_progress_window.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t Word() { return uint16_t(Byte() | (Byte() << 8)); }
    bool Empty() const { return pos_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

enum Flags : uint8_t {
    HasEffects = 1,
    HasObjects = 2,
    ForceVersion = 4,  // make a refused block acceptable, to reach the engine more often
    WideIds = 8,       // IDs over their whole range instead of 0 ... 3
    NoStorage = 16,
};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

BitmapPtr BuildFrame(Input& in, int w, int h, uint8_t flags) {
    if (flags & NoStorage) return BitmapPtr(TheManager->CreateWithoutStorage());
    BMM_Color_64 palette[8];
    for (BMM_Color_64& c : palette) c = {in.Word(), in.Word(), in.Word(), in.Word()};
    BitmapPtr frame = MakeFrame(w, h);
    if (!frame->Storage()) return frame;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) SetPixel(*frame, x, y, palette[in.Byte() & 7]);
    uint32_t type;
    if (flags & HasEffects) {
        frame->Storage()->AddChannels(EffectsChannel);
        auto* e = static_cast<uint8_t*>(frame->Storage()->ChannelData(EffectsChannel, &type));
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
            e[i] = (flags & WideIds) ? in.Byte() : uint8_t(in.Byte() & 3);
    }
    if (flags & HasObjects) {
        frame->Storage()->AddChannels(ObjectChannel);
        auto* o = static_cast<uint16_t*>(frame->Storage()->ChannelData(ObjectChannel, &type));
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
            o[i] = (flags & WideIds) ? in.Word() : uint16_t(in.Byte() & 3);
    }
    return frame;
}

BitmapPtr CopyFrame(Bitmap& frame) {
    if (!frame.Storage()) return BitmapPtr(TheManager->CreateWithoutStorage());
    BitmapPtr copy = MakeFrame(frame.Width(), frame.Height());
    copy->Storage()->CopyImageFrom(&frame, 0, 0);
    const uint32_t present = frame.Storage()->PresentChannels();
    copy->Storage()->AddChannels(present);
    uint32_t type;
    const size_t n = size_t(frame.Width()) * size_t(frame.Height());
    if (present & EffectsChannel)
        std::memcpy(copy->Storage()->ChannelData(EffectsChannel, &type),
                    frame.Storage()->ChannelData(EffectsChannel, &type), n);
    if (present & ObjectChannel)
        std::memcpy(copy->Storage()->ChannelData(ObjectChannel, &type),
                    frame.Storage()->ChannelData(ObjectChannel, &type), n * 2);
    return copy;
}

void CheckMask(const BitArray* mask, size_t pixels) {
    if (mask == nullptr) return;
    if (mask->GetSize() != pixels) Fail("a mask does not cover width x height bits");
    if (mask->NumberSet() > pixels) Fail("a mask holds bits beyond width x height");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < SettingsBlockSize + 4) return 0;
    Input in(data + SettingsBlockSize, size - SettingsBlockSize);
    const int w = in.Byte() % 33;
    const int h = in.Byte() % 33;
    const uint8_t flags = in.Byte();
    const uint8_t abortQuery = in.Byte();

    std::vector<uint8_t> block(data, data + SettingsBlockSize);
    if (flags & ForceVersion) {
        const int32_t version = SettingsVersionCurrent;
        std::memcpy(block.data(), &version, sizeof version);
    }

    BitmapPtr frame = BuildFrame(in, w, h, flags);
    BitmapPtr original = CopyFrame(*frame);
    const FrameContents before = Capture(*frame);
    const size_t pixels = size_t(frame->Width()) * size_t(frame->Height());

    // The run as the host makes it.
    SelvaneFilter filter;
    FilterSettings defaults;
    filter.SaveSettings(&defaults);
    const int loaded = filter.LoadSettings(block.data());
    FilterSettings now;
    filter.SaveSettings(&now);
    if (!loaded && std::memcmp(&now, &defaults, sizeof now) != 0)
        Fail("a refused block changed the settings");
    const FilterSettings& s = filter.Settings();

    RecordingProgressWindow window;
    if (abortQuery != 0xFF) window.AbortAtQuery(abortQuery);
    filter.SetSource(frame.get());
    const int result = filter.ApplyFilter(window.Handle());

    CheckMask(filter.SourceMask(), pixels);
    CheckMask(filter.SelectionMask(), pixels);
    if (s.constrainToSource && filter.SelectionMask() && filter.SourceMask()) {
        const BitArray& sel = *filter.SelectionMask();
        const BitArray& src = *filter.SourceMask();
        for (size_t i = 0; i < sel.GetSize(); ++i)
            if (sel[i] && !src[i]) Fail("a pixel outside the source region was selected");
    }
    if (window.ProgressCount() > long(frame->Height())) Fail("more progress messages than rows");

    // The same run stage by stage, to know which stage a failure came from.
    SelvaneFilter staged;
    staged.LoadSettings(block.data());
    BitmapPtr second = CopyFrame(*original);
    RecordingProgressWindow window2;
    if (abortQuery != 0xFF) window2.AbortAtQuery(abortQuery);
    SelectionEngine& stages = staged.Engine();
    WindowProgress progress2(window2.Handle());
    stages.BindSource(second.get());
    const int sourceOk = stages.BuildSourceMask();
    const int selectionOk = sourceOk ? stages.BuildSelection(progress2) : 0;
    const int outputOk = selectionOk ? stages.WriteOutput() : 0;
    if ((sourceOk && selectionOk && outputOk) != (result != 0)) Fail("the run is not repeatable");
    if (!(Capture(*second) == Capture(*frame))) Fail("the same run changed the frame differently");
    if ((!sourceOk || !selectionOk) && !(Capture(*frame) == before))
        Fail("a run that failed before its output stage changed the frame");

    // The selection against the plain recursive rules, on runs that completed it.
    if (selectionOk && (s.inputMode == InputColor || s.inputMode == InputAlpha ||
                        s.inputMode == InputEdge)) {
        BitmapPtr third = CopyFrame(*original);
        // A square wider than the frame visits every pixel the frame has, so the
        // plain reference may take the frame's size as the width.
        FilterSettings plain = s;
        if (plain.boundaryWidth > 33) plain.boundaryWidth = 33;
        const BitArray expected = s.inputMode == InputEdge
                                      ? ReferenceEdges(*third, plain, *staged.SourceMask())
                                      : ReferenceSeedScan(*third, plain, *staged.SourceMask());
        if (!(expected == *staged.SelectionMask()))
            Fail("the selection differs from the recursive reference");
    }
    return 0;
}
