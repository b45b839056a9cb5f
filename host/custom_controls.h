#pragma once
/// The host's custom dialog controls and window helpers: a spinner with the edit
/// box it shows its value in, a colour swatch, and centring a window over another.
///
/// They are real Win32 window classes ("CustEdit", "SpinnerControl",
/// "ColorSwatch") that a dialog template names. A dialog reaches a control through
/// an interface bound to the control's window, taken with GetISpinner or
/// GetIColorSwatch and given back with ReleaseISpinner or ReleaseIColorSwatch.
/// Windows only: the native build has no window system, and only files built for
/// Windows include this header.

#include "host/host_api.h"
#include "host/window.h"

/// Value types of a spinner's edit box (BindEdit).
enum SpinnerValueType : int {
    SpinnerInteger = 0,
    SpinnerReal = 1,
};

/// Notifications the controls send to their parent window after the user changed
/// a value. wParam: the control's ID in the low 16 bits (for CC_SPINNER_CHANGE,
/// 1 in the high 16 bits while the user drags); lParam: the control's window.
#define CC_SPINNER_CHANGE (WM_USER + 0x600)
#define CC_SPINNER_BUTTONUP (WM_USER + 0x601)
#define CC_COLOR_CHANGE (WM_USER + 0x602)

/// A spinner control. The value is always held within the limits; a value set or
/// typed outside them is brought to the nearer limit (NaN to the minimum). The
/// trailing `notify` argument: non-zero sends the parent CC_SPINNER_CHANGE when
/// the call changed the value, 0 changes it silently.
/// The host calls these operations by their place in the table: do not reorder.
class ISpinnerControl {
  public:
    /// The spinner's own window.
    virtual HWND GetHwnd() = 0;
    /// Whether the spinner shows no value (its edit box is blank).
    virtual int IsIndeterminate() = 0;
    virtual float ReadFloat() = 0;
    /// The value as an int; a real value is rounded to the nearest.
    virtual int ReadInt() = 0;
    virtual void SetIntValue(int value, int notify) = 0;
    virtual void SetFloatValue(float value, int notify) = 0;
    virtual void SetFloatRange(float minimum, float maximum, int notify) = 0;
    virtual void SetIntRange(int minimum, int maximum, int notify) = 0;
    /// Shows and edits the value in `edit` (a "CustEdit" window) as `valueType`
    /// (SpinnerInteger or SpinnerReal).
    virtual void BindEdit(HWND edit, int valueType) = 0;
    /// The step of one arrow click, one key press or one pixel of dragging for a
    /// real spinner (0.1 unless set); integer spinners step by 1.
    virtual void SetScale(float step) = 0;
    /// Blanks the edit box until the next value is set or typed.
    virtual void SetIndeterminate(int on) = 0;

  protected:
    ~ISpinnerControl() = default;
};

/// A colour swatch. Clicking it (or Space while it has the focus) opens the
/// standard colour chooser, captioned with the swatch's title.
class IColorSwatch {
  public:
    virtual HWND GetHwnd() = 0;
    /// The current colour as a COLORREF (0x00BBGGRR).
    virtual COLORREF ReadColor() = 0;
    virtual void SetColor(COLORREF color, int notify) = 0;

  protected:
    ~IColorSwatch() = default;
};

/// Registers the control classes, once per process; later calls do nothing.
/// `instance` is the module whose dialogs use them. The classes belong to the
/// host library and are global, so any module's templates can name them.
HOST_API void InitCustomControls(HINSTANCE instance);

/// An interface bound to a "SpinnerControl" window; null for any other window.
HOST_API ISpinnerControl* GetISpinner(HWND spinner);
/// Gives a spinner binding back; null is ignored.
HOST_API void ReleaseISpinner(ISpinnerControl* spinner);

/// An interface bound to a "ColorSwatch" window, which from now on shows `color`
/// and captions its colour chooser with `title`; null for any other window.
HOST_API IColorSwatch* GetIColorSwatch(HWND swatch, COLORREF color, const char* title);
/// Gives a swatch binding back; null is ignored.
HOST_API void ReleaseIColorSwatch(IColorSwatch* swatch);

/// Centres `window` over `parent` (over the work area when `parent` is null or
/// hidden), kept within the work area. Non-zero when the window was moved.
HOST_API BOOL CenterWindow(HWND window, HWND parent);

/// For tests: the number of bindings handed out and not yet given back.
HOST_API int LiveSpinnerBindings();
HOST_API int LiveColorSwatchBindings();
