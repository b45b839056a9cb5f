#pragma once
// Small helpers shared by the tests of the selection rules.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/selection_engine.h"
#include "support/frame_builder.h"
#include "support/recording_progress_window.h"
#include "window_runs.h"

/// The defaults, with the whole image as the source and the given input rule.
inline FilterSettings RuleSettings(int32_t inputMode) {
    FilterSettings s = DefaultSettings();
    s.sourceMode = SourceEntireImage;
    s.inputMode = inputMode;
    return s;
}

/// A frame of `width` pixels per row holding `pixels` in row order.
inline BitmapPtr FrameOf(int width, const std::vector<BMM_Color_64>& pixels) {
    const int height = width ? int(pixels.size()) / width : 0;
    BitmapPtr frame = MakeFrame(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            SetPixel(*frame, x, y, pixels[size_t(x) + size_t(y) * size_t(width)]);
    Faults(*frame).ClearFaults();
    return frame;
}

/// A frame whose pixels differ only in alpha.
inline BitmapPtr AlphaFrame(int width, const std::vector<uint16_t>& alphas) {
    std::vector<BMM_Color_64> pixels;
    for (uint16_t a : alphas) pixels.push_back({0, 0, 0, a});
    return FrameOf(width, pixels);
}

inline BMM_Color_64 Grey(uint16_t v) { return {v, v, v, 65535}; }
inline BMM_Color_64 Red(uint16_t r) { return {r, 0, 0, 65535}; }

/// Marks the source region with effects ID 1 where `rows` hold '#', and has
/// the settings take it.
inline void DrawSource(Bitmap& frame, FilterSettings& s, const std::vector<std::string>& rows) {
    std::vector<std::string> ids = rows;
    for (std::string& r : ids)
        for (char& c : r) c = c == '#' ? '1' : '0';
    DrawEffects(frame, ids);
    s.sourceMode = SourceEffectsChannel;
    s.sourceEffectsId = 1;
}

/// The source mask and the selection for `frame`: 1 when the selection stage
/// completed.
inline int Select(SelectionEngine& engine, Bitmap& frame, RecordingProgressWindow& window) {
    engine.BindSource(&frame);
    if (!engine.BuildSourceMask()) return 0;
    return BuildSelectionWithWindow(engine, window.Handle());
}

/// The same with a window kept between calls: on Windows each progress window
/// is a real one, and tests that run thousands of selections would spend their
/// time making windows.
inline int Select(SelectionEngine& engine, Bitmap& frame) {
    static RecordingProgressWindow window;
    window.Clear();
    return Select(engine, frame, window);
}

inline std::string Picture(const SelectionEngine& engine, int width) {
    return engine.SelectionMask() ? MaskPicture(*engine.SelectionMask(), width) : "(none)";
}

/// A random source region covering about `percent` of the frame.
inline BitArray RandomRegion(std::mt19937& rng, size_t bits, int percent) {
    BitArray mask(bits);
    for (size_t i = 0; i < bits; ++i)
        if (int(rng() % 100) < percent) mask.Set(i);
    return mask;
}

/// The rows of '#' and '.' of a mask, for DrawSource.
inline std::vector<std::string> RowsOf(const BitArray& mask, int width) {
    std::vector<std::string> rows;
    for (size_t i = 0; i < mask.GetSize(); i += size_t(width)) {
        std::string r;
        for (int x = 0; x < width; ++x) r += mask[i + size_t(x)] ? '#' : '.';
        rows.push_back(r);
    }
    return rows;
}
