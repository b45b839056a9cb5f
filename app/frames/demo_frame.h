#pragma once
/// The demo's built-in sample frame: a gradient with a few shapes carrying object
/// and material-effects IDs, some of them partly transparent.

#include "frames/frame_image.h"

/// Width and height of the sample frame.
constexpr int DemoFrameWidth = 320;
constexpr int DemoFrameHeight = 200;

/// The sample frame, with both ID channels. Effects ID 1 marks a large disc and a
/// half-transparent small disc, 2 a bar; every shape has an object ID of its own.
FrameImage MakeDemoFrame();

/// The colour of the sample frame's top-left pixel, where its sky begins.
BMM_Color_64 DemoSkyColour();
