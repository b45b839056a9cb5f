#include <gtest/gtest.h>

#include "rules_fixture.h"
#include "rules_reference.h"

namespace {
/// An engine whose selection is `rows` ('#' selected), taken as the source
/// region unchanged.
struct Selection {
    explicit Selection(const std::vector<std::string>& rows)
        : frame(MakeFrame(rows.empty() ? 0 : int(rows[0].size()), int(rows.size()))) {
        FilterSettings s = RuleSettings(InputEntireSource);
        DrawSource(*frame, s, rows);
        engine.Settings() = s;
        EXPECT_EQ(Select(engine, *frame), 1);
    }
    std::string Picture() const { return ::Picture(engine, frame->Width()); }

    BitmapPtr frame;
    SelectionEngine engine;
};
}  // namespace

TEST(OutlineCleanup, HollowingThenDroppingIsolatedPixels) {
    struct Case {
        const char* what;
        std::vector<std::string> before, hollowed, dropped;
    };
    const Case cases[] = {
        {"a block keeps its ring",
         {".....", ".###.", ".###.", ".###.", "....."},
         {".....", ".###.", ".#.#.", ".###.", "....."},
         {".....", ".###.", ".#.#.", ".###.", "....."}},
        {"a full image keeps its border",
         {"####", "####", "####", "####"},
         {"####", "#..#", "#..#", "####"},
         {"####", "#..#", "#..#", "####"}},
        {"border pixels are never hollowed",
         {"##..", "##..", "##.."},
         {"##..", "##..", "##.."},
         {"##..", "##..", "##.."}},
        {"a lone pixel goes, diagonal neighbours stay",
         {"#....", ".....", "...#.", "....#"},
         {"#....", ".....", "...#.", "....#"},
         {".....", ".....", "...#.", "....#"}},
        {"the end of one row is no neighbour of the next row's start",
         {"..#", "#..", "..."},
         {"..#", "#..", "..."},
         {"...", "...", "..."}},
        {"one pixel", {"#"}, {"#"}, {"."}},
        {"two rows are never hollowed", {"####", "####"}, {"####", "####"}, {"####", "####"}},
        {"two columns are never hollowed",
         {"##", "##", "##", "##"},
         {"##", "##", "##", "##"},
         {"##", "##", "##", "##"}},
        {"one column", {"#", "#", ".", "#"}, {"#", "#", ".", "#"}, {"#", "#", ".", "."}},
    };
    for (const Case& c : cases) {
        Selection sel(c.before);
        sel.engine.HollowSelection();
        EXPECT_EQ(sel.Picture(), MaskPicture(c.hollowed)) << c.what;
        sel.engine.DropIsolatedPixels();
        EXPECT_EQ(sel.Picture(), MaskPicture(c.dropped)) << c.what;
    }
}

TEST(OutlineCleanup, MatchesThePixelByPixelPassesAcrossWordBoundaries) {
    // Rows of 63 ... 130 pixels put neighbours in other machine words and rows
    // that start inside a word.
    std::mt19937 rng(11);
    for (int width : {1, 2, 3, 5, 31, 63, 64, 65, 66, 127, 128, 129, 130})
        for (int height : {1, 2, 3, 4, 7})
            for (int density : {20, 60, 90, 100}) {
                const BitArray mask = RandomRegion(rng, size_t(width) * size_t(height), density);
                const std::vector<std::string> rows = RowsOf(mask, width);

                Selection hollow(rows);
                hollow.engine.HollowSelection();
                BitArray expected = mask;
                ReferenceHollow(expected, width, height);
                ASSERT_EQ(hollow.Picture(), MaskPicture(expected, width))
                    << width << " x " << height << " at " << density << " %";

                Selection drop(rows);
                drop.engine.DropIsolatedPixels();
                expected = mask;
                ReferenceDropIsolated(expected, width, height);
                ASSERT_EQ(drop.Picture(), MaskPicture(expected, width))
                    << width << " x " << height << " at " << density << " %";
            }
}

TEST(OutlineCleanup, AWorkingCopyThatCannotBeMadeLeavesTheSelection) {
    const std::vector<std::string> rows = {"#...", ".###", ".###", ".###"};
    Selection sel(rows);
    BitArray::FailAllocationNumber(0);
    sel.engine.HollowSelection();
    BitArray::FailAllocationNumber(0);
    sel.engine.DropIsolatedPixels();
    BitArray::FailAllocationNumber(-1);
    EXPECT_EQ(sel.Picture(), MaskPicture(rows));
}
