// The Setup dialog of SLV.flt as a user meets it: opened by the host through the
// filter, driven from inside its modal loop, and judged by the settings block
// the filter saves afterwards.

#include <colordlg.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/custom_controls.h"
#include "resources/control_ids.h"
#include "ui/modal_driver.h"
#include "ui/plugin_fixture.h"

namespace {

const char kCaption[] = "Selvane";
const char kWarningCaption[] = "Invalid Options";
// Both warning texts are compared whole, so they must match the dialog's wording to the character.
const char kOutlineWarning[] =
    "Entire Image and Edge Outline Only cannot be used at the same time.";
const char kOutputWarning[] = "At least one output channel must be selected.";

// A block in which every field differs from the defaults and from each other,
// so that a field read from the wrong control shows.
FilterSettings Distinct() {
    FilterSettings s = DefaultSettings();
    s.sourceMode = SourceObjectChannel;
    s.sourceEffectsId = 17;
    s.sourceObjectId = 4242;
    s.inputMode = InputAlpha;
    // Low bytes such as 0x34 reveal a trip through a swatch: 0x1234 would come back as 0x12FF. The
    // fourth channel is not shown by a swatch and must survive unchanged.
    s.inputColor = {0x1234, 0x5678, 0x9ABC, 0x1111};
    s.colorTolerance = 12.5f;
    s.alphaMin = 20.25f;
    s.alphaMax = 80.5f;
    s.edgeMin = 5.5f;
    s.edgeMax = 95.75f;
    s.outlineOnly = 1;
    s.constrainToSource = 1;
    s.boundaryTolerance = 7.5f;
    s.selfPropagating = 0;
    s.boundaryWidth = 9;
    s.writeEffectsId = 0;
    s.effectsIdValue = 200;
    s.writeObjectId = 1;
    s.objectIdValue = 31337;
    s.writeColor = 1;
    s.colorMode = ColorTint;
    s.userColor = {0xFF00, 0x00FF, 0x8080, 0x2222};
    s.tintAmount = -12.5f;
    s.writeAlpha = 1;
    s.alphaMode = AlphaUser;
    s.userAlpha = 66.25f;
    return s;
}

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// Keeps the order of `ids`, so an expected vector must list its controls in the same order as the
// call.
std::vector<int> CheckedOf(HWND dialog, std::initializer_list<int> ids) {
    std::vector<int> on;
    for (int id : ids)
        if (Checked(dialog, id)) on.push_back(id);
    return on;
}

// The colour a swatch shows on screen, at its centre.
COLORREF Shown(HWND dialog, int id) {
    HWND swatch = GetDlgItem(dialog, id);
    // Forces the swatch to paint now, so that GetPixel does not read what was on screen before the
    // last change.
    RedrawWindow(swatch, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    RECT r;
    GetClientRect(swatch, &r);
    HDC dc = GetDC(swatch);
    COLORREF c = GetPixel(dc, r.right / 2, r.bottom / 2);
    ReleaseDC(swatch, dc);
    return c;
}

struct WarningSeen {
    std::string text;
    bool warningIcon = false;
    std::vector<int> buttons;
};

// What a user sees in a message box: its text, its icon and its buttons.
WarningSeen ReadMessageBox(HWND box) {
    WarningSeen seen;
    // The message box keeps its text in the child control with this ID.
    seen.text = ItemText(box, 0xFFFF);
    HWND icon = nullptr;
    // The icon control is found by its static style rather than by an ID.
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) icon = child;
    // LoadIconA with a null instance returns the shared system icon, so comparing handles is
    // enough to recognise it.
    seen.warningIcon =
        icon != nullptr && reinterpret_cast<HICON>(SendMessageA(icon, STM_GETICON, 0, 0)) ==
                               LoadIconA(nullptr, IDI_WARNING);
    // Buttons are collected in the order of this list, not in their order on screen, and hidden
    // ones are left out.
    for (int id : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO, IDTRYAGAIN, IDCONTINUE})
        if (HWND b = GetDlgItem(box, id); b != nullptr && IsWindowVisible(b))
            seen.buttons.push_back(id);
    return seen;
}

// Builds scripts from reusable pieces. Steps run later, inside the modal loop, when the windows
// exist; they therefore capture `this` and read dialog, chooser and box at that time. Copying the
// handles while the script is being built would capture null or a window of an earlier round.
class SetupDialog : public PluginFixture {
  protected:
    // Runs the dialog with `script` and returns OpenSetupDialog's result.
    int Run(ModalScript& script) {
        // Blocks until the dialog closes; the script runs from timer ticks meanwhile. The tests
        // expect 1 after OK and 0 after Cancel.
        int result = script.Run([&] { return filter->OpenSetupDialog(host); });
        EXPECT_TRUE(script.Finished()) << script.Failure();
        // Checked after the dialog has gone: the thirteen spinners and two swatches bound while it
        // was open must all have been released.
        EXPECT_EQ(LiveSpinnerBindings(), 0) << "spinner bindings left after the dialog";
        EXPECT_EQ(LiveColorSwatchBindings(), 0) << "swatch bindings left after the dialog";
        return result;
    }

    // Picks a colour in a swatch's chooser as a user does: click, type, OK.
    void ChooseColour(ModalScript& script, int swatchId, const char* title, int r, int g, int b) {
        // The click is posted because it opens the chooser's own modal loop. A sent click would
        // not return until the chooser closed, and no later step could run while this one was
        // still active.
        script.Then([this, swatchId] {
            PostMouseClick(GetDlgItem(dialog, swatchId), 4, 4);
            return true;
        });
        script.OnWindow(title, &chooser).Then([this, r, g, b] {
            SetDlgItemInt(chooser, COLOR_RED, r, FALSE);
            SetDlgItemInt(chooser, COLOR_GREEN, g, FALSE);
            SetDlgItemInt(chooser, COLOR_BLUE, b, FALSE);
            PostClick(chooser, IDOK);
            return true;
        });
        // Waits until the chooser has closed, so that the next step acts on the Setup dialog alone
        // and a later search for the same title cannot find the old window.
        script.Then([title] { return FindThreadDialog(title) == nullptr; });
    }

    // Presses OK, expects the warning, reads it and dismisses it.
    void ExpectWarning(ModalScript& script, const char* text) {
        // Posted for the same reason as a swatch click: the warning is modal, and the step must
        // return before the next one can read it.
        script.Then([this] {
            PostClick(dialog, IDOK);
            return true;
        });
        script.OnWindow(kWarningCaption, &box).Then([this, text] {
            WarningSeen seen = ReadMessageBox(box);
            EXPECT_EQ(seen.text, text);
            EXPECT_TRUE(seen.warningIcon);
            EXPECT_EQ(seen.buttons, std::vector<int>{IDOK});
            // Owned by the Setup dialog, not by the host, so the warning stands over the dialog it
            // belongs to.
            EXPECT_EQ(GetWindow(box, GW_OWNER), dialog);
            // Nothing was written while the warning shows.
            ExpectSameSettings(Saved(), before);
            PostClick(box, IDOK);
            return true;
        });
        // Gone, no second warning after it, and the dialog still open.
        script.Then(Pause(10)).Then([this] {
            EXPECT_EQ(FindThreadDialog(kWarningCaption), nullptr) << "a second warning";
            EXPECT_TRUE(IsWindowVisible(dialog));
            return true;
        });
    }

    // Returns false until the given number of ticks has passed: Pause(10) fails nine times and
    // succeeds on the tenth, about 100 ms. The counter is shared because std::function may copy
    // the lambda, and all copies must count down together. Each false counts as a failed try, so
    // 301 is the longest pause the driver accepts.
    static ModalScript::Step Pause(int ticks) {
        auto left = std::make_shared<int>(ticks);
        return [left] { return --*left <= 0; };
    }

    // Wraps an action that needs no retry: it runs once, on the dialog found by Open, and counts
    // as done whatever its expectations report.
    ModalScript::Step Do(std::function<void(HWND)> action) {
        return [this, action] {
            action(dialog);
            return true;
        };
    }

    // Has to come first in a script, since the steps made by Do and the helpers use the handle it
    // stores.
    ModalScript& Open(ModalScript& script) { return script.OnWindow(kCaption, &dialog); }

    HWND dialog = nullptr;
    HWND chooser = nullptr;
    HWND box = nullptr;
    // The settings expected while a warning shows. A test that uses ExpectWarning sets this before
    // Run.
    FilterSettings before{};
};

// Loads the distinct block, compares each control with its field, then cancels and checks that
// showing the values changed none of them.
TEST_F(SetupDialog, OpensShowingEverySettingCentredOverTheHost) {
    const FilterSettings loaded = Distinct();
    Load(loaded);
    ModalScript script;
    // Capturing by reference is sound here because Run finishes before the locals go out of scope.
    Open(script).Then(Do([&](HWND d) {
        EXPECT_EQ(CheckedOf(d, {1004, 1001, 1002}), std::vector<int>{1002});
        EXPECT_EQ(CheckedOf(d, {1012, 1005, 1006, 1007}), std::vector<int>{1006});
        EXPECT_EQ(CheckedOf(d, {1008, 1009}), std::vector<int>{1008});
        EXPECT_EQ(CheckedOf(d, {1010, 1011}), std::vector<int>{1011});
        // The two missing IDs, 1017 and 1014, belong to selfPropagating and writeEffectsId, the
        // two switches that Distinct sets to 0.
        EXPECT_EQ(CheckedOf(d, {1020, 1021, 1017, 1014, 1015, 1016, 1019}),
                  (std::vector<int>{1020, 1021, 1015, 1016, 1019}));
        // Fractions must appear as loaded: 20.25 is not rounded to one decimal, and 12.5 gets no
        // extra zero.
        const std::pair<int, const char*> shown[] = {
            {1026, "17"},    {1027, "4242"},  {1030, "12.5"},  {1031, "20.25"}, {1034, "80.5"},
            {1032, "5.5"},   {1036, "95.75"}, {1039, "7.5"},   {1038, "9"},     {1028, "200"},
            {1029, "31337"}, {1035, "-12.5"}, {1033, "66.25"},
        };
        for (const auto& [edit, text] : shown)
            EXPECT_EQ(ItemText(d, edit), text) << "edit " << edit;
        // A swatch shows the high byte of each channel: 0x1234, 0x5678 and 0x9ABC appear as 0x12,
        // 0x56 and 0x9A.
        EXPECT_EQ(Shown(d, 1013), RGB(0x12, 0x56, 0x9A));
        EXPECT_EQ(Shown(d, 1018), RGB(0xFF, 0x00, 0x80));
        // Thirteen spinners and two swatches are bound while the dialog is open.
        EXPECT_EQ(LiveSpinnerBindings(), 13);
        EXPECT_EQ(LiveColorSwatchBindings(), 2);

        RECT dr, hr;
        GetWindowRect(d, &dr);
        GetWindowRect(host, &hr);
        // One pixel of tolerance, because halving an odd sum drops a half.
        EXPECT_NEAR((dr.left + dr.right) / 2, (hr.left + hr.right) / 2, 1);
        EXPECT_NEAR((dr.top + dr.bottom) / 2, (hr.top + hr.bottom) / 2, 1);
        EXPECT_EQ(GetWindow(d, GW_OWNER), host);
        PostClick(d, IDCANCEL);
    }));
    EXPECT_EQ(Run(script), 0);
    // The colours must keep their low bytes too: inputColor.r is still 0x1234, not the 0x12FF that
    // OK would store.
    ExpectSameSettings(Saved(), loaded);
}

// Types a number below and then one above the range into each edit box and expects the nearest
// limit each time. Cancel at the end must discard all thirteen changed values.
TEST_F(SetupDialog, SpinnersHoldTheirLimitsAndType) {
    struct Limit {
        int edit;
        const char* low;
        const char* high;
    };
    // Whole-number boxes show a limit as "0", fractional ones as "0.0"; the texts are compared
    // exactly.
    const Limit limits[] = {
        {1026, "0", "255"},     {1027, "0", "65535"},   {1030, "0.0", "100.0"},
        {1031, "0.0", "100.0"}, {1034, "0.0", "100.0"}, {1032, "0.0", "100.0"},
        {1036, "0.0", "100.0"}, {1039, "0.0", "100.0"}, {1038, "0", "64"},
        {1028, "0", "255"},     {1029, "0", "65535"},   {1035, "-100.0", "100.0"},
        {1033, "0.0", "100.0"},
    };
    const FilterSettings loaded = Distinct();
    Load(loaded);
    ModalScript script;
    Open(script);
    // Three steps per box, because TypeAndEnter posts its Enter: the text is corrected only when
    // that key arrives, so it can be checked no earlier than the next step. 99999 lies above even
    // the largest limit, 65535.
    for (const Limit& l : limits) {
        script.Then(Do([l](HWND d) { TypeAndEnter(d, l.edit, "-99999"); }))
            .Then(Do([l](HWND d) {
                EXPECT_EQ(ItemText(d, l.edit), l.low) << "edit " << l.edit;
                TypeAndEnter(d, l.edit, "99999");
            }))
            .Then(Do([l](HWND d) { EXPECT_EQ(ItemText(d, l.edit), l.high) << "edit " << l.edit; }));
    }
    script.Then(Do([](HWND d) { PostClick(d, IDCANCEL); }));
    EXPECT_EQ(Run(script), 0);
    ExpectSameSettings(Saved(), loaded);
}

// Changes every control, presses OK and compares the whole block, so a value stored in a
// neighbour's field shows up under both names.
TEST_F(SetupDialog, OkWritesEveryFieldFromItsOwnControl) {
    const FilterSettings loaded = Distinct();
    Load(loaded);
    ModalScript script;
    // A click toggles a check box, so the states noted below depend on starting from Distinct.
    // These clicks may be sent, since none of them opens a modal window.
    Open(script).Then(Do([](HWND d) {
        Click(d, 1001);  // source: Material Effects Channel
        Click(d, 1012);  // input: Entire Source
        Click(d, 1020);  // Outline Only off
        Click(d, 1021);  // Constrain off
        Click(d, 1017);  // Self-Propagating on
        Click(d, 1014);  // write effects on
        Click(d, 1015);  // write object off
        Click(d, 1016);  // write colour off
        Click(d, 1009);  // User Color
        Click(d, 1019);  // write alpha off
        Click(d, 1010);  // Source Color Brightness
    }));
    // Both minimums stay below their maximums (30.5 and 70.25, 40.75 and 60.5), so the swap made
    // by OK does not interfere here.
    const std::pair<int, const char*> typed[] = {
        {1026, "3"},     {1027, "65000"}, {1030, "1.5"},  {1031, "30.5"}, {1034, "70.25"},
        {1032, "40.75"}, {1036, "60.5"},  {1039, "99.5"}, {1038, "64"},   {1028, "0"},
        {1029, "1"},     {1035, "100"},   {1033, "0.25"},
    };
    for (const auto& [edit, text] : typed) {
        // Plain copies, because a C++17 lambda cannot capture the names of a structured binding
        // directly. They also outlive the loop round.
        int e = edit;
        std::string t = text;
        script.Then(Do([e, t](HWND d) { TypeAndEnter(d, e, t); }));
    }
    ChooseColour(script, 1013, "Input Color", 10, 20, 30);
    ChooseColour(script, 1018, "Output Color", 255, 0, 1);
    script.Then(Do([](HWND d) { PostClick(d, IDOK); }));
    EXPECT_EQ(Run(script), 1);

    // Starts from the loaded block, so a field the dialog has no control for, such as version,
    // must come back as it was.
    FilterSettings expected = loaded;
    expected.sourceMode = SourceEffectsChannel;
    expected.sourceEffectsId = 3;
    expected.sourceObjectId = 65000;
    expected.inputMode = InputEntireSource;
    // The chooser's 10, 20 and 30 become the high bytes 0x0A, 0x14 and 0x1E, with each low byte
    // set to 0xFF. The fourth channel keeps the loaded 0x1111.
    expected.inputColor = {0x0AFF, 0x14FF, 0x1EFF, 0x1111};
    expected.colorTolerance = 1.5f;
    expected.alphaMin = 30.5f;
    expected.alphaMax = 70.25f;
    expected.edgeMin = 40.75f;
    expected.edgeMax = 60.5f;
    expected.outlineOnly = 0;
    expected.constrainToSource = 0;
    expected.boundaryTolerance = 99.5f;
    expected.selfPropagating = 1;
    expected.boundaryWidth = 64;
    expected.writeEffectsId = 1;
    expected.effectsIdValue = 0;
    // Switching an output off does not discard its value: objectIdValue is still stored as 1, and
    // the colour and alpha values below are stored likewise.
    expected.writeObjectId = 0;
    expected.objectIdValue = 1;
    expected.writeColor = 0;
    expected.colorMode = ColorUser;
    expected.userColor = {0xFFFF, 0x00FF, 0x01FF, 0x2222};
    expected.tintAmount = 100.0f;
    expected.writeAlpha = 0;
    expected.alphaMode = AlphaBrightness;
    expected.userAlpha = 0.25f;
    ExpectSameSettings(Saved(), expected);
}

// Presses OK without touching anything, for three blocks, and expects nothing but the colours' low
// bytes to change; the last block shows that OK leaves a version of 100 alone.
TEST_F(SetupDialog, OkWithNothingChangedKeepsTheBlockAndAVersionOf100) {
    struct Case {
        const char* name;
        FilterSettings block;
    };
    FilterSettings old = Distinct();
    old.version = 100;
    const Case cases[] = {
        {"defaults", DefaultSettings()}, {"distinct", Distinct()}, {"version 100", old}};
    // Only the colours change: OK takes them back from the swatches, which show
    // each channel's high byte, so each returns with its low byte set.
    auto throughSwatch = [](BMM_Color_64 c) {
        // For example 0x1234 becomes 0x12FF, while 0x00FF stays as it is. The casts are needed
        // because the OR yields an int.
        return BMM_Color_64{uint16_t(c.r | 0xFF), uint16_t(c.g | 0xFF), uint16_t(c.b | 0xFF), c.a};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.block);
        // A new script for each round, since Then and OnWindow append to the steps already there.
        ModalScript script;
        Open(script).Then(Do([](HWND d) { PostClick(d, IDOK); }));
        EXPECT_EQ(Run(script), 1);
        FilterSettings expected = c.block;
        expected.inputColor = throughSwatch(c.block.inputColor);
        expected.userColor = throughSwatch(c.block.userColor);
        ExpectSameSettings(Saved(), expected);
    }
}

// Checks which combinations OK refuses, which warning it gives, and that a refused OK neither
// writes settings nor alters the choices on screen.
TEST_F(SetupDialog, WarningsStopOkAndTheFirstWins) {
    struct Case {
        const char* name;
        std::vector<int> clicks;  // from the defaults: effects source, colour input, effects out
        const char* warning;      // null: accepted
    };
    // The outline warning needs three choices together: entire image (1004), edge input (1007) and
    // outline only (1020). The accepted cases each lack at least one of them. The first case also
    // switches off the only output with 1014, breaking both rules, and must still give just the
    // outline warning. In the last case 1019 turns alpha output on in place of effects, so one
    // output remains.
    const Case cases[] = {
        {"entire image, edge outline, no output", {1004, 1007, 1020, 1014}, kOutlineWarning},
        {"entire image, edge outline", {1004, 1007, 1020}, kOutlineWarning},
        {"no output", {1014}, kOutputWarning},
        {"entire image and edge without outline", {1004, 1007}, nullptr},
        {"outline only under colour", {1020}, nullptr},
        {"edge outline on a channel source", {1007, 1020}, nullptr},
        {"only alpha out", {1014, 1019}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(DefaultSettings());
        // Read back from the filter, so that later comparisons are against what it really holds.
        before = Saved();
        ModalScript script;
        Open(script).Then(Do([&c](HWND d) {
            for (int id : c.clicks) Click(d, id);
        }));
        if (c.warning == nullptr) {
            script.Then(Do([](HWND d) { PostClick(d, IDOK); }));
            EXPECT_EQ(Run(script), 1);
            // An accepted case ends here; the next round loads the defaults again, so what OK
            // stored does not carry over.
            continue;
        }
        ExpectWarning(script, c.warning);
        // The user's choices are as they were; Cancel then writes nothing.
        script.Then(Do([&c](HWND d) {
            for (int id : c.clicks) {
                // 1014 was clicked off; the others on.
                EXPECT_EQ(Checked(d, id), id != 1014) << id;
            }
            PostClick(d, IDCANCEL);
        }));
        EXPECT_EQ(Run(script), 0);
        ExpectSameSettings(Saved(), before);
    }
}

// Goes through both warnings in a single opening of the dialog, correcting one fault at a time
// until OK is accepted. The filter must still hold the loaded block at each warning.
TEST_F(SetupDialog, CorrectedChoicesAreAcceptedAfterAWarning) {
    before = DefaultSettings();
    Load(before);
    ModalScript script;
    // Breaks both rules at once: an edge outline of the entire image, with the effects output
    // switched off.
    Open(script).Then(Do([](HWND d) {
        Click(d, 1004);
        Click(d, 1007);
        Click(d, 1020);
        Click(d, 1014);
    }));
    ExpectWarning(script, kOutlineWarning);
    script.Then(Do([](HWND d) { Click(d, 1020); }));  // outline off: now the outputs
    ExpectWarning(script, kOutputWarning);
    // Alpha output on gives the dialog its one required output, so the third OK is accepted.
    script.Then(Do([](HWND d) {
        Click(d, 1019);
        PostClick(d, IDOK);
    }));
    EXPECT_EQ(Run(script), 1);
    FilterSettings s = Saved();
    // These two choices were made before the first warning and must have lasted through both.
    EXPECT_EQ(s.sourceMode, SourceEntireImage);
    EXPECT_EQ(s.inputMode, InputEdge);
    EXPECT_EQ(s.outlineOnly, 0);
    EXPECT_EQ(s.writeEffectsId, 0);
    EXPECT_EQ(s.writeAlpha, 1);
}

// Closes a thoroughly changed dialog in three ways and expects the result 0 and an unchanged block
// each time.
TEST_F(SetupDialog, CancelEscapeAndTheCloseBoxChangeNothing) {
    struct Way {
        const char* name;
        std::function<void(HWND)> close;
    };
    // Each way is posted, so the step returns before the dialog starts to close. Escape goes to
    // the control that has the focus, as a real key press would.
    const Way ways[] = {
        {"Cancel", [](HWND d) { PostClick(d, IDCANCEL); }},
        {"Escape", [](HWND d) { PostKey(GetFocus() ? GetFocus() : d, VK_ESCAPE); }},
        {"close box", [](HWND d) { PostMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    const FilterSettings loaded = Distinct();
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        Load(loaded);
        ModalScript script;
        Open(script).Then(Do([](HWND d) {
            Click(d, 1004);
            Click(d, 1005);
            Click(d, 1014);
            Click(d, 1009);
            TypeAndEnter(d, 1026, "99");
        }));
        // A step of its own, so that the Enter posted to box 1026 is handled before the focus
        // moves to 1031.
        script.Then(Do([](HWND d) { TypeAndEnter(d, 1031, "1"); }));
        ChooseColour(script, 1013, "Input Color", 1, 2, 3);
        script.Then(Do([&way](HWND d) {
            // Moves the focus to a check box, so that Escape does not arrive in an edit box.
            SetFocus(GetDlgItem(d, 1021));
            way.close(d);
        }));
        EXPECT_EQ(Run(script), 0);
        ExpectSameSettings(Saved(), loaded);
    }
}

TEST_F(SetupDialog, EnterOnAButtonIsOkAndInAnEditBoxTakesTheValue) {
    Load(DefaultSettings());
    ModalScript script;
    Open(script).Then(Do([](HWND d) { TypeAndEnter(d, 1028, "77"); }));
    // Five ticks give the dialog time to close if Enter in the edit box had wrongly counted as OK.
    script.Then(Pause(5)).Then(Do([](HWND d) {
        // Enter in the box took the value and left the dialog open.
        EXPECT_TRUE(IsWindowVisible(d));
        EXPECT_EQ(ItemText(d, 1028), "77");
        SetFocus(GetDlgItem(d, 1015));
        // 1015 is a check box, not the OK button, yet Enter on it must close the dialog as OK
        // does.
        PostKey(GetDlgItem(d, 1015), VK_RETURN);
    }));
    EXPECT_EQ(Run(script), 1);
    EXPECT_EQ(Saved().effectsIdValue, 77);
}

// Loads mode codes that match no radio button. Every group must open with nothing checked, and OK
// must then store the code of the group's last button.
TEST_F(SetupDialog, UnknownModeCodesCheckNothingAndOkStoresEachGroupsLast) {
    struct Case {
        const char* name;
        int32_t sourceMode, inputMode, colorMode, alphaMode;
    };
    // 1014 and 1008 are IDs of other controls of the dialog: they must not
    // check those controls either.
    const Case cases[] = {
        {"1003 and neighbours", 1003, 1000, 1013, 1012},
        {"zero and negative", 0, -1, 0, -1005},
        {"other controls' IDs", 1014, 1008, 1021, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterSettings loaded = DefaultSettings();
        loaded.sourceMode = c.sourceMode;
        loaded.inputMode = c.inputMode;
        loaded.colorMode = c.colorMode;
        loaded.alphaMode = c.alphaMode;
        // Leaves alpha as the only output, so that OK passes the output rule and 1019 is the one
        // check box expected to be on.
        loaded.writeEffectsId = 0;
        loaded.writeAlpha = 1;
        loaded.constrainToSource = 0;
        Load(loaded);
        ModalScript script;
        Open(script).Then(Do([](HWND d) {
            EXPECT_TRUE(CheckedOf(d, {1004, 1001, 1002}).empty());
            EXPECT_TRUE(CheckedOf(d, {1012, 1005, 1006, 1007}).empty());
            EXPECT_TRUE(CheckedOf(d, {1008, 1009}).empty());
            EXPECT_TRUE(CheckedOf(d, {1010, 1011}).empty());
            EXPECT_EQ(CheckedOf(d, {1020, 1021, 1017, 1014, 1015, 1016, 1019}),
                      std::vector<int>{1019});
            PostClick(d, IDOK);
        }));
        EXPECT_EQ(Run(script), 1);
        FilterSettings expected = loaded;
        // The last buttons of the four groups are 1002, 1007, 1009 and 1011. Edge input gives no
        // warning here, as the source is not the entire image.
        expected.sourceMode = SourceObjectChannel;
        expected.inputMode = InputEdge;
        expected.colorMode = ColorUser;
        expected.alphaMode = AlphaUser;
        ExpectSameSettings(Saved(), expected);
    }
}

// Types the limits in either order and expects OK to store the smaller one as the minimum.
TEST_F(SetupDialog, MinimumAboveMaximumIsSwappedAndEqualValuesStayEqual) {
    struct Case {
        const char *alphaMin, *alphaMax, *edgeMin, *edgeMax;
        float storedAlphaMin, storedAlphaMax, storedEdgeMin, storedEdgeMax;
    };
    // In the first row 80 and 20 are stored as 20 and 80, and 90.5 and 10.25 as 10.25 and 90.5.
    // All these values are exact in a float, so they can be compared with EXPECT_EQ.
    const Case cases[] = {
        {"80", "20", "90.5", "10.25", 20, 80, 10.25f, 90.5f},
        {"45", "45", "0", "0", 45, 45, 0, 0},
        {"20", "80", "10", "90", 20, 80, 10, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alphaMin);
        Load(DefaultSettings());
        ModalScript script;
        Open(script)
            .Then(Do([&c](HWND d) { TypeAndEnter(d, 1031, c.alphaMin); }))
            .Then(Do([&c](HWND d) { TypeAndEnter(d, 1034, c.alphaMax); }))
            .Then(Do([&c](HWND d) { TypeAndEnter(d, 1032, c.edgeMin); }))
            .Then(Do([&c](HWND d) { TypeAndEnter(d, 1036, c.edgeMax); }))
            .Then(Do([](HWND d) { PostClick(d, IDOK); }));
        EXPECT_EQ(Run(script), 1);
        FilterSettings s = Saved();
        EXPECT_EQ(s.alphaMin, c.storedAlphaMin);
        EXPECT_EQ(s.alphaMax, c.storedAlphaMax);
        EXPECT_EQ(s.edgeMin, c.storedEdgeMin);
        EXPECT_EQ(s.edgeMax, c.storedEdgeMax);
    }
}

// Follows a colour from the block to the swatch, into the chooser and back into the block, for
// both swatches.
TEST_F(SetupDialog, SwatchesShowHighBytesAndStoreLowBytesSet) {
    struct Case {
        BMM_Color_64 stored;
        COLORREF shown;
        int r, g, b;  // picked in the chooser
        BMM_Color_64 written;
    };
    // A picked value v is stored as v * 256 + 255, so 0 gives 255, 128 gives 33023 and 255 gives
    // 65535. The fourth channel differs in each row and must return unchanged.
    const Case cases[] = {
        {{65535, 65535, 65535, 7}, RGB(255, 255, 255), 0, 0, 0, {255, 255, 255, 7}},
        {{255, 255, 255, 65535}, RGB(0, 0, 0), 255, 255, 255, {65535, 65535, 65535, 65535}},
        {{0x1234, 0x00FF, 0xFF00, 0}, RGB(0x12, 0x00, 0xFF), 0, 128, 255, {255, 33023, 65535, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        FilterSettings loaded = DefaultSettings();
        loaded.inputColor = c.stored;
        loaded.userColor = c.stored;
        Load(loaded);
        ModalScript script;
        // Filled by a step while the chooser is open and compared after Run, when that window no
        // longer exists.
        std::string seenInChooser;
        Open(script).Then(Do([&c](HWND d) {
            EXPECT_EQ(Shown(d, 1013), c.shown);
            EXPECT_EQ(Shown(d, 1018), c.shown);
            PostMouseClick(GetDlgItem(d, 1013), 4, 4);
        }));
        // The chooser opens on the swatch's colour.
        script.OnWindow("Input Color", &chooser).Then([&] {
            seenInChooser = ItemText(chooser, COLOR_RED) + "," + ItemText(chooser, COLOR_GREEN) +
                            "," + ItemText(chooser, COLOR_BLUE);
            // Cancelling leaves the swatch alone; the chooser is opened again below to pick the
            // new colour.
            PostClick(chooser, IDCANCEL);
            return true;
        });
        // Without this wait, ChooseColour could find the chooser that is still closing, as both
        // have the same title.
        script.Then([] { return FindThreadDialog("Input Color") == nullptr; });
        ChooseColour(script, 1013, "Input Color", c.r, c.g, c.b);
        ChooseColour(script, 1018, "Output Color", c.r, c.g, c.b);
        script.Then(Do([](HWND d) { PostClick(d, IDOK); }));
        EXPECT_EQ(Run(script), 1);
        EXPECT_EQ(seenInChooser, std::to_string(GetRValue(c.shown)) + "," +
                                     std::to_string(GetGValue(c.shown)) + "," +
                                     std::to_string(GetBValue(c.shown)));
        FilterSettings expected = loaded;
        expected.inputColor = c.written;
        expected.userColor = c.written;
        ExpectSameSettings(Saved(), expected);
    }
}

// Loads numbers beyond the limits. The dialog must show them corrected, and OK must store what is
// shown even though nobody edited the boxes.
TEST_F(SetupDialog, LoadedValuesOutsideTheLimitsAreShownAndStoredWithinThem) {
    FilterSettings loaded = DefaultSettings();
    loaded.sourceEffectsId = 300;
    loaded.sourceObjectId = -5;
    loaded.boundaryWidth = 1000;
    // NaN has no nearest limit; the lower one, 0.0, is expected for it.
    loaded.colorTolerance = std::numeric_limits<float>::quiet_NaN();
    loaded.tintAmount = -1e30f;
    loaded.userAlpha = std::numeric_limits<float>::infinity();
    Load(loaded);
    ModalScript script;
    Open(script).Then(Do([](HWND d) {
        EXPECT_EQ(ItemText(d, 1026), "255");
        EXPECT_EQ(ItemText(d, 1027), "0");
        EXPECT_EQ(ItemText(d, 1038), "64");
        EXPECT_EQ(ItemText(d, 1030), "0.0");
        EXPECT_EQ(ItemText(d, 1035), "-100.0");
        EXPECT_EQ(ItemText(d, 1033), "100.0");
        PostClick(d, IDOK);
    }));
    EXPECT_EQ(Run(script), 1);
    // Every out-of-range field is replaced below, including the NaN, which would compare unequal
    // even to itself.
    FilterSettings expected = loaded;
    expected.sourceEffectsId = 255;
    expected.sourceObjectId = 0;
    expected.boundaryWidth = 64;
    expected.colorTolerance = 0.0f;
    expected.tintAmount = -100.0f;
    expected.userAlpha = 100.0f;
    ExpectSameSettings(Saved(), expected);
}

TEST_F(SetupDialog, EachOpeningTakesFreshBindingsAndGivesThemBack) {
    // Two filters, one after the other, the first destroyed in between: each
    // dialog binds its own fifteen controls and works on its own filter.
    FilterSettings first = DefaultSettings();
    first.effectsIdValue = 11;
    Load(first);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ModalScript script;
        Open(script).Then(Do([round](HWND d) {
            EXPECT_EQ(LiveSpinnerBindings(), 13);
            EXPECT_EQ(LiveColorSwatchBindings(), 2);
            // The second filter shows 255 from its own defaults; seeing 12 would mean that the
            // first filter's value had leaked into it.
            EXPECT_EQ(ItemText(d, 1028), round == 0 ? "11" : "255");
            TypeAndEnter(d, 1028, round == 0 ? "12" : "13");
        }));
        script.Then(Do([](HWND d) { PostClick(d, IDOK); }));
        EXPECT_EQ(Run(script), 1);
        EXPECT_EQ(Saved().effectsIdValue, round == 0 ? 12 : 13);
        if (round == 0) {
            // The member itself is replaced, because Run, Saved and TearDown all work on `filter`.
            // The second filter is left for TearDown to delete.
            delete filter;
            filter = PluginLibrary::CreateFilter(*library->ClassDescriptor(0));
            ASSERT_NE(filter, nullptr);
        }
    }
}

}  // namespace
