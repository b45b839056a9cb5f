#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "host/custom_controls.h"

// The colour chooser's declarations need windows.h, which the header brings.
#include <commdlg.h>

// Each control window owns its state (made on WM_NCCREATE, freed on
// WM_NCDESTROY). A binding only names the window and finds the state again on
// every call, so a binding that outlives its window does nothing instead of
// touching freed memory.

namespace {

const char kEditClass[] = "CustEdit";
const char kSpinnerClass[] = "SpinnerControl";
const char kSwatchClass[] = "ColorSwatch";
// Property of a bound edit box: the spinner window it belongs to.
const char kSpinnerOfEdit[] = "SelvaneSpinnerOfEdit";

// Messages private to the classes.
const UINT kTakeTypedText = WM_USER + 1;  // edit -> spinner: the user finished typing

const UINT_PTR kRepeatTimer = 1;
const UINT kFirstRepeatMs = 400;
const UINT kRepeatMs = 60;
const int kDragThresholdPixels = 3;
const int kTextCapacity = 64;

int liveSpinnerBindings = 0;
int liveSwatchBindings = 0;
WNDPROC editProc = nullptr;
int editExtraBytes = 0;

// ---------------------------------------------------------------------------
// Spinner state and value rules

struct SpinnerState {
    HWND self = nullptr;
    HWND edit = nullptr;
    int type = SpinnerInteger;
    // Reals hold float values and integers whole numbers; a double holds both exactly.
    double value = 0.0;
    double minimum = INT_MIN;
    double maximum = INT_MAX;
    double step = 0.1f;
    bool indeterminate = false;
    int pressedPart = 0;  // +1 upper arrow, -1 lower arrow, 0 none
    bool dragging = false;
    int anchorY = 0;
    double anchorValue = 0.0;
    bool focused = false;
};

SpinnerState* SpinnerOf(HWND window) {
    if (window == nullptr || !IsWindow(window)) return nullptr;
    char name[32];
    if (GetClassNameA(window, name, sizeof name) == 0 || std::strcmp(name, kSpinnerClass) != 0)
        return nullptr;
    return reinterpret_cast<SpinnerState*>(GetWindowLongPtrA(window, 0));
}

double FloatLimit(double v) {
    if (v > 3.4028234663852886e38) return 3.4028234663852886e38;
    if (v < -3.4028234663852886e38) return -3.4028234663852886e38;
    return v;
}

// Brings a requested value into the spinner's type and limits. Any input gives
// a defined result: NaN goes to the minimum, everything else to the nearer limit.
double HoldValue(const SpinnerState& s, double v) {
    if (std::isnan(v)) v = s.minimum;
    if (v < s.minimum) v = s.minimum;
    if (v > s.maximum) v = s.maximum;
    if (s.type == SpinnerInteger) {
        v = std::round(v);
        if (v < INT_MIN) v = INT_MIN;
        if (v > INT_MAX) v = INT_MAX;
        // Rounding may step past a fractional limit.
        if (v < s.minimum) v += 1.0;
        if (v > s.maximum) v -= 1.0;
    } else {
        v = static_cast<float>(FloatLimit(v));
    }
    return v;
}

void FormatValue(const SpinnerState& s, char* text, size_t size) {
    if (s.indeterminate) {
        text[0] = '\0';
    } else if (s.type == SpinnerInteger) {
        std::snprintf(text, size, "%d", static_cast<int>(s.value));
    } else {
        double v = s.value == 0.0 ? 0.0 : s.value;  // no "-0.0"
        std::snprintf(text, size, "%.3f", v);
        // Shortest of up to three decimals, keeping one so the type shows.
        size_t n = std::strlen(text);
        while (n > 0 && text[n - 1] == '0' && n >= 2 && text[n - 2] != '.') text[--n] = '\0';
        if (std::strcmp(text, "-0.0") == 0) std::strcpy(text, "0.0");
    }
}

void ShowValue(const SpinnerState& s) {
    if (s.edit == nullptr || !IsWindow(s.edit)) return;
    char text[kTextCapacity];
    FormatValue(s, text, sizeof text);
    SetWindowTextA(s.edit, text);
}

void NotifyParent(HWND control, UINT message, int extra) {
    HWND parent = GetParent(control);
    if (parent == nullptr) return;
    int id = GetDlgCtrlID(control);
    SendMessageA(parent, message, MAKEWPARAM(id & 0xFFFF, extra),
                 reinterpret_cast<LPARAM>(control));
}

// Sets the value as the user or a caller asked; true when it changed.
bool ChangeValue(SpinnerState& s, double requested, bool notify) {
    double held = HoldValue(s, requested);
    bool changed = held != s.value || s.indeterminate;
    s.value = held;
    s.indeterminate = false;
    ShowValue(s);
    if (changed && notify) NotifyParent(s.self, CC_SPINNER_CHANGE, s.dragging ? 1 : 0);
    return changed;
}

void ChangeRange(SpinnerState& s, double minimum, double maximum, bool notify) {
    if (std::isnan(minimum)) minimum = maximum;
    if (std::isnan(maximum)) maximum = minimum;
    if (std::isnan(minimum)) minimum = maximum = 0.0;
    if (minimum > maximum) {
        double t = minimum;
        minimum = maximum;
        maximum = t;
    }
    s.minimum = minimum;
    s.maximum = maximum;
    ChangeValue(s, s.value, notify);
}

double StepSize(const SpinnerState& s) { return s.type == SpinnerInteger ? 1.0 : s.step; }

// Takes the edit box's text as a new value when the user changed it. Text that
// is no number puts the current value back.
void TakeTypedText(SpinnerState& s) {
    if (s.edit == nullptr || !IsWindow(s.edit)) return;
    char typed[kTextCapacity];
    char shown[kTextCapacity];
    GetWindowTextA(s.edit, typed, sizeof typed);
    FormatValue(s, shown, sizeof shown);
    if (std::strcmp(typed, shown) == 0) return;  // untouched: keep the exact value

    char* end = nullptr;
    errno = 0;
    double v = std::strtod(typed, &end);
    bool parsed = end != typed;
    while (parsed && (*end == ' ' || *end == '\t')) ++end;
    if (!parsed || *end != '\0') {
        ShowValue(s);
        return;
    }
    ChangeValue(s, v, true);
}

// ---------------------------------------------------------------------------
// Spinner window

RECT ArrowRect(HWND window, int part) {
    RECT r;
    GetClientRect(window, &r);
    int middle = (r.top + r.bottom) / 2;
    if (part > 0)
        r.bottom = middle;
    else
        r.top = middle;
    return r;
}

void DrawArrow(HDC dc, const RECT& r, bool up, bool enabled) {
    int w = r.right - r.left;
    int h = r.bottom - r.top;
    int half = w / 4 > 1 ? w / 4 : 1;
    if (half > h / 2) half = h / 2 > 1 ? h / 2 : 1;
    int cx = (r.left + r.right) / 2;
    int cy = (r.top + r.bottom) / 2;
    POINT p[3];
    if (up) {
        p[0] = {cx - half, cy + half / 2};
        p[1] = {cx + half, cy + half / 2};
        p[2] = {cx, cy - (half + 1) / 2};
    } else {
        p[0] = {cx - half, cy - half / 2};
        p[1] = {cx + half, cy - half / 2};
        p[2] = {cx, cy + (half + 1) / 2};
    }
    int colour = enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT;
    HBRUSH brush = GetSysColorBrush(colour);
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(colour));
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    Polygon(dc, p, 3);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
}

void PaintSpinner(HWND window, const SpinnerState& s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    bool enabled = IsWindowEnabled(window) != FALSE;
    for (int part : {1, -1}) {
        RECT r = ArrowRect(window, part);
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        bool pressed = s.pressedPart == part && !s.dragging;
        DrawEdge(dc, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
        DrawArrow(dc, r, part > 0, enabled);
    }
    if (s.focused) {
        RECT r;
        GetClientRect(window, &r);
        InflateRect(&r, -1, -1);
        DrawFocusRect(dc, &r);
    }
    EndPaint(window, &ps);
}

void StepBy(SpinnerState& s, double steps) {
    if (s.indeterminate) return;
    ChangeValue(s, s.value + steps * StepSize(s), true);
}

/// Gives a new spinner its state; false when there is no memory for it, which
/// refuses the window.
bool CreateSpinnerState(HWND window) {
    auto* state = new (std::nothrow) SpinnerState;
    if (state == nullptr) return false;
    state->self = window;
    SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(state));
    return true;
}

void DestroySpinnerState(HWND window, SpinnerState* s) {
    if (s == nullptr) return;
    if (s->edit != nullptr && IsWindow(s->edit)) RemovePropA(s->edit, kSpinnerOfEdit);
    SetWindowLongPtrA(window, 0, 0);
    delete s;
}

/// Arrow and page keys step the value; false for any other key.
bool OnSpinnerKey(SpinnerState& s, WPARAM key) {
    switch (key) {
        case VK_UP:
            StepBy(s, 1);
            return true;
        case VK_DOWN:
            StepBy(s, -1);
            return true;
        case VK_PRIOR:
            StepBy(s, 10);
            return true;
        case VK_NEXT:
            StepBy(s, -10);
            return true;
        default:
            return false;
    }
}

void OnSpinnerButtonDown(HWND window, SpinnerState& s, LPARAM lParam) {
    // Taking the focus makes a bound edit box give up a typed value first.
    SetFocus(window);
    RECT client;
    GetClientRect(window, &client);
    int y = static_cast<short>(HIWORD(lParam));
    s.pressedPart = y < (client.top + client.bottom) / 2 ? 1 : -1;
    s.dragging = false;
    s.anchorY = y;
    s.anchorValue = s.value;
    SetCapture(window);
    StepBy(s, s.pressedPart);
    SetTimer(window, kRepeatTimer, kFirstRepeatMs, nullptr);
    InvalidateRect(window, nullptr, FALSE);
}

void OnSpinnerMouseMove(HWND window, SpinnerState& s, LPARAM lParam) {
    if (s.pressedPart == 0 || GetCapture() != window) return;
    int y = static_cast<short>(HIWORD(lParam));
    if (!s.dragging && std::abs(y - s.anchorY) > kDragThresholdPixels) {
        // Dragging replaces the click: start from the value before it.
        s.dragging = true;
        KillTimer(window, kRepeatTimer);
        InvalidateRect(window, nullptr, FALSE);
    }
    if (s.dragging && !s.indeterminate)
        ChangeValue(s, s.anchorValue + (s.anchorY - y) * StepSize(s), true);
}

void OnSpinnerRepeat(HWND window, SpinnerState& s) {
    if (s.pressedPart != 0 && !s.dragging) {
        StepBy(s, s.pressedPart);
        SetTimer(window, kRepeatTimer, kRepeatMs, nullptr);
    } else {
        KillTimer(window, kRepeatTimer);
    }
}

void OnSpinnerCaptureLost(HWND window, SpinnerState& s) {
    if (s.pressedPart == 0) return;
    KillTimer(window, kRepeatTimer);
    s.pressedPart = 0;
    s.dragging = false;
    InvalidateRect(window, nullptr, FALSE);
    NotifyParent(window, CC_SPINNER_BUTTONUP, 0);
}

LRESULT CALLBACK SpinnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SpinnerState* s = reinterpret_cast<SpinnerState*>(GetWindowLongPtrA(window, 0));
    if (message == WM_NCCREATE && !CreateSpinnerState(window)) return FALSE;
    if (message == WM_NCDESTROY) DestroySpinnerState(window, s);
    // The state read above: none yet while the window is being created, and
    // only its address (never used) once it has been destroyed.
    if (s == nullptr) return DefWindowProcA(window, message, wParam, lParam);

    switch (message) {
        case WM_PAINT:
            PaintSpinner(window, *s);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            s->focused = message == WM_SETFOCUS;
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        case WM_ENABLE:
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        case WM_KEYDOWN:
            if (OnSpinnerKey(*s, wParam)) return 0;
            break;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            OnSpinnerButtonDown(window, *s, lParam);
            return 0;
        case WM_MOUSEMOVE:
            OnSpinnerMouseMove(window, *s, lParam);
            return 0;
        case WM_TIMER:
            if (wParam != kRepeatTimer) break;
            OnSpinnerRepeat(window, *s);
            return 0;
        case WM_LBUTTONUP:
            if (GetCapture() == window) ReleaseCapture();
            return 0;
        case WM_CAPTURECHANGED:
            OnSpinnerCaptureLost(window, *s);
            return 0;
        case kTakeTypedText:
            TakeTypedText(*s);
            return 0;
        default:
            break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Edit box: the system edit control with the spinner's rules for typed text

bool AllowedInNumber(WPARAM ch) {
    return (ch >= '0' && ch <= '9') || ch == '-' || ch == '+' || ch == '.' || ch == 'e' ||
           ch == 'E' || ch < 0x20;
}

void HandTypedTextToSpinner(HWND edit) {
    HWND spinner = static_cast<HWND>(GetPropA(edit, kSpinnerOfEdit));
    if (spinner != nullptr && IsWindow(spinner)) SendMessageA(spinner, kTakeTypedText, 0, 0);
}

LRESULT CALLBACK CustEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE: {
            // A framed one-line box whose text scrolls, whatever the template says.
            auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
            LONG style = create->style | WS_BORDER | ES_AUTOHSCROLL;
            style &= ~(ES_MULTILINE | ES_WANTRETURN);
            create->style = style;
            SetWindowLongPtrA(window, GWL_STYLE, style);
            break;
        }
        case WM_CREATE: {
            LRESULT result = CallWindowProcA(editProc, window, message, wParam, lParam);
            SendMessageA(window, EM_LIMITTEXT, kTextCapacity - 1, 0);
            return result;
        }
        case WM_GETDLGCODE: {
            // Enter takes the typed value rather than pressing the default button.
            LRESULT code = CallWindowProcA(editProc, window, message, wParam, lParam);
            const MSG* msg = reinterpret_cast<const MSG*>(lParam);
            if (msg != nullptr && (msg->message == WM_KEYDOWN || msg->message == WM_CHAR) &&
                msg->wParam == VK_RETURN)
                code |= DLGC_WANTALLKEYS;
            return code;
        }
        case WM_KEYDOWN:
            if (wParam == VK_RETURN) {
                HandTypedTextToSpinner(window);
                SendMessageA(window, EM_SETSEL, 0, -1);
                return 0;
            }
            break;
        case WM_CHAR:
            if (wParam == '\r' || wParam == '\n') return 0;
            if (!AllowedInNumber(wParam)) {
                MessageBeep(MB_OK);
                return 0;
            }
            break;
        case WM_KILLFOCUS: {
            LRESULT result = CallWindowProcA(editProc, window, message, wParam, lParam);
            HandTypedTextToSpinner(window);
            return result;
        }
        case WM_NCDESTROY:
            RemovePropA(window, kSpinnerOfEdit);
            break;
        default:
            break;
    }
    return CallWindowProcA(editProc, window, message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Colour swatch

struct SwatchState {
    COLORREF color = RGB(0, 0, 0);
    char title[128] = "";
    bool focused = false;
    bool pressed = false;
};

SwatchState* SwatchOf(HWND window) {
    if (window == nullptr || !IsWindow(window)) return nullptr;
    char name[32];
    if (GetClassNameA(window, name, sizeof name) == 0 || std::strcmp(name, kSwatchClass) != 0)
        return nullptr;
    return reinterpret_cast<SwatchState*>(GetWindowLongPtrA(window, 0));
}

void PaintSwatch(HWND window, const SwatchState& s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT r;
    GetClientRect(window, &r);
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    HBRUSH fill = CreateSolidBrush(s.color & 0x00FFFFFF);
    FillRect(dc, &r, fill);
    DeleteObject(fill);
    if (s.focused) {
        InflateRect(&r, -1, -1);
        DrawFocusRect(dc, &r);
    }
    EndPaint(window, &ps);
}

UINT_PTR CALLBACK ChooserHook(HWND chooser, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        const auto* choose = reinterpret_cast<const CHOOSECOLORA*>(lParam);
        const char* title = reinterpret_cast<const char*>(choose->lCustData);
        if (title != nullptr && title[0] != '\0') SetWindowTextA(chooser, title);
    }
    return 0;  // the chooser's own handling goes on
}

void ChooseSwatchColor(HWND window, SwatchState& s) {
    // One set of custom colours for the whole session, as users expect.
    static COLORREF customColors[16] = {};
    CHOOSECOLORA choose = {};
    choose.lStructSize = sizeof choose;
    HWND owner = GetParent(window);
    choose.hwndOwner = owner != nullptr ? owner : window;
    choose.rgbResult = s.color & 0x00FFFFFF;
    choose.lpCustColors = customColors;
    choose.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ENABLEHOOK;
    choose.lpfnHook = ChooserHook;
    choose.lCustData = reinterpret_cast<LPARAM>(s.title);
    if (!ChooseColorA(&choose)) return;
    // The state may be gone if the chooser's owner closed meanwhile.
    SwatchState* still = SwatchOf(window);
    if (still == nullptr || still->color == choose.rgbResult) return;
    still->color = choose.rgbResult;
    InvalidateRect(window, nullptr, FALSE);
    NotifyParent(window, CC_COLOR_CHANGE, 0);
}

LRESULT CALLBACK SwatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SwatchState* s = reinterpret_cast<SwatchState*>(GetWindowLongPtrA(window, 0));
    switch (message) {
        case WM_NCCREATE: {
            auto* state = new (std::nothrow) SwatchState;
            if (state == nullptr) return FALSE;
            SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(state));
            break;
        }
        case WM_NCDESTROY:
            if (s != nullptr) {
                SetWindowLongPtrA(window, 0, 0);
                delete s;
            }
            break;
        default:
            break;
    }
    if (s == nullptr) return DefWindowProcA(window, message, wParam, lParam);

    switch (message) {
        case WM_PAINT:
            PaintSwatch(window, *s);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            s->focused = message == WM_SETFOCUS;
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            SetFocus(window);
            s->pressed = true;
            SetCapture(window);
            return 0;
        case WM_LBUTTONUP: {
            bool wasPressed = s->pressed;
            s->pressed = false;
            if (GetCapture() == window) ReleaseCapture();
            POINT p = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            RECT r;
            GetClientRect(window, &r);
            if (wasPressed && PtInRect(&r, p)) ChooseSwatchColor(window, *s);
            return 0;
        }
        case WM_CAPTURECHANGED:
            s->pressed = false;
            return 0;
        case WM_KEYDOWN:
            if (wParam == VK_SPACE) {
                ChooseSwatchColor(window, *s);
                return 0;
            }
            break;
        default:
            break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Bindings

class SpinnerBinding final : public ISpinnerControl {
  public:
    explicit SpinnerBinding(HWND window) : window_(window) { ++liveSpinnerBindings; }
    ~SpinnerBinding() { --liveSpinnerBindings; }

    HWND GetHwnd() override { return window_; }
    int IsIndeterminate() override {
        SpinnerState* s = SpinnerOf(window_);
        return s != nullptr && s->indeterminate ? 1 : 0;
    }
    float ReadFloat() override {
        SpinnerState* s = SpinnerOf(window_);
        return s != nullptr ? static_cast<float>(FloatLimit(s->value)) : 0.0f;
    }
    int ReadInt() override {
        SpinnerState* s = SpinnerOf(window_);
        if (s == nullptr) return 0;
        double v = std::round(s->value);
        if (v < INT_MIN) return INT_MIN;
        if (v > INT_MAX) return INT_MAX;
        return static_cast<int>(v);
    }
    void SetIntValue(int value, int notify) override {
        if (SpinnerState* s = SpinnerOf(window_)) ChangeValue(*s, value, notify != 0);
    }
    void SetFloatValue(float value, int notify) override {
        if (SpinnerState* s = SpinnerOf(window_)) ChangeValue(*s, value, notify != 0);
    }
    void SetFloatRange(float minimum, float maximum, int notify) override {
        if (SpinnerState* s = SpinnerOf(window_)) ChangeRange(*s, minimum, maximum, notify != 0);
    }
    void SetIntRange(int minimum, int maximum, int notify) override {
        if (SpinnerState* s = SpinnerOf(window_)) ChangeRange(*s, minimum, maximum, notify != 0);
    }
    void BindEdit(HWND edit, int valueType) override {
        SpinnerState* s = SpinnerOf(window_);
        if (s == nullptr) return;
        if (s->edit != nullptr && s->edit != edit && IsWindow(s->edit))
            RemovePropA(s->edit, kSpinnerOfEdit);
        s->edit = edit != nullptr && IsWindow(edit) ? edit : nullptr;
        s->type = valueType == SpinnerReal ? SpinnerReal : SpinnerInteger;
        if (s->edit != nullptr) SetPropA(s->edit, kSpinnerOfEdit, window_);
        s->value = HoldValue(*s, s->value);
        ShowValue(*s);
    }
    void SetScale(float step) override {
        SpinnerState* s = SpinnerOf(window_);
        if (s != nullptr && std::isfinite(step) && step > 0.0f) s->step = step;
    }
    void SetIndeterminate(int on) override {
        SpinnerState* s = SpinnerOf(window_);
        if (s == nullptr) return;
        s->indeterminate = on != 0;
        ShowValue(*s);
    }

  private:
    HWND window_;
};

class SwatchBinding final : public IColorSwatch {
  public:
    explicit SwatchBinding(HWND window) : window_(window) { ++liveSwatchBindings; }
    ~SwatchBinding() { --liveSwatchBindings; }

    HWND GetHwnd() override { return window_; }
    COLORREF ReadColor() override {
        SwatchState* s = SwatchOf(window_);
        return s != nullptr ? s->color : 0;
    }
    void SetColor(COLORREF color, int notify) override {
        SwatchState* s = SwatchOf(window_);
        if (s == nullptr) return;
        color &= 0x00FFFFFF;
        bool changed = s->color != color;
        s->color = color;
        InvalidateRect(window_, nullptr, FALSE);
        if (changed && notify) NotifyParent(window_, CC_COLOR_CHANGE, 0);
    }

  private:
    HWND window_;
};

HINSTANCE HostModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&HostModule), &module);
    return module;
}

bool RegisterControlClasses() {
    HINSTANCE host = HostModule();

    WNDCLASSA edit = {};
    if (!GetClassInfoA(nullptr, "EDIT", &edit)) return false;
    editProc = edit.lpfnWndProc;
    editExtraBytes = edit.cbWndExtra;
    edit.style |= CS_GLOBALCLASS;
    edit.lpfnWndProc = CustEditProc;
    edit.hInstance = host;
    edit.lpszClassName = kEditClass;
    edit.cbWndExtra = editExtraBytes;

    WNDCLASSA spinner = {};
    spinner.style = CS_GLOBALCLASS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    spinner.lpfnWndProc = SpinnerProc;
    spinner.cbWndExtra = sizeof(LONG_PTR);
    spinner.hInstance = host;
    spinner.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    spinner.lpszClassName = kSpinnerClass;

    WNDCLASSA swatch = spinner;
    swatch.lpfnWndProc = SwatchProc;
    swatch.lpszClassName = kSwatchClass;

    bool ok = true;
    for (const WNDCLASSA* wc : {&edit, &spinner, &swatch})
        if (!RegisterClassA(wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) ok = false;
    return ok;
}

}  // namespace

void InitCustomControls(HINSTANCE) {
    static bool registered = false;
    if (!registered) registered = RegisterControlClasses();
}

ISpinnerControl* GetISpinner(HWND spinner) {
    if (SpinnerOf(spinner) == nullptr) return nullptr;
    return new (std::nothrow) SpinnerBinding(spinner);
}

void ReleaseISpinner(ISpinnerControl* spinner) { delete static_cast<SpinnerBinding*>(spinner); }

IColorSwatch* GetIColorSwatch(HWND swatch, COLORREF color, const char* title) {
    SwatchState* s = SwatchOf(swatch);
    if (s == nullptr) return nullptr;
    auto* binding = new (std::nothrow) SwatchBinding(swatch);
    if (binding == nullptr) return nullptr;
    binding->SetColor(color, 0);
    if (title != nullptr) {
        std::strncpy(s->title, title, sizeof s->title - 1);
        s->title[sizeof s->title - 1] = '\0';
    }
    return binding;
}

void ReleaseIColorSwatch(IColorSwatch* swatch) { delete static_cast<SwatchBinding*>(swatch); }

BOOL CenterWindow(HWND window, HWND parent) {
    if (window == nullptr || !IsWindow(window)) return FALSE;
    RECT own;
    GetWindowRect(window, &own);
    HMONITOR monitor =
        MonitorFromWindow(parent != nullptr ? parent : window, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    RECT area;
    if (monitor != nullptr && GetMonitorInfoA(monitor, &info))
        area = info.rcWork;
    else
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);

    RECT over = area;
    if (parent != nullptr && IsWindow(parent) && IsWindowVisible(parent) && !IsIconic(parent))
        GetWindowRect(parent, &over);

    int w = own.right - own.left;
    int h = own.bottom - own.top;
    int x = over.left + ((over.right - over.left) - w) / 2;
    int y = over.top + ((over.bottom - over.top) - h) / 2;
    if (x + w > area.right) x = area.right - w;
    if (y + h > area.bottom) y = area.bottom - h;
    if (x < area.left) x = area.left;
    if (y < area.top) y = area.top;
    return SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int LiveSpinnerBindings() { return liveSpinnerBindings; }
int LiveColorSwatchBindings() { return liveSwatchBindings; }
