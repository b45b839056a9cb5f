#pragma once
/// The owning handle for bitmaps the host's manager makes: the bitmap goes back
/// to the host when the handle goes, on every path out of the code that made it.

#include <memory>

#include "host/bitmap.h"

struct BitmapRelease {
    void operator()(Bitmap* bitmap) const noexcept {
        if (bitmap != nullptr) bitmap->DeleteThis();
    }
};

using BitmapHandle = std::unique_ptr<Bitmap, BitmapRelease>;

/// A bitmap made from `info` by the host's manager; empty when it cannot be made.
inline BitmapHandle CreateBitmap(const BitmapInfo& info) {
    return BitmapHandle(TheManager->Create(&info));
}
