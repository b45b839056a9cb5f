#include "frames/frame_image.h"

#include <OpenImageIO/parallel.h>

#include <atomic>
#include <cstring>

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

namespace {

/// Calls `row(y)` for every row of a frame, runs of rows side by side on
/// OpenImageIO's pool: each row is its own span of the host's storage, and a
/// frame-sized copy into fresh memory costs a page fault every few rows, which
/// one thread alone takes in turn. Returns the first row in order whose call
/// failed, or -1.
template <typename Row>
int FirstFailingRow(int height, const Row& row) {
    std::atomic<int> first{height};
    // A frame has far fewer rows than the pool's least split of a range, so the
    // rows are shared out in runs of their own.
    OIIO::parallel_for_chunked(int64_t(0), int64_t(height), 0, [&](int64_t b, int64_t e) {
        for (int y = int(b); y < int(e); ++y)
            if (!row(y)) {
                int seen = first.load();
                while (y < seen && !first.compare_exchange_weak(seen, y)) {
                }
                return;
            }
    });
    return first.load() < height ? first.load() : -1;
}

}  // namespace

HostBitmap ToHostBitmap(const FrameImage& frame, uint32_t channels, std::string& error) {
    if (frame.width <= 0 || frame.height <= 0 || frame.width > 65535 || frame.height > 65535) {
        error = "the frame is " + std::to_string(frame.width) + " x " +
                std::to_string(frame.height) + " pixels; the host takes 1 to 65535 each way";
        return nullptr;
    }
    BitmapInfo info;
    info.SetWidth(frame.width);
    info.SetHeight(frame.height);
    info.SetType(BitmapType64BitColor);
    HostBitmap bitmap(TheManager->Create(&info));
    if (!bitmap || !bitmap->Storage()) {
        error = "the host could not create a bitmap of " + std::to_string(frame.width) + " x " +
                std::to_string(frame.height) + " pixels";
        return nullptr;
    }
    const int refused = FirstFailingRow(frame.height, [&](int y) {
        return bitmap->PutPixels(0, y, frame.width, &frame.pixels[frame.Index(0, y)]) != 0;
    });
    if (refused >= 0) {
        error = "the host refused the pixels of row " + std::to_string(refused);
        return nullptr;
    }
    BitmapStorage* storage = bitmap->Storage();
    if (channels) storage->AddChannels(channels);
    uint32_t type = 0;
    if (channels & EffectsChannel) {
        void* data = storage->ChannelData(EffectsChannel, &type);
        if (!data) {
            error = "the host could not add the material-effects channel";
            return nullptr;
        }
        if (frame.hasEffects) std::memcpy(data, frame.effects.data(), frame.PixelCount());
    }
    if (channels & ObjectChannel) {
        void* data = storage->ChannelData(ObjectChannel, &type);
        if (!data) {
            error = "the host could not add the object channel";
            return nullptr;
        }
        if (frame.hasObjects)
            std::memcpy(data, frame.objects.data(), frame.PixelCount() * sizeof(uint16_t));
    }
    return bitmap;
}

bool FromHostBitmap(Bitmap& bitmap, FrameImage& frame, uint32_t skip, std::string& error) {
    BitmapStorage* storage = bitmap.Storage();
    if (!storage) {
        error = "the filter's frame has no storage";
        return false;
    }
    frame.width = bitmap.Width();
    frame.height = bitmap.Height();
    frame.pixels.resize(frame.PixelCount());
    const int lost = FirstFailingRow(frame.height, [&](int y) {
        return storage->ReadPixels(0, y, frame.width, &frame.pixels[frame.Index(0, y)]) != 0;
    });
    if (lost >= 0) {
        error = "the host could not read back row " + std::to_string(lost);
        return false;
    }
    // Into the frame's own arrays where it had them: the same size, memory
    // already touched.
    const uint32_t wanted = storage->PresentChannels() & ~skip;
    uint32_t type = 0;
    if (wanted & EffectsChannel) {
        if (const void* data = storage->ChannelData(EffectsChannel, &type)) {
            const auto* p = static_cast<const uint8_t*>(data);
            frame.effects.assign(p, p + frame.PixelCount());
            frame.hasEffects = true;
        }
    }
    if (wanted & ObjectChannel) {
        if (const void* data = storage->ChannelData(ObjectChannel, &type)) {
            const auto* p = static_cast<const uint16_t*>(data);
            frame.objects.assign(p, p + frame.PixelCount());
            frame.hasObjects = true;
        }
    }
    return true;
}
