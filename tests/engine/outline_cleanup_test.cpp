#include <gtest/gtest.h>

#include "engine/selection_stages.h"
#include "rules_fixture.h"
#include "rules_reference.h"
#include "support/faulty_masks.h"

namespace {
/// A selection drawn from `rows` ('#' selected) and the two passes on it.
struct Selection {
    explicit Selection(const std::vector<std::string>& rows)
        : mask(MaskFrom(rows)),
          width(rows.empty() ? 0 : int(rows[0].size())),
          height(int(rows.size())) {}
    void Hollow() { HollowSelection(mask, width, height); }
    void DropIsolated() { DropIsolatedPixels(mask, width, height); }
    std::string Picture() const { return MaskPicture(mask, width); }

    BitArray mask;
    int width;
    int height;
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
        sel.Hollow();
        EXPECT_EQ(sel.Picture(), MaskPicture(c.hollowed)) << c.what;
        sel.DropIsolated();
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
                hollow.Hollow();
                BitArray expected = mask;
                ReferenceHollow(expected, width, height);
                ASSERT_EQ(hollow.Picture(), MaskPicture(expected, width))
                    << width << " x " << height << " at " << density << " %";

                Selection drop(rows);
                drop.DropIsolated();
                expected = mask;
                ReferenceDropIsolated(expected, width, height);
                ASSERT_EQ(drop.Picture(), MaskPicture(expected, width))
                    << width << " x " << height << " at " << density << " %";
            }
}

TEST(OutlineCleanup, AWorkingCopyThatCannotBeMadeLeavesTheSelection) {
    const std::vector<std::string> rows = {"#...", ".###", ".###", ".###"};
    Selection sel(rows);
    TestMasks().FailAllocationNumber(0);
    sel.Hollow();
    TestMasks().FailAllocationNumber(0);
    sel.DropIsolated();
    TestMasks().FailAllocationNumber(-1);
    EXPECT_EQ(sel.Picture(), MaskPicture(rows));
}
