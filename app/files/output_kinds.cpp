/*
 * Answers lookups over the constant OutputKinds table: its display order, the row for an option,
 * and the ID channels a set of paths needs.
 */
#include "files/output_kinds.h"

std::array<const OutputKindRow*, OutputKindCount> OutputKindsAsShown() {
    std::array<const OutputKindRow*, OutputKindCount> shown{};
    for (const OutputKindRow& row : OutputKinds) shown[row.shownAt] = &row;
    return shown;
}

const OutputKindRow* FindOutputKind(const std::string& option) {
    for (const OutputKindRow& row : OutputKinds) {
        // The added comma ends the last name too. Whole names are compared, so "--out" does not
        // find "--output".
        const std::string names = std::string(row.names) + ",";
        for (size_t at = 0, comma; (comma = names.find(',', at)) != std::string::npos;
             at = comma + 1)
            if (names.compare(at, comma - at, option) == 0) return &row;
    }
    return nullptr;
}

uint32_t ExactIdChannels(const OutputFiles& files) {
    uint32_t channels = 0;
    for (const OutputKindRow& row : OutputKinds)
        if (!files[row.kind].empty()) channels |= row.idChannel;
    return channels;
}
