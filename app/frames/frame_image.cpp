/*
 * Moves a frame's pixels into a host bitmap and back by handing over the pixel block, while the
 * two ID channels are copied each way. Between ToHostBitmap and FromHostBitmap the frame keeps its
 * size, flags and channel arrays but not its pixels. Each array is sized from width and height, so
 * those must be current before one is filled.
 */
#include "frames/frame_image.h"

#include <cstring>

// Channels already present are zeroed at the new size, not rescaled; absent ones stay empty.
void FrameImage::Resize(int w, int h) {
    width = w;
    height = h;
    pixels.assign(PixelCount(), BMM_Color_64{0, 0, 0, 65535});
    if (hasEffects) effects.assign(PixelCount(), 0);
    if (hasObjects) objects.assign(PixelCount(), 0);
}

void FrameImage::AddEffects() {
    if (hasEffects) return;
    hasEffects = true;
    effects.assign(PixelCount(), 0);
}

void FrameImage::AddObjects() {
    if (hasObjects) return;
    hasObjects = true;
    objects.assign(PixelCount(), 0);
}

HostBitmap ToHostBitmap(FrameImage& frame, uint32_t channels, std::string& error) {
    // Checked before the pixels are lent, so a refused frame keeps them.
    if (frame.width <= 0 || frame.height <= 0 || frame.width > 65535 || frame.height > 65535) {
        error = "the frame is " + std::to_string(frame.width) + " x " +
                std::to_string(frame.height) + " pixels; the host takes 1 to 65535 each way";
        return nullptr;
    }
    BitmapInfo info;
    info.SetWidth(frame.width);
    info.SetHeight(frame.height);
    info.SetType(BitmapType64BitColor);
    HostBitmap bitmap(TheManager->CreateAround(&info, frame.pixels));
    if (!bitmap || !bitmap->Storage()) {
        error = "the host could not create a bitmap of " + std::to_string(frame.width) + " x " +
                std::to_string(frame.height) + " pixels";
        return nullptr;
    }
    BitmapStorage* storage = bitmap->Storage();
    if (channels) storage->AddChannels(channels);
    uint32_t type = 0;
    void* effects =
        channels & EffectsChannel ? storage->ChannelData(EffectsChannel, &type) : nullptr;
    void* objects = channels & ObjectChannel ? storage->ChannelData(ObjectChannel, &type) : nullptr;
    // A null pointer counts as failure only for a channel that was asked for.
    if (((channels & EffectsChannel) && !effects) || ((channels & ObjectChannel) && !objects)) {
        error = std::string("the host could not add the ") +
                (!effects && (channels & EffectsChannel) ? "material-effects" : "object") +
                " channel";
        // Taken back before the return drops the bitmap, or the frame would be left without its
        // pixels.
        frame.pixels = storage->ReleasePixels();
        return nullptr;
    }
    // The copy trusts the flag: the array must hold PixelCount() entries, so 1920 x 1080 copies
    // 2,073,600 bytes here and twice that for objects.
    if (effects && frame.hasEffects) std::memcpy(effects, frame.effects.data(), frame.PixelCount());
    if (objects && frame.hasObjects)
        std::memcpy(objects, frame.objects.data(), frame.PixelCount() * sizeof(uint16_t));
    return bitmap;
}

bool FromHostBitmap(Bitmap& bitmap, FrameImage& frame, uint32_t skip, std::string& error) {
    BitmapStorage* storage = bitmap.Storage();
    // Widened before multiplying, as 65535 x 65535 overflows a 32-bit int.
    const size_t pixels = size_t(bitmap.Width()) * size_t(bitmap.Height());
    if (!storage || pixels == 0) {
        error = "the filter's frame has no storage";
        return false;
    }
    frame.width = bitmap.Width();
    frame.height = bitmap.Height();
    frame.pixels = storage->ReleasePixels();
    // Into the frame's own arrays where it had them: the same size, memory
    // already touched.
    const uint32_t wanted = storage->PresentChannels() & ~skip;
    uint32_t type = 0;
    // A channel whose data comes back null leaves the frame's array and flag as they were.
    if (wanted & EffectsChannel) {
        if (const void* data = storage->ChannelData(EffectsChannel, &type)) {
            const auto* p = static_cast<const uint8_t*>(data);
            frame.effects.assign(p, p + pixels);
            frame.hasEffects = true;
        }
    }
    if (wanted & ObjectChannel) {
        if (const void* data = storage->ChannelData(ObjectChannel, &type)) {
            const auto* p = static_cast<const uint16_t*>(data);
            frame.objects.assign(p, p + pixels);
            frame.hasObjects = true;
        }
    }
    return true;
}
