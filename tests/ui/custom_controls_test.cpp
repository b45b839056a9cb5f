// The host's spinner, edit box and colour swatch as real windows: what a user
// sees in the edit box, what typing, clicking and dragging do, and the bindings.

#include "host/custom_controls.h"

#include <colordlg.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ui/modal_driver.h"

namespace {

struct Notification {
    UINT message;
    int id;
    int high;
};

std::vector<Notification> notifications;

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == CC_SPINNER_CHANGE || message == CC_SPINNER_BUTTONUP ||
        message == CC_COLOR_CHANGE) {
        notifications.push_back({message, LOWORD(wParam), HIWORD(wParam)});
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

int CountOf(UINT message) {
    int n = 0;
    for (const Notification& x : notifications) n += x.message == message;
    return n;
}

// The dialog calls the interfaces' operations by their place in the host's
// tables. A virtual member pointer holds 1 + the byte offset of its slot in the
// Itanium C++ ABI that GCC uses.
template <typename MemberPointer>
long SlotOf(MemberPointer member) {
    static_assert(sizeof(MemberPointer) == 2 * sizeof(ptrdiff_t), "Itanium member pointer");
    ptrdiff_t words[2];
    std::memcpy(words, &member, sizeof words);
    if ((words[0] & 1) == 0) return -1;
    return long((words[0] - 1) / ptrdiff_t(sizeof(void*)));
}

TEST(CustomControlTables, OperationsStandInTheHostsOrder) {
    EXPECT_EQ(SlotOf(&ISpinnerControl::GetHwnd), 0);
    EXPECT_EQ(SlotOf(&ISpinnerControl::IsIndeterminate), 1);
    EXPECT_EQ(SlotOf(&ISpinnerControl::ReadFloat), 2);
    EXPECT_EQ(SlotOf(&ISpinnerControl::ReadInt), 3);
    EXPECT_EQ(SlotOf(&ISpinnerControl::SetIntValue), 4);
    EXPECT_EQ(SlotOf(&ISpinnerControl::SetFloatValue), 5);
    EXPECT_EQ(SlotOf(&ISpinnerControl::SetFloatRange), 6);
    EXPECT_EQ(SlotOf(&ISpinnerControl::SetIntRange), 7);
    EXPECT_EQ(SlotOf(&ISpinnerControl::BindEdit), 8);
    EXPECT_EQ(SlotOf(&ISpinnerControl::SetScale), 9);
    EXPECT_EQ(SlotOf(&ISpinnerControl::SetIndeterminate), 10);
    EXPECT_EQ(SlotOf(&IColorSwatch::GetHwnd), 0);
    EXPECT_EQ(SlotOf(&IColorSwatch::ReadColor), 1);
    EXPECT_EQ(SlotOf(&IColorSwatch::SetColor), 2);
}

const int kEditId = 11;
const int kSpinnerId = 12;
const int kSwatchId = 13;
const int kOtherId = 14;

class CustomControls : public ::testing::Test {
  protected:
    void SetUp() override {
        InitCustomControls(GetModuleHandleA(nullptr));
        static const bool registered = [] {
            WNDCLASSA wc = {};
            wc.lpfnWndProc = ParentProc;
            wc.hInstance = GetModuleHandleA(nullptr);
            wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
            wc.lpszClassName = "SelvaneControlsTestParent";
            return RegisterClassA(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        parent = CreateWindowExA(0, "SelvaneControlsTestParent", "Controls",
                                 WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                                 nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(parent, nullptr);
        edit = Child("CustEdit", kEditId, 20, 20, 42, 16);
        spinner = Child("SpinnerControl", kSpinnerId, 62, 20, 15, 16);
        swatch = Child("ColorSwatch", kSwatchId, 20, 60, 57, 16);
        other = Child("CustEdit", kOtherId, 20, 100, 42, 16);
        ASSERT_TRUE(edit && spinner && swatch && other);
        Pump();
        notifications.clear();
    }

    void TearDown() override {
        if (spin != nullptr) ReleaseISpinner(spin);
        DestroyWindow(parent);
        Pump();
        EXPECT_EQ(LiveSpinnerBindings(), 0);
        EXPECT_EQ(LiveColorSwatchBindings(), 0);
    }

    HWND Child(const char* cls, int id, int x, int y, int w, int h) {
        return CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, x, y, w, h, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               GetModuleHandleA(nullptr), nullptr);
    }

    ISpinnerControl* IntSpinner(int minimum, int maximum, int value) {
        spin = GetISpinner(spinner);
        spin->BindEdit(edit, SpinnerInteger);
        spin->SetIntRange(minimum, maximum, 0);
        spin->SetIntValue(value, 0);
        return spin;
    }
    ISpinnerControl* RealSpinner(float minimum, float maximum, float value) {
        spin = GetISpinner(spinner);
        spin->BindEdit(edit, SpinnerReal);
        spin->SetFloatRange(minimum, maximum, 0);
        spin->SetFloatValue(value, 0);
        return spin;
    }

    std::string EditText() { return WindowText(edit); }

    void Type(const std::string& text) {
        TypeAndEnter(parent, kEditId, text);
        Pump();
    }

    void PressArrow(bool up) {
        RECT r;
        GetClientRect(spinner, &r);
        LPARAM at = MAKELPARAM(r.right / 2, up ? 2 : r.bottom - 2);
        SendMessageA(spinner, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageA(spinner, WM_LBUTTONUP, 0, at);
    }

    HWND parent = nullptr;
    HWND edit = nullptr;
    HWND spinner = nullptr;
    HWND swatch = nullptr;
    HWND other = nullptr;
    ISpinnerControl* spin = nullptr;
};

TEST_F(CustomControls, BindingsExistOnlyForTheirOwnClassAndAreCounted) {
    EXPECT_EQ(GetISpinner(edit), nullptr);
    EXPECT_EQ(GetISpinner(swatch), nullptr);
    EXPECT_EQ(GetISpinner(nullptr), nullptr);
    EXPECT_EQ(GetIColorSwatch(spinner, 0, "x"), nullptr);
    EXPECT_EQ(LiveSpinnerBindings(), 0);
    EXPECT_EQ(LiveColorSwatchBindings(), 0);

    ISpinnerControl* a = GetISpinner(spinner);
    ISpinnerControl* b = GetISpinner(spinner);
    IColorSwatch* c = GetIColorSwatch(swatch, RGB(1, 2, 3), "t");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->GetHwnd(), spinner);
    EXPECT_EQ(c->GetHwnd(), swatch);
    EXPECT_EQ(LiveSpinnerBindings(), 2);
    EXPECT_EQ(LiveColorSwatchBindings(), 1);
    // Two bindings of one window share its value.
    a->SetIntValue(7, 0);
    EXPECT_EQ(b->ReadInt(), 7);
    ReleaseISpinner(a);
    ReleaseISpinner(b);
    ReleaseIColorSwatch(c);
    ReleaseISpinner(nullptr);
    ReleaseIColorSwatch(nullptr);
    EXPECT_EQ(LiveSpinnerBindings(), 0);
    EXPECT_EQ(LiveColorSwatchBindings(), 0);
}

TEST_F(CustomControls, BindingOutlivingItsWindowDoesNothing) {
    ISpinnerControl* s = IntSpinner(0, 10, 5);
    IColorSwatch* c = GetIColorSwatch(swatch, RGB(9, 9, 9), "t");
    DestroyWindow(spinner);
    DestroyWindow(swatch);
    EXPECT_EQ(s->ReadInt(), 0);
    EXPECT_EQ(s->ReadFloat(), 0.0f);
    s->SetIntValue(3, 1);
    c->SetColor(RGB(1, 1, 1), 1);
    EXPECT_EQ(c->ReadColor(), 0u);
    EXPECT_TRUE(notifications.empty());
    ReleaseIColorSwatch(c);
}

TEST_F(CustomControls, EditBoxShowsTheValueWithItsTypeWithinTheLimits) {
    struct Case {
        int type;
        float minimum, maximum, value;
        const char* shown;
        float read;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {SpinnerInteger, 0, 255, 17, "17", 17},
        {SpinnerInteger, 0, 255, 300, "255", 255},
        {SpinnerInteger, 0, 255, -4, "0", 0},
        {SpinnerInteger, 0, 65535, 65535, "65535", 65535},
        {SpinnerReal, 0, 100, 10, "10.0", 10},
        {SpinnerReal, 0, 100, 12.345f, "12.345", 12.345f},
        {SpinnerReal, 0, 100, 33.333333f, "33.333", 33.333333f},  // kept exact, shown short
        {SpinnerReal, 0, 100, 150, "100.0", 100},
        {SpinnerReal, 0, 100, nan, "0.0", 0},
        {SpinnerReal, 0, 100, inf, "100.0", 100},
        {SpinnerReal, 0, 100, -inf, "0.0", 0},
        {SpinnerReal, -100, 100, -150, "-100.0", -100},
        {SpinnerReal, -100, 100, -0.0f, "0.0", 0},
        {SpinnerReal, -100, 100, -2.5f, "-2.5", -2.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " value " << c.value);
        if (spin != nullptr) ReleaseISpinner(spin);
        ISpinnerControl* s = c.type == SpinnerInteger
                                 ? IntSpinner(int(c.minimum), int(c.maximum), int(c.value))
                                 : RealSpinner(c.minimum, c.maximum, c.value);
        EXPECT_EQ(EditText(), c.shown);
        EXPECT_EQ(s->ReadFloat(), c.read);
        EXPECT_EQ(s->ReadInt(), int(std::lround(c.read)));
    }
    // Setting up silently tells the parent nothing.
    EXPECT_TRUE(notifications.empty());
}

TEST_F(CustomControls, NarrowingTheLimitsBringsTheValueIn) {
    ISpinnerControl* s = IntSpinner(0, 255, 200);
    s->SetIntRange(0, 64, 0);
    EXPECT_EQ(s->ReadInt(), 64);
    EXPECT_EQ(EditText(), "64");
    // Limits given the wrong way round are the same limits.
    s->SetIntRange(10, 5, 0);
    EXPECT_EQ(s->ReadInt(), 10);
    EXPECT_TRUE(notifications.empty());
    s->SetIntValue(7, 1);
    EXPECT_EQ(CountOf(CC_SPINNER_CHANGE), 1);
    EXPECT_EQ(s->ReadInt(), 7);
}

TEST_F(CustomControls, TypedValueIsTakenOnEnterAndHeldWithinTheLimits) {
    ISpinnerControl* s = IntSpinner(0, 255, 10);
    struct Case {
        const char* typed;
        int value;
        const char* shown;
    };
    const Case cases[] = {
        {"42", 42, "42"},
        {"999", 255, "255"},
        {"-3", 0, "0"},
        {" 8", 8, "8"},
        {"abc", 8, "8"},     // letters are refused as typed; the empty box keeps
                             // the value
        {"1-2", 8, "8"},     // no number: the value is shown again
        {"12.6", 13, "13"},  // an integer box rounds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Type(c.typed);
        EXPECT_EQ(s->ReadInt(), c.value);
        EXPECT_EQ(EditText(), c.shown);
    }
    // One notification per change: 42, 255, 0, 8, 13.
    EXPECT_EQ(CountOf(CC_SPINNER_CHANGE), 5);
    for (const Notification& n : notifications) EXPECT_EQ(n.id, kSpinnerId);
}

TEST_F(CustomControls, RealBoxTakesDecimalsAndExponents) {
    ISpinnerControl* s = RealSpinner(-100, 100, 10);
    Type("12.5");
    EXPECT_EQ(s->ReadFloat(), 12.5f);
    EXPECT_EQ(EditText(), "12.5");
    Type("1e1");
    EXPECT_EQ(s->ReadFloat(), 10.0f);
    Type("-250");
    EXPECT_EQ(s->ReadFloat(), -100.0f);
    EXPECT_EQ(EditText(), "-100.0");
    Type("33.3");
    EXPECT_EQ(s->ReadFloat(), 33.3f);
}

TEST_F(CustomControls, LeavingTheBoxTakesTheTypedValueAndKeepsAnUntouchedOne) {
    ISpinnerControl* s = RealSpinner(0, 100, 33.333333f);
    SetFocus(edit);
    SetFocus(other);
    Pump();
    // The box showed "33.333"; leaving it unchanged does not round the value.
    EXPECT_EQ(s->ReadFloat(), 33.333333f);
    EXPECT_TRUE(notifications.empty());

    SetFocus(edit);
    SetWindowTextA(edit, "55");
    SetFocus(other);
    Pump();
    EXPECT_EQ(s->ReadFloat(), 55.0f);
    EXPECT_EQ(EditText(), "55.0");
    EXPECT_EQ(CountOf(CC_SPINNER_CHANGE), 1);
}

TEST_F(CustomControls, ArrowsStepTheValueAndStopAtTheLimits) {
    ISpinnerControl* s = IntSpinner(0, 3, 1);
    PressArrow(true);
    EXPECT_EQ(s->ReadInt(), 2);
    PressArrow(true);
    PressArrow(true);
    EXPECT_EQ(s->ReadInt(), 3);
    EXPECT_EQ(EditText(), "3");
    PressArrow(false);
    EXPECT_EQ(s->ReadInt(), 2);
    // A press that changes nothing (at the limit) tells nothing.
    EXPECT_EQ(CountOf(CC_SPINNER_CHANGE), 3);
    EXPECT_EQ(CountOf(CC_SPINNER_BUTTONUP), 4);

    ReleaseISpinner(spin);
    spin = nullptr;
    ISpinnerControl* r = RealSpinner(0, 100, 10);
    PressArrow(true);
    EXPECT_FLOAT_EQ(r->ReadFloat(), 10.1f);
    EXPECT_EQ(EditText(), "10.1");
    r->SetScale(2.5f);
    PressArrow(false);
    PressArrow(false);
    EXPECT_FLOAT_EQ(r->ReadFloat(), 5.1f);
}

TEST_F(CustomControls, ArrowKeysStepTheFocusedSpinner) {
    ISpinnerControl* s = IntSpinner(0, 255, 100);
    SetFocus(spinner);
    SendMessageA(spinner, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(s->ReadInt(), 101);
    SendMessageA(spinner, WM_KEYDOWN, VK_NEXT, 0);
    EXPECT_EQ(s->ReadInt(), 91);
    SendMessageA(spinner, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(s->ReadInt(), 90);
}

TEST_F(CustomControls, DraggingChangesTheValueByThePixel) {
    ISpinnerControl* s = IntSpinner(0, 255, 100);
    RECT r;
    GetClientRect(spinner, &r);
    int x = r.right / 2;
    SendMessageA(spinner, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, 2));
    EXPECT_EQ(s->ReadInt(), 101);  // the press alone steps once
    // Up by 10 pixels: the drag replaces the click's step.
    SendMessageA(spinner, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, -8 & 0xFFFF));
    EXPECT_EQ(s->ReadInt(), 110);
    // Far down: held at the minimum.
    SendMessageA(spinner, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, 200));
    EXPECT_EQ(s->ReadInt(), 0);
    SendMessageA(spinner, WM_LBUTTONUP, 0, MAKELPARAM(x, 200));
    EXPECT_EQ(EditText(), "0");
    bool sawDrag = false;
    for (const Notification& n : notifications)
        if (n.message == CC_SPINNER_CHANGE && n.high == 1) sawDrag = true;
    EXPECT_TRUE(sawDrag);
    EXPECT_EQ(CountOf(CC_SPINNER_BUTTONUP), 1);
    // Moving after the release changes nothing.
    SendMessageA(spinner, WM_MOUSEMOVE, 0, MAKELPARAM(x, 2));
    EXPECT_EQ(s->ReadInt(), 0);
}

TEST_F(CustomControls, IndeterminateSpinnerShowsNothingUntilSet) {
    ISpinnerControl* s = IntSpinner(0, 255, 5);
    s->SetIndeterminate(1);
    EXPECT_EQ(s->IsIndeterminate(), 1);
    EXPECT_EQ(EditText(), "");
    s->SetIntValue(6, 0);
    EXPECT_EQ(s->IsIndeterminate(), 0);
    EXPECT_EQ(EditText(), "6");
}

COLORREF PaintedColor(HWND window) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    RECT r;
    GetClientRect(window, &r);
    HDC dc = GetDC(window);
    COLORREF c = GetPixel(dc, r.right / 2, r.bottom / 2);
    ReleaseDC(window, dc);
    return c;
}

TEST_F(CustomControls, SwatchShowsItsColour) {
    IColorSwatch* c = GetIColorSwatch(swatch, RGB(200, 30, 90), "Input Color");
    EXPECT_EQ(c->ReadColor(), RGB(200, 30, 90));
    EXPECT_EQ(PaintedColor(swatch), RGB(200, 30, 90));
    c->SetColor(RGB(0, 128, 255), 0);
    EXPECT_EQ(c->ReadColor(), RGB(0, 128, 255));
    EXPECT_EQ(PaintedColor(swatch), RGB(0, 128, 255));
    EXPECT_TRUE(notifications.empty());
    c->SetColor(RGB(1, 2, 3), 1);
    EXPECT_EQ(CountOf(CC_COLOR_CHANGE), 1);
    ReleaseIColorSwatch(c);
}

// Clicks the swatch, checks the chooser it opens and sets red, green and blue
// there; `accept` presses OK, else Cancel.
void ChooseInChooser(HWND swatch, const char* title, int r, int g, int b, bool accept,
                     std::string* seenRgb) {
    ModalScript script;
    HWND chooser = nullptr;
    script.OnWindow(title, &chooser).Then([&] {
        *seenRgb = ItemText(chooser, COLOR_RED) + "," + ItemText(chooser, COLOR_GREEN) + "," +
                   ItemText(chooser, COLOR_BLUE);
        SetDlgItemInt(chooser, COLOR_RED, r, FALSE);
        SetDlgItemInt(chooser, COLOR_GREEN, g, FALSE);
        SetDlgItemInt(chooser, COLOR_BLUE, b, FALSE);
        PostClick(chooser, accept ? IDOK : IDCANCEL);
        return true;
    });
    script.Run([&] {
        SendMessageA(swatch, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        SendMessageA(swatch, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        return 0;
    });
    EXPECT_TRUE(script.Finished()) << script.Failure();
}

TEST_F(CustomControls, ClickingTheSwatchOpensTheColourChooserUnderItsTitle) {
    IColorSwatch* c = GetIColorSwatch(swatch, RGB(10, 20, 30), "Input Color");
    std::string seen;
    ChooseInChooser(swatch, "Input Color", 0, 128, 255, true, &seen);
    EXPECT_EQ(seen, "10,20,30");
    EXPECT_EQ(c->ReadColor(), RGB(0, 128, 255));
    EXPECT_EQ(CountOf(CC_COLOR_CHANGE), 1);

    ChooseInChooser(swatch, "Input Color", 1, 1, 1, false, &seen);
    EXPECT_EQ(seen, "0,128,255");
    EXPECT_EQ(c->ReadColor(), RGB(0, 128, 255));
    EXPECT_EQ(CountOf(CC_COLOR_CHANGE), 1);
    ReleaseIColorSwatch(c);
}

TEST_F(CustomControls, CenterWindowCentresOverTheParent) {
    HWND box = CreateWindowExA(0, "SelvaneControlsTestParent", "box", WS_POPUP | WS_VISIBLE, 0, 0,
                               120, 80, parent, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(CenterWindow(box, parent));
    RECT p, b;
    GetWindowRect(parent, &p);
    GetWindowRect(box, &b);
    EXPECT_NEAR((b.left + b.right) / 2, (p.left + p.right) / 2, 1);
    EXPECT_NEAR((b.top + b.bottom) / 2, (p.top + p.bottom) / 2, 1);
    EXPECT_EQ(b.right - b.left, 120);
    // Without a parent: within the work area.
    EXPECT_TRUE(CenterWindow(box, nullptr));
    RECT area;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    GetWindowRect(box, &b);
    EXPECT_NEAR((b.left + b.right) / 2, (area.left + area.right) / 2, 1);
    EXPECT_FALSE(CenterWindow(nullptr, parent));
    DestroyWindow(box);
}

}  // namespace
