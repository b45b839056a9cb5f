#pragma once
/// Which parts of a selected pixel a block's settings write. The filter writes by
/// it, and a host that merges the result back into its own file asks it which
/// stored values the filter replaced.

#include "engine/filter_settings.h"

struct WrittenParts {
    bool colour = false;
    bool alpha = false;
    bool objects = false;
    bool effects = false;
};

/// Colour in the tint and user modes, alpha in the brightness and user modes,
/// each ID when its write is on. A mode code that is none of these (only a
/// loaded block can hold one) writes nothing.
inline WrittenParts PartsWritten(const FilterSettings& s) {
    WrittenParts parts;
    parts.colour = s.writeColor != 0 && (s.colorMode == ColorTint || s.colorMode == ColorUser);
    parts.alpha = s.writeAlpha != 0 && (s.alphaMode == AlphaBrightness || s.alphaMode == AlphaUser);
    parts.objects = s.writeObjectId != 0;
    parts.effects = s.writeEffectsId != 0;
    return parts;
}
