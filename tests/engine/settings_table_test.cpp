// The field table's refusals read a block as the Setup dialog would show it: a
// check box is on for any non-zero flag, and a radio button only when its own
// mode field holds its code.

#include "engine/settings_table.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

std::vector<size_t> RefusalsOf(const FilterSettings& s) {
    std::vector<size_t> held;
    for (size_t k = 0; k < sizeof kDialogRefusals / sizeof kDialogRefusals[0]; ++k)
        if (RefusalHolds(kDialogRefusals[k], [&s](int id) { return ControlIsOn(s, id); }))
            held.push_back(k);
    return held;
}

TEST(SettingsTable, RefusalsReadLoadedValuesAsTheDialogShowsThem) {
    struct Case {
        const char* what;
        std::function<void(FilterSettings&)> change;
        std::vector<size_t> refused;
    };
    auto outlineOnEntireImage = [](FilterSettings& s) {
        s.sourceMode = SourceEntireImage;
        s.inputMode = InputEdge;
        s.outlineOnly = 1;
    };
    const Case cases[] = {
        {"defaults", [](FilterSettings&) {}, {}},
        {"outline on the entire image", outlineOnEntireImage, {0}},
        {"a flag of 5 is a checked box",
         [&](FilterSettings& s) {
             outlineOnEntireImage(s);
             s.outlineOnly = 5;
         },
         {0}},
        {"no output channel", [](FilterSettings& s) { s.writeEffectsId = 0; }, {1}},
        {"both, first listed first",
         [&](FilterSettings& s) {
             outlineOnEntireImage(s);
             s.writeEffectsId = 0;
         },
         {0, 1}},
        {"a flag of -1 is an output channel",
         [](FilterSettings& s) {
             s.writeEffectsId = 0;
             s.writeAlpha = -1;
         },
         {}},
        // Another group's code checks no button of this group.
        {"source holding the Edge code",
         [&](FilterSettings& s) {
             outlineOnEntireImage(s);
             s.sourceMode = InputEdge;
         },
         {}},
        {"input holding the Entire Image code",
         [&](FilterSettings& s) {
             outlineOnEntireImage(s);
             s.inputMode = SourceEntireImage;
         },
         {}},
    };
    for (const Case& c : cases) {
        FilterSettings s = DefaultSettings();
        c.change(s);
        EXPECT_EQ(RefusalsOf(s), c.refused) << c.what;
    }
}

}  // namespace
