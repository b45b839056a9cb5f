// The rule table tells hosts which rules read the frame's colour or alpha (and so
// see them clamped): the engine's own selections must bear that out.

#include "engine/rule_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "rules_fixture.h"

namespace {

TEST(RuleTable, ARuleDependsOnTheFramesPixelsExactlyWhenItsRowSaysItReadsThem) {
    const BMM_Color_64 clear{0, 0, 0, 0}, white{65535, 65535, 65535, 65535};
    // Half the frame brighter, at an alpha within the range: an edge down the middle.
    std::vector<BMM_Color_64> halves(49, Grey(0));
    for (size_t i = 0; i < 49; ++i)
        if (i % 7 >= 4) halves[i] = {45000, 45000, 45000, 40000};
    std::vector<BitmapPtr> frames;
    frames.push_back(FrameOf(7, std::vector<BMM_Color_64>(49, clear)));
    frames.push_back(FrameOf(7, std::vector<BMM_Color_64>(49, white)));
    frames.push_back(FrameOf(7, halves));
    std::vector<int32_t> codes;
    for (const SelectionRuleInfo& r : kSelectionRules) codes.push_back(r.code);
    codes.push_back(1003);  // no rule's code
    for (int32_t code : codes) {
        SelectionEngine engine;
        engine.Settings() = RuleSettings(code);
        std::set<std::string> selections;
        for (const BitmapPtr& frame : frames) {
            ASSERT_EQ(Select(engine, *frame), 1) << code;
            selections.insert(Picture(engine, 7));
        }
        EXPECT_EQ(selections.size() > 1, SelectionRuleOf(code).readsPixels) << code;
    }
}

}  // namespace
