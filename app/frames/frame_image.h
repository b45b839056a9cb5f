#pragma once
/// A frame as the command-line host holds it between files and the filter: 16-bit
/// RGBA pixels and the two G-buffer channels, each present or not.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/bitmap.h"
#include "host/bitmap_handle.h"

/// Leaves new elements of a plain type uninitialised: a frame-sized buffer is
/// written whole by whoever fills it, and zeroing it first would cost a serial
/// pass of page faults over the frame.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() noexcept = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        if constexpr (!std::is_trivially_copyable_v<U>) ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};

/// A frame's 16-bit pixels: resizing leaves them to be written.
using FramePixels = std::vector<BMM_Color_64, UninitialisedAllocator<BMM_Color_64>>;

struct FrameImage {
    int width = 0;
    int height = 0;
    FramePixels pixels;  ///< row order, x + y * width
    bool hasEffects = false;
    bool hasObjects = false;
    std::vector<uint8_t> effects;   ///< one byte per pixel when hasEffects
    std::vector<uint16_t> objects;  ///< one 16-bit value per pixel when hasObjects

    size_t PixelCount() const { return size_t(width) * size_t(height); }
    size_t Index(int x, int y) const { return size_t(x) + size_t(y) * size_t(width); }
    /// Sizes the pixel array for width x height, filled with opaque black.
    void Resize(int w, int h);
    /// Adds a channel filled with 0 (or keeps the one there).
    void AddEffects();
    void AddObjects();
};

using HostBitmap = BitmapHandle;

/// A host bitmap made with TheManager holding the frame's pixels, with the
/// channels in `channels` added and filled from the frame's own (0 where the frame
/// lacks one). Null with `error` set when the host cannot make it.
HostBitmap ToHostBitmap(const FrameImage& frame, uint32_t channels, std::string& error);

/// Reads the pixels back from a host bitmap into `frame` (into its own memory when
/// it has the size), and every channel the bitmap holds but those in `skip`; the
/// frame's other channels stay as they were. False with `error` set when a read
/// fails.
bool FromHostBitmap(Bitmap& bitmap, FrameImage& frame, uint32_t skip, std::string& error);
