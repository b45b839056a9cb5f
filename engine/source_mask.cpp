#include "engine/rule_table.h"
#include "engine/selection_stages.h"

namespace {
/// Sets the bit of every pixel whose ID equals `wanted`.
template <typename Id>
void MarkId(const void* channel, int32_t wanted, BitArray& mask) {
    const Id* ids = static_cast<const Id*>(channel);
    const size_t pixels = mask.GetSize();
    for (size_t i = 0; i < pixels; ++i)
        if (int32_t(ids[i]) == wanted) mask.Set(i);
}
}  // namespace

bool MarkSourceRegion(const FilterSettings& settings, BitmapStorage* storage, BitArray& mask) {
    // Every code the table does not name, valid or not, is taken as the object channel.
    const uint32_t channel = SourceRegionOf(settings.sourceMode).idChannel;
    if (channel == 0) {
        mask.SetAll();
        return true;
    }
    if (storage == nullptr) return false;
    uint32_t channelType = 0;
    if (channel == EffectsChannel) {
        const void* ids = storage->ChannelData(EffectsChannel, &channelType);
        if (ids == nullptr) return false;
        MarkId<uint8_t>(ids, settings.sourceEffectsId, mask);
        return true;
    }
    const void* ids = storage->ChannelData(ObjectChannel, &channelType);
    if (ids == nullptr) return false;
    MarkId<uint16_t>(ids, settings.sourceObjectId, mask);
    return true;
}
