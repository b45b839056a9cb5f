#pragma once
/// The demo's contact sheet: before, after and the selection side by side under
/// their labels, scaled so a screen shows the sheet whole.

#include <cstdint>
#include <vector>

#include "frames/frame_image.h"

/// The largest sheet the demo writes, and the width below which it enlarges.
constexpr int SheetMaxWidth = 1800;
constexpr int SheetMaxHeight = 1000;
constexpr int SheetMinWidth = 900;

/// The three panels under the labels "before", "after" and "selection" (the mask
/// as grey), each scaled alike: shrunk by averaging when the sheet would exceed
/// SheetMaxWidth x SheetMaxHeight, enlarged by a whole factor when it would be
/// narrower than SheetMinWidth.
FrameImage MakeDemoSheet(const FrameImage& before, const FrameImage& after,
                         const std::vector<uint8_t>& mask);
