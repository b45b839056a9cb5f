#include <cmath>

#include "engine/colour_model.h"
#include "engine/selection_stages.h"
#include "engine/written_parts.h"
#include "host/bitmap_handle.h"

namespace {
/// One channel shifted by the tint: v = c + 0.5 + tint * 655.35f, rounded to
/// single precision, clamped to 0 ... 65535 and truncated. A NaN shift (only a
/// loaded block can hold one) leaves the channel as it was.
uint16_t TintChannel(uint16_t c, float tintAmount) {
    const double v = double(c) + 0.5 + double(tintAmount) * double(kUnitsPerPercent);
    if (std::isnan(v)) return c;
    // Clamping before the rounding to single precision gives the same answer
    // and keeps the conversion defined for any stored tint.
    if (v > 65535.0) return 65535;
    if (v < 0.0) return 0;
    return uint16_t(float(v));
}

/// The alpha written under AlphaUser. Inside 0 ... 100 percent this is exactly
/// PercentToUnits; a loaded block's value outside that range is clamped to
/// 0 ... 65535 rather than wrapped, and NaN keeps the pixel's alpha.
uint16_t UserAlphaUnits(float userAlpha, uint16_t current) {
    if (std::isnan(userAlpha)) return current;
    if (userAlpha >= 100.0f) return 65535;
    if (userAlpha <= 0.0f) return 0;
    return PercentToUnits(userAlpha);
}
}  // namespace

BitmapInfo SameSizeBitmapInfo(const Bitmap* frame) {
    BitmapInfo info;
    const bool stored = frame != nullptr && frame->Storage() != nullptr;
    info.SetWidth(stored ? frame->Width() : 0);
    info.SetHeight(stored ? frame->Height() : 0);
    info.SetAspect(stored ? frame->Info().Aspect() : 0.0f);
    info.SetGamma(stored ? frame->Info().Gamma() : 0.0f);
    info.SetType(BitmapType64BitColor);
    // Flag 2 on top of the record's own flags and the source's.
    info.SetFlags(info.Flags() | (frame ? frame->Flags() : 0u) | 2u);
    return info;
}

namespace {
/// Where the IDs go: null for a part the settings do not write.
struct IdTargets {
    uint8_t* effects = nullptr;
    uint16_t* objects = nullptr;
};

/// Adds the ID channels the settings write when the frame lacks them and finds
/// their data; false when a wanted channel cannot be had.
bool FindIdTargets(BitmapStorage* storage, const WrittenParts& parts, IdTargets* targets) {
    if (storage != nullptr) {
        if (parts.effects && !(storage->PresentChannels() & EffectsChannel))
            storage->AddChannels(EffectsChannel);
        if (parts.objects && !(storage->PresentChannels() & ObjectChannel))
            storage->AddChannels(ObjectChannel);
    }
    uint32_t channelType = 0;
    if (parts.effects) {
        if (storage == nullptr) return false;
        targets->effects =
            static_cast<uint8_t*>(storage->ChannelData(EffectsChannel, &channelType));
        if (targets->effects == nullptr) return false;
    }
    if (parts.objects) {
        if (storage == nullptr) return false;
        targets->objects =
            static_cast<uint16_t*>(storage->ChannelData(ObjectChannel, &channelType));
        if (targets->objects == nullptr) return false;
    }
    return true;
}

/// The colour and alpha of one selected pixel, both worked out from its
/// unchanged value in the snapshot; false when a read or write fails.
inline bool WriteColourAndAlpha(const FilterSettings& settings, const WrittenParts& parts,
                                BitmapStorage* frozen, Bitmap* frame, int x, int y) {
    BMM_Color_64 written{};
    bool colorWritten = false;
    if (parts.colour) {
        if (frozen == nullptr || !frozen->ReadPixels(x, y, 1, &written)) return false;
        if (settings.colorMode == ColorTint) {
            written.r = TintChannel(written.r, settings.tintAmount);
            written.g = TintChannel(written.g, settings.tintAmount);
            written.b = TintChannel(written.b, settings.tintAmount);
        } else {
            written.r = settings.userColor.r;
            written.g = settings.userColor.g;
            written.b = settings.userColor.b;
        }
        if (!frame->PutPixels(x, y, 1, &written)) return false;
        colorWritten = true;
    }
    if (parts.alpha) {
        BMM_Color_64 before;
        if (frozen == nullptr || !frozen->ReadPixels(x, y, 1, &before)) return false;
        BMM_Color_64 out = colorWritten ? written : before;
        // The brightness is that of the unchanged pixel, even after a tint.
        out.a = settings.alphaMode == AlphaBrightness
                    ? ToHsv(before).value
                    : UserAlphaUnits(settings.userAlpha, before.a);
        if (!frame->PutPixels(x, y, 1, &out)) return false;
    }
    return true;
}
}  // namespace

bool WriteSelected(const FilterSettings& settings, Bitmap* frame, const BitArray& selection) {
    BitmapStorage* storage = frame ? frame->Storage() : nullptr;
    const int width = storage ? frame->Width() : 0;
    const int height = storage ? frame->Height() : 0;

    // Snapshot of the frame as it was, so every pixel is worked out from the
    // unchanged source whatever this stage has already written.
    const BitmapHandle snapshot = CreateBitmap(SameSizeBitmapInfo(frame));
    if (!snapshot) return false;

    BitmapStorage* frozen = snapshot->Storage();
    // A copy that fails would leave the snapshot blank and turn every colour
    // and alpha into garbage: stop before touching the frame.
    if (frozen != nullptr && !frozen->CopyImageFrom(frame, 0, 0)) return false;

    const WrittenParts parts = PartsWritten(settings);
    IdTargets ids;
    if (!FindIdTargets(storage, parts, &ids)) return false;

    const bool writePixel = parts.colour || parts.alpha;
    const uint8_t effectsId = uint8_t(settings.effectsIdValue & 0xFF);
    const uint16_t objectId = uint16_t(settings.objectIdValue & 0xFFFF);

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(x) + size_t(y) * size_t(width);
            if (!selection[i]) continue;
            if (ids.effects) ids.effects[i] = effectsId;
            if (ids.objects) ids.objects[i] = objectId;
            if (writePixel && !WriteColourAndAlpha(settings, parts, frozen, frame, x, y))
                return false;
        }
    }
    return true;
}
