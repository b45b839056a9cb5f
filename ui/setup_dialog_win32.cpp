#include "engine/settings_table.h"
#include "host/custom_controls.h"
#include "resources/resource_ids.h"
#include "resources/strings.h"
#include "ui/setup_dialog.h"

namespace {

// Everything an open dialog works with. It lives for one run of the modal loop
// and the dialog window carries a pointer to it, so no state outlives a dialog
// or is shared between two.
struct SetupDialogState {
    FilterSettings* settings = nullptr;
    // The bindings, one per row of the field table; null for a row without a
    // spinner or swatch, and once given back.
    ISpinnerControl* spinners[kSettingsFieldCount] = {};
    IColorSwatch* swatches[kSettingsFieldCount] = {};
    // The swatch colour being converted during OK.
    COLORREF colorWord = 0;
};

// The swatch shows the high byte of each 16-bit channel; alpha is not shown.
COLORREF SwatchColor(const BMM_Color_64& c) { return RGB(c.r >> 8, c.g >> 8, c.b >> 8); }

// A swatch's 8-bit channel c becomes c * 256 + 255, so 0 is stored as 255 and
// 255 as 65535. Alpha is not edited and keeps what it held.
uint16_t FromSwatchChannel(BYTE c) { return static_cast<uint16_t>((c << 8) | 0xFF); }

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// Checks the radio button of a mode code. A code outside the field's group
// (possible after a load) checks nothing, not even another group's control with
// that identifier.
void CheckModeButton(HWND dialog, const FieldInfo& field, int32_t code) {
    for (size_t k = 0; k < field.codeCount; ++k)
        if (field.codes[k].code == code) CheckDlgButton(dialog, code, BST_CHECKED);
}

// The code of the group's checked button; with none checked, the group's last.
int32_t CheckedCode(HWND dialog, const FieldInfo& field) {
    for (size_t k = 0; k + 1 < field.codeCount; ++k)
        if (Checked(dialog, field.codes[k].code)) return field.codes[k].code;
    return field.FallbackCode();
}

void OpenControls(HWND dialog, SetupDialogState& state) {
    const FilterSettings& s = *state.settings;
    CenterWindow(dialog, GetParent(dialog));
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));

    // The buttons first, then the spinners and swatches, each in the table's order.
    for (const FieldInfo& f : kSettingsTable) {
        if (f.kind == FieldKind::Mode) CheckModeButton(dialog, f, FieldValue<int32_t>(s, f.offset));
        if (f.kind == FieldKind::Flag) {
            const bool on = FieldValue<int32_t>(s, f.offset) != 0;
            CheckDlgButton(dialog, f.controlId, on ? BST_CHECKED : BST_UNCHECKED);
        }
    }
    for (size_t i = 0; i < kSettingsFieldCount; ++i) {
        const FieldInfo& f = kSettingsTable[i];
        HWND control = GetDlgItem(dialog, f.controlId);
        if (f.HasSwatch()) {
            state.swatches[i] = GetIColorSwatch(
                control, SwatchColor(FieldValue<BMM_Color_64>(s, f.offset)), f.caption);
            continue;
        }
        if (!f.HasSpinner()) continue;
        ISpinnerControl* spinner = GetISpinner(control);
        state.spinners[i] = spinner;
        if (spinner == nullptr) continue;
        if (f.kind == FieldKind::Integer) {
            spinner->BindEdit(GetDlgItem(dialog, f.editId), SpinnerInteger);
            spinner->SetIntRange(int(f.minimum), int(f.maximum), 0);
            spinner->SetIntValue(FieldValue<int32_t>(s, f.offset), 0);
        } else {
            spinner->BindEdit(GetDlgItem(dialog, f.editId), SpinnerReal);
            spinner->SetFloatRange(float(f.minimum), float(f.maximum), 0);
            spinner->SetFloatValue(FieldValue<float>(s, f.offset), 0);
        }
    }
}

void ShowWarning(HWND dialog, const char* text) {
    MessageBoxA(dialog, text, SELVANE_WARNING_CAPTION, MB_OK | MB_ICONWARNING);
}

// Reads the field of row `i` from its control into `next`; a field whose control
// gave no binding keeps its value.
void TakeField(HWND dialog, SetupDialogState& state, size_t i, FilterSettings& next) {
    const FieldInfo& f = kSettingsTable[i];
    ISpinnerControl* spinner = state.spinners[i];
    switch (f.kind) {
        case FieldKind::Version:
            break;  // the dialog does not edit the layout version
        case FieldKind::Mode:
            SetFieldValue<int32_t>(next, f.offset, CheckedCode(dialog, f));
            break;
        case FieldKind::Flag:
            SetFieldValue<int32_t>(next, f.offset, Checked(dialog, f.controlId) ? 1 : 0);
            break;
        case FieldKind::Integer:
            if (spinner != nullptr) SetFieldValue<int32_t>(next, f.offset, spinner->ReadInt());
            break;
        case FieldKind::Real:
            if (spinner != nullptr) SetFieldValue<float>(next, f.offset, spinner->ReadFloat());
            break;
        case FieldKind::Colour: {
            if (state.swatches[i] == nullptr) break;
            state.colorWord = state.swatches[i]->ReadColor();
            BMM_Color_64 c = FieldValue<BMM_Color_64>(next, f.offset);
            c.r = FromSwatchChannel(GetRValue(state.colorWord));
            c.g = FromSwatchChannel(GetGValue(state.colorWord));
            c.b = FromSwatchChannel(GetBValue(state.colorWord));
            SetFieldValue<BMM_Color_64>(next, f.offset, c);
            break;
        }
    }
}

// OK: the refusals, then every field from its control, written at once.
bool AcceptSettings(HWND dialog, SetupDialogState& state) {
    for (const DialogRefusal& refusal : kDialogRefusals)
        if (RefusalHolds(refusal, [dialog](int id) { return Checked(dialog, id); })) {
            ShowWarning(dialog, refusal.message);
            return false;
        }

    FilterSettings next = *state.settings;
    for (size_t i = 0; i < kSettingsFieldCount; ++i) TakeField(dialog, state, i, next);
    // The smaller of each pair is the lower end, whichever spinner holds it.
    for (const FieldInfo& f : kSettingsTable) {
        if (!f.IsLowerEnd()) continue;
        const float low = FieldValue<float>(next, f.offset);
        const float high = FieldValue<float>(next, f.upperEnd);
        SetFieldValue<float>(next, f.offset, high < low ? high : low);
        SetFieldValue<float>(next, f.upperEnd, low > high ? low : high);
    }
    *state.settings = next;
    return true;
}

void ReleaseControls(SetupDialogState& state) {
    for (size_t i = 0; i < kSettingsFieldCount; ++i) {
        if (state.swatches[i] != nullptr) {
            ReleaseIColorSwatch(state.swatches[i]);
            state.swatches[i] = nullptr;
        } else if (state.spinners[i] != nullptr) {
            ReleaseISpinner(state.spinners[i]);
            state.spinners[i] = nullptr;
        }
    }
}

INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    // Messages before WM_INITDIALOG find no state and are left to the system.
    auto* state = reinterpret_cast<SetupDialogState*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (state == nullptr) return 0;
    switch (message) {
        case WM_INITDIALOG:
            OpenControls(dialog, *state);
            return 1;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                    if (AcceptSettings(dialog, *state)) EndDialog(dialog, 1);
                    return 1;
                case IDCANCEL:
                    EndDialog(dialog, 0);
                    return 1;
                default:
                    return 1;  // radio buttons and check boxes toggle by themselves
            }
        case WM_DESTROY:
            ReleaseControls(*state);
            return 0;
        default:
            return 0;
    }
}

}  // namespace

int RunSetupDialog(HINSTANCE instance, HWND parent, FilterSettings& settings) {
    InitCustomControls(instance);
    SetupDialogState state;
    state.settings = &settings;
    const INT_PTR result = DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_SETUP_DIALOG), parent,
                                           SetupDialogProc, reinterpret_cast<LPARAM>(&state));
    return static_cast<int>(result);
}
