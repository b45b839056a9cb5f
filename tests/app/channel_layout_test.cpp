// Choosing the colour and ID channels of a file from its channel names.

#include "frames/channel_layout.h"

#include <gtest/gtest.h>

namespace {

using Names = std::vector<std::string>;

// The rows fix a ranking. With no layer given, plain R, G, B beat any layered pass, then Composite
// beats ViewLayer even when ViewLayer's channels come first in the file, then a lone Combined pass
// is taken. A layer given by name overrides all of that, as the row with both plain channels and L
// shows.
TEST(ColourChannels, ChosenInTheDocumentedOrder) {
    struct Case {
        const char* what;
        Names names;
        std::string layer;  ///< --color-layer
        std::string r, a;   ///< expected names of the red and alpha channels ("" none)
    };
    const std::vector<Case> cases = {
        {"plain RGBA", {"R", "G", "B", "A"}, "", "R", "A"},
        {"plain RGB, no alpha", {"R", "G", "B"}, "", "R", ""},
        {"plain wins over layers",
         {"ViewLayer.Combined.R", "ViewLayer.Combined.G", "ViewLayer.Combined.B", "R", "G", "B"},
         "",
         "R",
         ""},
        {"Composite before ViewLayer",
         {"ViewLayer.Combined.R", "ViewLayer.Combined.G", "ViewLayer.Combined.B",
          "Composite.Combined.R", "Composite.Combined.G", "Composite.Combined.B",
          "Composite.Combined.A"},
         "",
         "Composite.Combined.R",
         "Composite.Combined.A"},
        {"the only combined pass",
         {"Beauty.Combined.R", "Beauty.Combined.G", "Beauty.Combined.B", "Beauty.Diffuse.R",
          "Beauty.Diffuse.G", "Beauty.Diffuse.B"},
         "",
         "Beauty.Combined.R",
         ""},
        {"a named layer",
         {"R", "G", "B", "L.Combined.R", "L.Combined.G", "L.Combined.B"},
         "L",
         "L.Combined.R",
         ""},
        {"a named pass",
         {"R", "G", "B", "L.Diffuse.R", "L.Diffuse.G", "L.Diffuse.B"},
         "L.Diffuse",
         "L.Diffuse.R",
         ""},
        {"grey with alpha", {"Y", "A"}, "", "Y", "A"},
        {"one unnamed channel", {"channel0"}, "", "channel0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ColourChannels chosen;
        std::string error;
        // This has to be an assert, because the indices read below mean nothing after a refused
        // choice.
        ASSERT_TRUE(ChooseColourChannels(c.names, "f.exr", c.layer, chosen, error)) << error;
        EXPECT_EQ(c.names[size_t(chosen.r)], c.r);
        // A negative index stands for no alpha and is turned into "" to match the table. For plain
        // RGBA the index is 3, which names "A".
        EXPECT_EQ(chosen.a < 0 ? "" : c.names[size_t(chosen.a)], c.a);
        // Even the grey rows need a green and a blue index, although their files have no such
        // channels. For the single channel0, the only index that points at a name is 0.
        EXPECT_GE(chosen.g, 0);
        EXPECT_GE(chosen.b, 0);
    }
}

// A refusal must tell the user enough to retry: the rows look for the file name, the candidate
// passes or channels, and the option that picks one.
TEST(ColourChannels, RefusedWithTheCandidatesListed) {
    struct Case {
        const char* what;
        Names names;
        std::string layer;
        // Each part is searched for on its own, so their order in the message is free. A joined
        // part such as "A.Combined, B.Combined" does fix the order and the separator of the
        // candidates.
        std::vector<std::string> says;
    };
    // A lone Diffuse pass is refused here but accepted in the test above when the layer names it,
    // so a pass other than Combined is never picked silently in these rows.
    const std::vector<Case> cases = {
        {"two combined passes",
         {"A.Combined.R", "A.Combined.G", "A.Combined.B", "B.Combined.R", "B.Combined.G",
          "B.Combined.B"},
         "",
         {"f.exr", "A.Combined, B.Combined", "--color-layer"}},
        {"only other passes",
         {"L.Diffuse.R", "L.Diffuse.G", "L.Diffuse.B", "Z"},
         "",
         {"L.Diffuse", "--color-layer"}},
        {"no colour at all", {"Z", "IndexOB"}, "", {"no colour channels", "Z, IndexOB"}},
        {"a layer that is not there",
         {"R", "G", "B", "L.Combined.R", "L.Combined.G", "L.Combined.B"},
         "M",
         {"no colour layer M", "L.Combined"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ColourChannels chosen;
        std::string error;
        EXPECT_FALSE(ChooseColourChannels(c.names, "f.exr", c.layer, chosen, error));
        for (const std::string& part : c.says)
            EXPECT_NE(error.find(part), std::string::npos) << part << " in: " << error;
    }
}

// The pass name must be the whole last part of the channel name, in either letter case and with an
// optional .X after it. IndexOB.Y and IndexOBx therefore find nothing.
TEST(IdChannels, FoundByThePassNamesRenderersUse) {
    struct Case {
        Names names;
        IdPass pass;
        std::string expected;  ///< "" for none
    };
    const std::vector<Case> cases = {
        {{"R", "G", "B", "ViewLayer.IndexOB.X"}, IdPass::Object, "ViewLayer.IndexOB.X"},
        {{"R", "G", "B", "ViewLayer.IndexOB"}, IdPass::Object, "ViewLayer.IndexOB"},
        {{"R", "G", "B", "IndexOB"}, IdPass::Object, "IndexOB"},
        {{"R", "G", "B", "objectid"}, IdPass::Object, "objectid"},
        {{"R", "G", "B", "Layer.ObjectID"}, IdPass::Object, "Layer.ObjectID"},
        {{"R", "G", "B", "ViewLayer.IndexMA.X", "ViewLayer.IndexOB.X"},
         IdPass::Effects,
         "ViewLayer.IndexMA.X"},
        {{"R", "G", "B", "MaterialID"}, IdPass::Effects, "MaterialID"},
        {{"R", "G", "B", "MaterialID"}, IdPass::Object, ""},
        {{"R", "G", "B", "A", "Z"}, IdPass::Object, ""},
        // Names that merely contain a pass name are not the pass.
        {{"R", "G", "B", "IndexOBx", "MyObjectIDs", "IndexOB.Y"}, IdPass::Object, ""},
    };
    for (const Case& c : cases) {
        int index = -2;
        std::string error;
        // Finding no ID channel is not an error: the call still returns true and leaves a negative
        // index, which the next line maps to "". MaterialID searched for as an object pass ends
        // this way.
        ASSERT_TRUE(FindIdChannel(c.names, "f.exr", c.pass, "", index, error)) << error;
        EXPECT_EQ(index < 0 ? "" : c.names[size_t(index)], c.expected);
    }
}

TEST(IdChannels, SeveralCandidatesOrAMissingNamedChannelAreErrors) {
    // Starting from 0, a valid index, lets the check for -1 below show that a failed search resets
    // it.
    int index = 0;
    std::string error;
    const Names two{"R", "G", "B", "Left.IndexOB.X", "Right.IndexOB.X"};
    EXPECT_FALSE(FindIdChannel(two, "f.exr", IdPass::Object, "", index, error));
    EXPECT_EQ(index, -1);
    EXPECT_NE(error.find("Left.IndexOB.X, Right.IndexOB.X"), std::string::npos) << error;
    EXPECT_NE(error.find("--object-channel"), std::string::npos) << error;

    // Naming the channel in full settles the tie that was refused above. The index counts from 0
    // through R, G, B and Left.IndexOB.X, so the right one is 4.
    EXPECT_TRUE(FindIdChannel(two, "f.exr", IdPass::Object, "Right.IndexOB.X", index, error));
    EXPECT_EQ(index, 4);
    EXPECT_TRUE(FindIdChannel(two, "f.exr", IdPass::Object, "right.indexob.x", index, error));
    EXPECT_EQ(index, 4);
    // A channel asked for by name must exist, unlike the unnamed search, which may succeed with
    // nothing found.
    EXPECT_FALSE(FindIdChannel(two, "f.exr", IdPass::Effects, "Mat", index, error));
    EXPECT_NE(error.find("no channel Mat"), std::string::npos) << error;
}

}  // namespace
