#include "engine/selection_engine.h"

int SelectionEngine::BuildSourceMask() {
    // The mask is emptied before the mode is looked at, so it is empty whenever
    // this stage fails.
    if (!PrepareMask(sourceMask)) return 0;

    if (settings.sourceMode == SourceEntireImage) {
        sourceMask->SetAll();
        return 1;
    }

    BitmapStorage* storage = source ? source->Storage() : nullptr;
    if (storage == nullptr) return 0;
    uint32_t channelType = 0;

    if (settings.sourceMode == SourceEffectsChannel) {
        const auto* ids = static_cast<const uint8_t*>(storage->ChannelData(EffectsChannel, &channelType));
        if (ids == nullptr) return 0;
        const int32_t wanted = settings.sourceEffectsId;
        for (int y = 0; y < Height(); ++y)
            for (int x = 0; x < Width(); ++x) {
                const size_t i = Index(x, y);
                if (int32_t(ids[i]) == wanted) sourceMask->Set(i);
            }
        return 1;
    }

    // Every other value, valid or not, is taken as the object channel.
    const auto* ids = static_cast<const uint16_t*>(storage->ChannelData(ObjectChannel, &channelType));
    if (ids == nullptr) return 0;
    const int32_t wanted = settings.sourceObjectId;
    for (int y = 0; y < Height(); ++y)
        for (int x = 0; x < Width(); ++x) {
            const size_t i = Index(x, y);
            if (int32_t(ids[i]) == wanted) sourceMask->Set(i);
        }
    return 1;
}
