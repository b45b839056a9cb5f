// The two dialog templates as the library carries them: every control's ID,
// class, caption, position, style, group and tab-stop flags, in template order;
// and, opened, that every text fits its control and no two controls overlap.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "resources/control_ids.h"
#include "resources/resource_ids.h"
#include "ui/modal_driver.h"
#include "ui/plugin_fixture.h"

namespace {

// One control, either as read from the library or as a row of an expected table, so the field
// order must suit the brace-initialised rows below.
struct Item {
    int id;
    std::string cls;
    std::string text;  // "#107" for a resource number
    // In dialog units, relative to the dialog. They become pixels only in PlacedInFont, through
    // the font's unitX and unitY.
    int x, y, cx, cy;
    DWORD style;
};

// The defaults matter: LoadTemplate returns an empty Template when the resource is missing, and
// pointSize and font keep theirs when the style lacks DS_SETFONT.
struct Template {
    DWORD style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::string caption;
    int pointSize = 0;
    std::string font;
    std::vector<Item> items;
};

// Reads a DLGTEMPLATE (the classic form the resource compiler writes for DIALOG).
class TemplateReader {
  public:
    // The reader is given no length, so the data must be a complete template. It does not own the
    // memory. Strings are copied out of it.
    explicit TemplateReader(const void* data) : p_(static_cast<const BYTE*>(data)) {}

    // The format has no offsets, so every field must be consumed in stored order, even those that
    // are dropped. Reading advances p_ for good, so a reader serves for one call.
    Template Read() {
        Template t;
        t.style = Dword();
        Dword();  // extended style
        int count = Word();
        t.x = Short();
        t.y = Short();
        t.cx = Short();
        t.cy = Short();
        SzOrOrd();  // menu
        SzOrOrd();  // class
        t.caption = Text();
        // The point size and font name are stored only when DS_SETFONT is set. Reading them
        // regardless would eat into the first item.
        if (t.style & DS_SETFONT) {
            t.pointSize = Word();
            t.font = Text();
        }
        for (int i = 0; i < count; ++i) {
            // Each item starts on a DWORD boundary, while the strings before it may end on any
            // WORD. Without this step the style would be read from padding.
            Align();
            Item item;
            item.style = Dword();
            Dword();
            item.x = Short();
            item.y = Short();
            item.cx = Short();
            item.cy = Short();
            // The ID is stored in 16 bits. Going through short turns 0xFFFF into -1, which is how
            // the expected tables write controls without an ID of their own.
            item.id = static_cast<short>(Word());
            item.cls = ClassName(SzOrOrd());
            item.text = SzOrOrd();
            // The count is in bytes and does not include itself. Word() has already stepped over
            // it, so a count of 0 skips nothing more.
            p_ += Word();  // creation data
            t.items.push_back(item);
        }
        return t;
    }

  private:
    // Copying the bytes avoids any demand on the alignment of p_ and any cast of the BYTE pointer
    // to another type.
    WORD Word() {
        WORD w;
        std::memcpy(&w, p_, 2);
        p_ += 2;
        return w;
    }
    short Short() { return static_cast<short>(Word()); }
    DWORD Dword() {
        DWORD d;
        std::memcpy(&d, p_, 4);
        p_ += 4;
        return d;
    }
    // This rounds the address itself, not the offset from the start, so it relies on the template
    // beginning on a DWORD boundary.
    void Align() {
        while (reinterpret_cast<uintptr_t>(p_) % 4 != 0) ++p_;
    }
    // Reads 16-bit characters up to and including the terminating zero. Anything beyond ASCII
    // becomes '?', so expected texts can only match in ASCII. An empty string still consumes one
    // WORD.
    std::string Text() {
        std::string s;
        for (WORD c = Word(); c != 0; c = Word()) s += c < 128 ? char(c) : '?';
        return s;
    }
    // Reads a field that holds either a string or a number. The first WORD is only peeked at:
    // 0xFFFF announces a number in the next WORD, so 0xFFFF 0x006B gives "#107". Otherwise that
    // WORD is the text's first character, or the zero of an absent menu, class or text.
    std::string SzOrOrd() {
        WORD first;
        std::memcpy(&first, p_, 2);
        if (first == 0xFFFF) {
            p_ += 2;
            return "#" + std::to_string(Word());
        }
        return Text();
    }
    // Class names are matched without regard to case, as Windows matches them;
    // the resource compiler may store them in capitals or as atoms.
    static std::string ClassName(const std::string& s) {
        // SzOrOrd writes numbers in decimal, so the predefined button class 0x80 arrives here as
        // "#128". A number not listed here passes through unchanged.
        if (s == "#128") return "BUTTON";
        if (s == "#129") return "EDIT";
        if (s == "#130") return "STATIC";
        std::string upper = s;
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }
    // The next unread byte, moved on by every read.
    const BYTE* p_;
};

// ExpectItems compares whole style words, so these constants spell out every bit, including the
// child and visible bits common to all controls.
const DWORD kChild = WS_CHILD | WS_VISIBLE;
const DWORD kRadio = kChild | BS_AUTORADIOBUTTON | WS_TABSTOP;
const DWORD kCheck = kChild | BS_AUTOCHECKBOX | WS_TABSTOP;
// SS_LEFT is zero, so this equals kChild; it is named for the reader of the tables.
const DWORD kLabel = kChild | SS_LEFT;
const DWORD kGroupBox = kChild | BS_GROUPBOX;
const DWORD kCustom = kChild | WS_TABSTOP;
const DWORD kDialog = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT;

// A missing template is reported with EXPECT, since ASSERT needs a function returning void. The
// empty result then makes the caller's comparisons fail instead of dereferencing null.
Template LoadTemplate(HMODULE module, int id) {
    // RT_DIALOG follows the UNICODE setting, whereas the A function needs a narrow pointer, hence
    // the number spelled out.
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5));  // RT_DIALOG
    EXPECT_NE(found, nullptr) << "template " << id;
    if (found == nullptr) return {};
    // The resource memory belongs to the module and needs no release. The Template holds copies
    // only.
    return TemplateReader(LockResource(LoadResource(module, found))).Read();
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Compares by position, so a control that moved in the template fails even if nothing else about
// it changed. The ASSERT leaves only this function, which is why callers check the size again
// before indexing.
void ExpectItems(const std::vector<Item>& actual, const std::vector<Item>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const Item& a = actual[i];
        const Item& e = expected[i];
        SCOPED_TRACE(testing::Message()
                     << "item " << i << " (" << e.id << " \"" << e.text << "\")");
        EXPECT_EQ(a.id, e.id);
        EXPECT_EQ(a.cls, Upper(e.cls));
        // An empty text expected of a static means "not compared here"; the tests look at those
        // lines separately. For other classes empty really means empty, as with the edits and
        // spinners.
        if (!e.text.empty() || a.cls != "STATIC") {
            EXPECT_EQ(a.text, e.text);
        }
        EXPECT_EQ(a.x, e.x);
        EXPECT_EQ(a.y, e.y);
        EXPECT_EQ(a.cx, e.cx);
        EXPECT_EQ(a.cy, e.cy);
        EXPECT_EQ(a.style, e.style)
            << std::hex << "style 0x" << a.style << " expected 0x" << e.style;
    }
}

// Adds an edit and the spinner touching its right side, in that order. At x = 120 the edit spans
// 120 to 148 and the spinner 148 to 158, together as wide as a 38-unit colour swatch.
void AddPair(std::vector<Item>& items, int edit, int spinner, int x, int y) {
    items.push_back({edit, "CustEdit", "", x, y, 28, 10, kCustom});
    items.push_back({spinner, "SpinnerControl", "", x + 28, y, 10, 10, kCustom});
}

using DialogTemplates = PluginFixture;

TEST_F(DialogTemplates, SetupDialogTemplate) {
    Template t = LoadTemplate(Module(), IDD_SETUP_DIALOG);
    EXPECT_EQ(t.style, kDialog);
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(t.cx, 352);
    EXPECT_EQ(t.cy, 281);
    EXPECT_EQ(t.caption, "Selvane");
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_EQ(t.font, "MS Sans Serif");

    // The order of rows is part of the test, as it sets the tab order and the groups. A group runs
    // from one WS_GROUP to the next: 1004 opens one that takes in 1001 and 1002, and 1012 ends it.
    std::vector<Item> e = {
        {IDOK, "Button", "OK", 235, 261, 50, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP},
        {IDCANCEL, "Button", "Cancel", 291, 261, 50, 14, kChild | BS_PUSHBUTTON | WS_TABSTOP},
        {1004, "Button", "Entire Image", 15, 20, 95, 10, kRadio | WS_GROUP},
        {1001, "Button", "Material Effects Channel", 15, 35, 95, 10, kRadio},
        {1002, "Button", "Object Channel", 15, 50, 67, 10, kRadio},
        {1012, "Button", "Entire Source", 15, 100, 95, 10, kRadio | WS_GROUP},
        {1005, "Button", "Color", 15, 115, 95, 10, kRadio},
        {1006, "Button", "Alpha Channel", 15, 145, 95, 10, kRadio},
        {1007, "Button", "Edge", 15, 190, 95, 10, kRadio},
        {1021, "Button", "Constrain Boundary to Source", 190, 20, 120, 10, kCheck | WS_GROUP},
        {1017, "Button", "Self-Propagating Boundary", 190, 35, 99, 10, kCheck | WS_GROUP},
        {1014, "Button", "Material Effects Channel", 190, 100, 95, 10, kCheck | WS_GROUP},
        {1015, "Button", "Object Channel", 190, 115, 95, 10, kCheck},
        {1016, "Button", "Color", 190, 130, 95, 10, kCheck},
        {1019, "Button", "Alpha Channel", 190, 175, 95, 10, kCheck},
        {1020, "Button", "Outline Only", 35, 235, 95, 10, kCheck | WS_GROUP},
        {1008, "Button", "Tint Source Color", 200, 160, 95, 10, kRadio | WS_GROUP},
        {1009, "Button", "User Color", 200, 145, 95, 10, kRadio},
        {1010, "Button", "Source Color Brightness", 200, 190, 95, 10, kRadio | WS_GROUP},
        {1011, "Button", "User Alpha Value", 200, 205, 95, 10, kRadio},
    };
    AddPair(e, 1026, 1046, 120, 35);
    AddPair(e, 1027, 1047, 120, 50);
    e.push_back({1013, "ColorSwatch", "", 120, 115, 38, 10, kCustom});
    AddPair(e, 1030, 1050, 120, 130);
    AddPair(e, 1031, 1051, 120, 160);
    AddPair(e, 1034, 1054, 120, 175);
    AddPair(e, 1032, 1052, 120, 205);
    AddPair(e, 1036, 1056, 120, 220);
    AddPair(e, 1038, 1058, 295, 50);
    AddPair(e, 1039, 1059, 295, 65);
    AddPair(e, 1028, 1048, 295, 100);
    AddPair(e, 1029, 1049, 295, 115);
    e.push_back({1018, "ColorSwatch", "", 295, 145, 38, 10, kCustom});
    AddPair(e, 1033, 1053, 295, 205);
    std::vector<Item> rest = {
        {-1, "Static", "Boundary Tolerance", 210, 65, 75, 10, kLabel},
        {-1, "Static", "Boundary Width", 210, 50, 75, 10, kLabel},
        {-1, "Static", "Tolerance", 35, 130, 55, 10, kLabel},
        {-1, "Static", "Minimum", 35, 160, 75, 10, kLabel},
        {-1, "Static", "Maximum", 35, 175, 75, 10, kLabel},
        {-1, "Static", "Minimum", 35, 205, 75, 10, kLabel},
        {-1, "Static", "Maximum", 35, 220, 75, 10, kLabel},
        {-1, "Button", "Source", 5, 5, 163, 75, kGroupBox},
        {-1, "Static", "", 5, 255, 168, 10, kLabel | WS_GROUP},
        {-1, "Static", "", 5, 266, 168, 10, kLabel | WS_GROUP},
        {-1, "Button", "Input Channel", 5, 85, 163, 165, kGroupBox},
        {-1, "Button", "Input Channel Options", 180, 5, 163, 75, kGroupBox},
    };
    e.insert(e.end(), rest.begin(), rest.end());
    // This pair stands after the labels and group boxes in the template, apart from the other
    // pairs, so it cannot be moved up to join them.
    AddPair(e, 1035, 1055, 295, 160);
    e.push_back({-1, "Button", "Output Channel", 180, 85, 163, 165, kGroupBox});
    ExpectItems(t.items, e);

    // The footer: the maintainers' copyright line with the e-mail address, then
    // the web address.
    ASSERT_EQ(t.items.size(), e.size());
    // Indexes follow from the table: 20 buttons take 0 to 19, the pairs and swatches 20 to 45, and
    // rest starts at 46, so its two empty statics are 54 and 55. Adding a control before them
    // shifts both.
    const std::string& copyright = t.items[54].text;
    const std::string& web = t.items[55].text;
    EXPECT_NE(copyright.find("(c) 2026"), std::string::npos) << copyright;
    EXPECT_NE(copyright.find("@selvane.example"), std::string::npos) << copyright;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(web.rfind("https://", 0), 0u) << web;
}

TEST_F(DialogTemplates, AboutBoxTemplate) {
    Template t = LoadTemplate(Module(), IDD_ABOUT_BOX);
    // Unlike the Setup dialog, this one carries WS_VISIBLE in its template.
    EXPECT_EQ(t.style, kDialog | WS_VISIBLE);
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(t.cx, 197);
    EXPECT_EQ(t.cy, 92);
    EXPECT_EQ(t.caption, "About Selvane");
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_EQ(t.font, "MS Sans Serif");
    const DWORD text = kChild | SS_RIGHT | WS_GROUP;
    std::vector<Item> e = {
        {IDOK, "Button", "OK", 140, 72, 50, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP},
        {-1, "Static", "Selvane", 64, 12, 120, 9, text},
        {-1, "Static", "Version 2.0b1", 64, 22, 120, 9, text},
        {-1, "Static", "", 64, 42, 120, 9, text},
        {-1, "Button", "", 5, 4, 186, 62, kGroupBox},
        {-1, "Static", "", 64, 32, 120, 9, text},
        {-1, "Static", "", 64, 52, 120, 9, text},
        {-1, "Static", "#107", 10, 13, 44, 46, kChild | SS_BITMAP | WS_BORDER},
    };
    ExpectItems(t.items, e);
    ASSERT_EQ(t.items.size(), e.size());
    // Items 3, 5 and 6 are the statics left empty in the table, which ExpectItems passed over.
    EXPECT_NE(t.items[3].text.find("@selvane.example"), std::string::npos) << t.items[3].text;
    EXPECT_NE(t.items[5].text.find("(c) 2026"), std::string::npos) << t.items[5].text;
    EXPECT_EQ(t.items[6].text.rfind("https://", 0), 0u) << t.items[6].text;
}

// ---- the opened dialogs' layout ---------------------------------------------

std::string ClassOf(HWND w) {
    // The name comes back as the class was registered, such as "Static", not in capitals as
    // TemplateReader gives it. Comparing the two needs Upper.
    char name[64] = "";
    GetClassNameA(w, name, sizeof name);
    return name;
}

// A control as laid out: its kind, its text and font, and where it stands in
// dialog client pixels.
struct Placed {
    HWND window;
    std::string cls;
    LONG style;
    std::string text;
    // Borrowed from the control, or from the DialogFont in a modelled layout. It must outlive any
    // measuring.
    HFONT font;
    RECT rect;
};

// Where a control puts ink, in dialog client coordinates: a text's own extent
// (aligned as its style says), a box or button whole.
struct Ink {
    std::string what;
    RECT rect;
    // Group boxes surround other controls, so they are left out of the overlap check and get a
    // check of their own.
    bool groupBox;
};

// The list pointer refers to a local of ChildrenOf, which is valid because the enumeration
// finishes before that function returns. Returning FALSE would stop it early.
BOOL CALLBACK CollectChild(HWND child, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
    return TRUE;
}

// Includes children of children, so a control that made windows of its own would add entries and
// upset the matching with the template's items.
std::vector<HWND> ChildrenOf(HWND dialog) {
    std::vector<HWND> children;
    EnumChildWindows(dialog, CollectChild, reinterpret_cast<LPARAM>(&children));
    return children;
}

// The low style bits hold one value, not separate flags, so they must be masked and compared
// whole. Testing SS_BITMAP with a plain AND would also match other types.
bool IsPicture(const Placed& p) {
    return p.cls == "Static" && (p.style & SS_TYPEMASK) == SS_BITMAP;
}

// The opened dialog's controls where the dialog manager put them.
std::vector<Placed> PlacedIn(HWND dialog) {
    std::vector<Placed> placed;
    for (HWND c : ChildrenOf(dialog)) {
        RECT r;
        GetWindowRect(c, &r);
        // The two points are the corners of the rectangle, converted from screen to dialog client
        // coordinates.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        placed.push_back({c, ClassOf(c), GetWindowLongA(c, GWL_STYLE), WindowText(c),
                          reinterpret_cast<HFONT>(SendMessageA(c, WM_GETFONT, 0, 0)), r});
    }
    return placed;
}

// Gives the face actually selected, which may differ from the one asked for. The old font is put
// back so that the caller can delete this one.
std::string FaceOf(HDC dc, HFONT font) {
    HGDIOBJ old = SelectObject(dc, font);
    char face[LF_FACESIZE] = "";
    GetTextFaceA(dc, sizeof face, face);
    SelectObject(dc, old);
    return face;
}

// Returns one entry per control, in the same order, and adds a message to clipped for each text
// that does not fit. Controls without text to measure keep their whole rectangle.
std::vector<Ink> InkOf(const std::vector<Placed>& placed, std::vector<std::string>* clipped) {
    HDC dc = GetDC(nullptr);
    std::vector<Ink> inks;
    for (const Placed& p : placed) {
        const RECT& r = p.rect;
        bool isText = p.cls == "Static" && !IsPicture(p);
        Ink ink{IsPicture(p) ? "the picture" : p.cls + " \"" + p.text + "\"", r, false};
        bool isBox = p.cls == "Button" && ((p.style & BS_TYPEMASK) == BS_AUTOCHECKBOX ||
                                           (p.style & BS_TYPEMASK) == BS_AUTORADIOBUTTON);
        ink.groupBox = p.cls == "Button" && (p.style & BS_TYPEMASK) == BS_GROUPBOX;
        if ((isText || isBox) && !p.text.empty()) {
            HGDIOBJ old = SelectObject(dc, p.font);
            RECT need = {0, 0, 0, 0};
            // DT_CALCRECT only measures. The rectangle starts at 0,0, so its right and bottom are
            // the width and height.
            DrawTextA(dc, p.text.c_str(), -1, &need, DT_CALCRECT | DT_SINGLELINE);
            SelectObject(dc, old);
            int width = need.right;
            // A check or radio box needs its mark and a gap before the text.
            int mark = isBox ? GetSystemMetrics(SM_CXMENUCHECK) + 4 : 0;
            // For example, a box 143 pixels wide with a mark of 17 leaves 126 for its text.
            int room = (r.right - r.left) - mark;
            if (width > room || need.bottom > r.bottom - r.top)
                clipped->push_back(ink.what + ": needs " + std::to_string(width) + "x" +
                                   std::to_string(need.bottom) + ", has " + std::to_string(room) +
                                   "x" + std::to_string(r.bottom - r.top) + " in " +
                                   FaceOf(dc, p.font));
            // Shrinks the ink to the text, so that an empty part of a label may lie under a
            // neighbour. A right-aligned text 50 wide in a control from 100 to 220 inks 170 to
            // 220.
            if (isText && (p.style & SS_TYPEMASK) == SS_RIGHT) ink.rect.left = r.right - width;
            if (isText && (p.style & SS_TYPEMASK) == SS_LEFT) ink.rect.right = r.left + width;
            if (isBox) ink.rect.right = std::min<LONG>(r.right, r.left + mark + width);
        }
        inks.push_back(ink);
    }
    ReleaseDC(nullptr, dc);
    return inks;
}

// Failures are only added, never fatal, so one run lists every clipped, overlapping and crossing
// control.
void ExpectTidyLayout(const std::vector<Placed>& placed) {
    std::vector<std::string> clipped;
    std::vector<Ink> inks = InkOf(placed, &clipped);
    for (const std::string& c : clipped) ADD_FAILURE() << "clipped: " << c;
    for (size_t i = 0; i < inks.size(); ++i)
        for (size_t j = i + 1; j < inks.size(); ++j) {
            if (inks[i].groupBox || inks[j].groupBox) continue;
            RECT both;
            // Rectangles that merely touch do not intersect, so an edit and its spinner side by
            // side pass.
            if (IntersectRect(&both, &inks[i].rect, &inks[j].rect))
                ADD_FAILURE() << "overlap: " << inks[i].what << " and " << inks[j].what;
        }
    // Group boxes hold what stands inside them without cutting through it.
    for (const Ink& g : inks) {
        if (!g.groupBox) continue;
        for (const Ink& c : inks) {
            if (c.groupBox) continue;
            RECT both;
            if (!IntersectRect(&both, &g.rect, &c.rect)) continue;
            // If the common part equals the control, the control lies wholly inside the box. With
            // a box from 0 to 100 and a control from 90 to 110, the common part ends at 100 and
            // the control is reported.
            if (!EqualRect(&both, &c.rect)) ADD_FAILURE() << c.what << " crosses " << g.what;
        }
    }
}

void ExpectTidyLayout(HWND dialog) {
    std::vector<Placed> placed = PlacedIn(dialog);
    HDC dc = GetDC(nullptr);
    SCOPED_TRACE("in " +
                 FaceOf(dc, reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0))));
    ReleaseDC(nullptr, dc);
    ExpectTidyLayout(placed);
}

// The dialog as the dialog manager would lay it out in another font: dialog
// units scale with the font's average character width and height, while the
// picture keeps its size in pixels. The template's font name resolves to
// whatever the machine has, so the layout must hold in every font it might get.
struct DialogFont {
    // Owned by whoever called MakeDialogFont, who must delete it.
    HFONT font = nullptr;
    int unitX = 0, unitY = 0;  // pixels per 4 horizontal and per 8 vertical dialog units
};

DialogFont MakeDialogFont(int pointSize, const std::string& face) {
    DialogFont f;
    HDC dc = GetDC(nullptr);
    // A negative height asks for the character height without internal leading. For 8 points at 96
    // dpi it is -11, from 10.67 rounded.
    f.font = CreateFontA(-MulDiv(pointSize, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0,
                         FW_DONTCARE, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, PROOF_QUALITY,
                         FF_DONTCARE, face.c_str());
    HGDIOBJ old = SelectObject(dc, f.font);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE size;
    GetTextExtentPoint32A(dc, alphabet, 52, &size);
    TEXTMETRICA metrics;
    GetTextMetricsA(dc, &metrics);
    // The average width of the 52 letters, rounded to the nearest pixel in integers: 338 / 26 is
    // 13, and (13 + 1) / 2 gives 7 for an average of 6.5.
    f.unitX = (size.cx / 26 + 1) / 2;
    f.unitY = metrics.tmHeight;
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return f;
}

// Pairs controls and template items by index, so both must be in the same order; the caller checks
// this. Class, style and text come from the opened dialog, and only font and rectangle are
// replaced.
std::vector<Placed> PlacedInFont(const std::vector<Placed>& opened, const Template& t,
                                 const DialogFont& f) {
    std::vector<Placed> placed;
    for (size_t i = 0; i < opened.size() && i < t.items.size(); ++i) {
        const Item& item = t.items[i];
        Placed p = opened[i];
        p.font = f.font;
        // MulDiv rounds to the nearest: x = 235 with unitX 6 is 352.5 and becomes 353.
        RECT r = {MulDiv(item.x, f.unitX, 4), MulDiv(item.y, f.unitY, 8), 0, 0};
        // Sizes are mapped on their own, as the dialog manager maps them.
        int cx = MulDiv(item.cx, f.unitX, 4), cy = MulDiv(item.cy, f.unitY, 8);
        // The picture's position scales with the font but its size does not, so the size is taken
        // from the opened window instead of the template.
        if (IsPicture(p)) {
            cx = opened[i].rect.right - opened[i].rect.left;
            cy = opened[i].rect.bottom - opened[i].rect.top;
        }
        r.right = r.left + cx;
        r.bottom = r.top + cy;
        p.rect = r;
        placed.push_back(p);
    }
    return placed;
}

// The faces a dialog's "MS Sans Serif" comes out as: on Windows itself, and
// under Wine whichever of these the machine has, Wine's own fonts among them.
const char* const kDialogFaces[] = {
    "MS Sans Serif",   "Microsoft Sans Serif",
    "Tahoma",          "Arial",
    "Liberation Sans", "Arimo",
    "Nimbus Sans",     "Helvetica",
    "DejaVu Sans",     "Bitstream Vera Sans",
    "Noto Sans",       "FreeSans",
    "Open Sans",       "Cantarell",
    "Ubuntu",
};

// Every text fits and nothing overlaps in the font the dialog got, and in every
// other face it might get that is installed here. The model of the layout is
// first checked against the opened dialog in its own font.
void ExpectTidyInEveryFont(HWND dialog, const Template& t) {
    ExpectTidyLayout(dialog);
    const std::vector<Placed> opened = PlacedIn(dialog);
    // A mismatch would pair controls with the wrong items, so it ends the check here. Only this
    // function returns, and the caller still closes the dialog.
    ASSERT_EQ(opened.size(), t.items.size());
    for (size_t i = 0; i < opened.size(); ++i)
        ASSERT_EQ(Upper(opened[i].cls), t.items[i].cls) << "item " << i;

    // Taken after the ASSERTs, whose early return would otherwise skip its release.
    HDC dc = GetDC(nullptr);
    const std::string own =
        FaceOf(dc, reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0)));

    DialogFont same = MakeDialogFont(t.pointSize, t.font);
    const std::vector<Placed> model = PlacedInFont(opened, t, same);
    for (size_t i = 0; i < model.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "item " << i << " " << model[i].cls << " \""
                                        << model[i].text << "\" in " << own);
        const RECT& m = model[i].rect;
        const RECT& o = opened[i].rect;
        // Exact to the pixel. A difference means the model does not follow the dialog manager, and
        // the results for the other faces below would prove little.
        EXPECT_TRUE(EqualRect(&m, &o))
            << "modelled " << m.left << "," << m.top << " to " << m.right << "," << m.bottom
            << ", opened " << o.left << "," << o.top << " to " << o.right << "," << o.bottom;
    }
    DeleteObject(same.font);

    for (const char* face : kDialogFaces) {
        DialogFont f = MakeDialogFont(t.pointSize, face);
        // A face the machine lacks comes out as another one: nothing to learn.
        if (FaceOf(dc, f.font) == face) {
            SCOPED_TRACE(std::string("in ") + face);
            ExpectTidyLayout(PlacedInFont(opened, t, f));
        }
        // Done after the measuring, which still uses the handle, and also for a face that was
        // passed over.
        DeleteObject(f.font);
    }
    ReleaseDC(nullptr, dc);
}

TEST_F(DialogTemplates, SetupDialogLabelsFitAndNothingOverlaps) {
    ModalScript script;
    HWND dialog = nullptr;
    const Template t = LoadTemplate(Module(), IDD_SETUP_DIALOG);
    script.OnWindow("Selvane", &dialog).Then([&] {
        ExpectTidyInEveryFont(dialog, t);
        // Closes the dialog so that OpenSetupDialog returns; without it the modal call would go on
        // waiting. It comes last because the checks need the window.
        PostClick(dialog, IDCANCEL);
        return true;
    });
    EXPECT_EQ(script.Run([&] { return filter->OpenSetupDialog(host); }), 0);
    // The return value alone does not show that the layout step ran, so the script's completion is
    // checked as well.
    EXPECT_TRUE(script.Finished()) << script.Failure();
}

TEST_F(DialogTemplates, AboutBoxTextsFitAndNothingOverlaps) {
    ModalScript script;
    HWND box = nullptr;
    const Template t = LoadTemplate(Module(), IDD_ABOUT_BOX);
    script.OnWindow("About Selvane", &box).Then([&] {
        ExpectTidyInEveryFont(box, t);
        PostClick(box, IDOK);
        return true;
    });
    // Closed with OK, the About box returns 1, where the cancelled Setup dialog returns 0.
    EXPECT_EQ(script.Run([&] { return filter->OpenAboutBox(host); }), 1);
    EXPECT_TRUE(script.Finished()) << script.Failure();
}

}  // namespace
