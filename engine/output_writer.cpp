#include "engine/selection_engine.h"

#include <cmath>

namespace {
constexpr float kUnitsPerPercent = 655.35f;  // single precision on purpose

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

int SelectionEngine::WriteOutput() {
    BitmapStorage* storage = source ? source->Storage() : nullptr;

    // Snapshot of the frame as it was, so every pixel is worked out from the
    // unchanged source whatever this stage has already written.
    const BitmapInfo info = SameSizeBitmapInfo();
    Bitmap* snapshot = TheManager->Create(&info);
    if (snapshot == nullptr) return 0;
    struct Release {
        Bitmap* bitmap;
        ~Release() { bitmap->DeleteThis(); }
    } release{snapshot};

    BitmapStorage* frozen = snapshot->Storage();
    // A copy that fails would leave the snapshot blank and turn every colour
    // and alpha into garbage: stop before touching the frame.
    if (frozen != nullptr && !frozen->CopyImageFrom(source, 0, 0)) return 0;

    const bool writeEffects = settings.writeEffectsId != 0;
    const bool writeObjects = settings.writeObjectId != 0;
    if (storage != nullptr) {
        if (writeEffects && !(storage->PresentChannels() & EffectsChannel))
            storage->AddChannels(EffectsChannel);
        if (writeObjects && !(storage->PresentChannels() & ObjectChannel))
            storage->AddChannels(ObjectChannel);
    }

    uint8_t* effects = nullptr;
    uint16_t* objects = nullptr;
    uint32_t channelType = 0;
    if (writeEffects) {
        if (storage == nullptr) return 0;
        effects = static_cast<uint8_t*>(storage->ChannelData(EffectsChannel, &channelType));
        if (effects == nullptr) return 0;
    }
    if (writeObjects) {
        if (storage == nullptr) return 0;
        objects = static_cast<uint16_t*>(storage->ChannelData(ObjectChannel, &channelType));
        if (objects == nullptr) return 0;
    }

    const bool writeColor = settings.writeColor != 0 &&
                            (settings.colorMode == ColorTint || settings.colorMode == ColorUser);
    const bool writeAlpha = settings.writeAlpha != 0 &&
                            (settings.alphaMode == AlphaBrightness || settings.alphaMode == AlphaUser);
    const uint8_t effectsId = uint8_t(settings.effectsIdValue & 0xFF);
    const uint16_t objectId = uint16_t(settings.objectIdValue & 0xFFFF);

    for (int y = 0; y < Height(); ++y) {
        for (int x = 0; x < Width(); ++x) {
            const size_t i = Index(x, y);
            if (!(*selectionMask)[i]) continue;
            if (effects) effects[i] = effectsId;
            if (objects) objects[i] = objectId;

            BMM_Color_64 written{};
            bool colorWritten = false;
            if (writeColor) {
                if (frozen == nullptr || !frozen->ReadPixels(x, y, 1, &written)) return 0;
                if (settings.colorMode == ColorTint) {
                    written.r = TintChannel(written.r, settings.tintAmount);
                    written.g = TintChannel(written.g, settings.tintAmount);
                    written.b = TintChannel(written.b, settings.tintAmount);
                } else {
                    written.r = settings.userColor.r;
                    written.g = settings.userColor.g;
                    written.b = settings.userColor.b;
                }
                if (!source->PutPixels(x, y, 1, &written)) return 0;
                colorWritten = true;
            }
            if (writeAlpha) {
                BMM_Color_64 before;
                if (frozen == nullptr || !frozen->ReadPixels(x, y, 1, &before)) return 0;
                BMM_Color_64 out = colorWritten ? written : before;
                // The brightness is that of the unchanged pixel, even after a tint.
                out.a = settings.alphaMode == AlphaBrightness ? ToHsv(before).value
                                                              : UserAlphaUnits(settings.userAlpha, before.a);
                if (!source->PutPixels(x, y, 1, &out)) return 0;
            }
        }
    }
    return 1;
}
