#include "ui/setup_dialog.h"

#include "plugin/library_entry.h"
#include "plugin/selvane_filter.h"

#if defined(_WIN32)

#include <initializer_list>

#include "host/custom_controls.h"
#include "resources/control_ids.h"
#include "resources/resource_ids.h"

namespace {

const WORD kSetupTemplate = IDD_SETUP_DIALOG;
const char kWarningCaption[] = "Invalid Options";
const char kOutlineOnEntireImage[] =
    "Entire Image and Edge Outline Only cannot be used at the same time.";
const char kNoOutputChannel[] = "At least one output channel must be selected.";

// The dialog's working state exists once per process: only one Setup dialog is
// open at a time, and a second one would take over these bindings.
SelvaneFilter* setupDialogFilter = nullptr;
ISpinnerControl* sourceEffectsIdSpinner = nullptr;
ISpinnerControl* sourceObjectIdSpinner = nullptr;
IColorSwatch* inputColorSwatch = nullptr;
ISpinnerControl* colorToleranceSpinner = nullptr;
ISpinnerControl* alphaMinSpinner = nullptr;
ISpinnerControl* alphaMaxSpinner = nullptr;
ISpinnerControl* edgeMinSpinner = nullptr;
ISpinnerControl* edgeMaxSpinner = nullptr;
ISpinnerControl* boundaryToleranceSpinner = nullptr;
ISpinnerControl* boundaryWidthSpinner = nullptr;
ISpinnerControl* effectsIdValueSpinner = nullptr;
ISpinnerControl* objectIdValueSpinner = nullptr;
IColorSwatch* userColorSwatch = nullptr;
ISpinnerControl* tintAmountSpinner = nullptr;
ISpinnerControl* userAlphaSpinner = nullptr;
COLORREF colorWord = 0;

// One spinner or swatch of the dialog, in the order the dialog binds them.
struct ControlRow {
    int editId;  // 0 for a swatch
    int controlId;
    int valueType;
    float minimum;
    float maximum;
    ISpinnerControl** spinner;
    IColorSwatch** swatch;
    int32_t FilterSettings::*intField;
    float FilterSettings::*realField;
    BMM_Color_64 FilterSettings::*colorField;
    const char* title;
};

ControlRow IntRow(int edit, int spin, int minimum, int maximum, ISpinnerControl** binding,
                  int32_t FilterSettings::*field) {
    return {edit,    spin,  SpinnerInteger, float(minimum), float(maximum), binding,
            nullptr, field, nullptr,        nullptr,        nullptr};
}
ControlRow RealRow(int edit, int spin, float minimum, float maximum, ISpinnerControl** binding,
                   float FilterSettings::*field) {
    return {edit,    spin,    SpinnerReal, minimum, maximum, binding,
            nullptr, nullptr, field,       nullptr, nullptr};
}
ControlRow SwatchRow(int swatch, IColorSwatch** binding, BMM_Color_64 FilterSettings::*field,
                     const char* title) {
    return {0, swatch, 0, 0.0f, 0.0f, nullptr, binding, nullptr, nullptr, field, title};
}

const ControlRow kRows[] = {
    IntRow(IDC_SOURCE_EFFECTS_EDIT, IDC_SOURCE_EFFECTS_SPIN, 0, 255, &sourceEffectsIdSpinner,
           &FilterSettings::sourceEffectsId),
    IntRow(IDC_SOURCE_OBJECT_EDIT, IDC_SOURCE_OBJECT_SPIN, 0, 65535, &sourceObjectIdSpinner,
           &FilterSettings::sourceObjectId),
    SwatchRow(IDC_INPUT_COLOR_SWATCH, &inputColorSwatch, &FilterSettings::inputColor,
              "Input Color"),
    RealRow(IDC_COLOR_TOLERANCE_EDIT, IDC_COLOR_TOLERANCE_SPIN, 0.0f, 100.0f,
            &colorToleranceSpinner, &FilterSettings::colorTolerance),
    RealRow(IDC_ALPHA_MIN_EDIT, IDC_ALPHA_MIN_SPIN, 0.0f, 100.0f, &alphaMinSpinner,
            &FilterSettings::alphaMin),
    RealRow(IDC_ALPHA_MAX_EDIT, IDC_ALPHA_MAX_SPIN, 0.0f, 100.0f, &alphaMaxSpinner,
            &FilterSettings::alphaMax),
    RealRow(IDC_EDGE_MIN_EDIT, IDC_EDGE_MIN_SPIN, 0.0f, 100.0f, &edgeMinSpinner,
            &FilterSettings::edgeMin),
    RealRow(IDC_EDGE_MAX_EDIT, IDC_EDGE_MAX_SPIN, 0.0f, 100.0f, &edgeMaxSpinner,
            &FilterSettings::edgeMax),
    RealRow(IDC_BOUNDARY_TOLERANCE_EDIT, IDC_BOUNDARY_TOLERANCE_SPIN, 0.0f, 100.0f,
            &boundaryToleranceSpinner, &FilterSettings::boundaryTolerance),
    IntRow(IDC_BOUNDARY_WIDTH_EDIT, IDC_BOUNDARY_WIDTH_SPIN, 0, 64, &boundaryWidthSpinner,
           &FilterSettings::boundaryWidth),
    IntRow(IDC_EFFECTS_VALUE_EDIT, IDC_EFFECTS_VALUE_SPIN, 0, 255, &effectsIdValueSpinner,
           &FilterSettings::effectsIdValue),
    IntRow(IDC_OBJECT_VALUE_EDIT, IDC_OBJECT_VALUE_SPIN, 0, 65535, &objectIdValueSpinner,
           &FilterSettings::objectIdValue),
    SwatchRow(IDC_USER_COLOR_SWATCH, &userColorSwatch, &FilterSettings::userColor, "Output Color"),
    RealRow(IDC_TINT_AMOUNT_EDIT, IDC_TINT_AMOUNT_SPIN, -100.0f, 100.0f, &tintAmountSpinner,
            &FilterSettings::tintAmount),
    RealRow(IDC_USER_ALPHA_EDIT, IDC_USER_ALPHA_SPIN, 0.0f, 100.0f, &userAlphaSpinner,
            &FilterSettings::userAlpha),
};

// The swatch shows the high byte of each 16-bit channel; alpha is not shown.
COLORREF SwatchColor(const BMM_Color_64& c) { return RGB(c.r >> 8, c.g >> 8, c.b >> 8); }

// A swatch's 8-bit channel c becomes c * 256 + 255, so 0 is stored as 255 and
// 255 as 65535. Alpha is not edited and keeps what it held.
uint16_t FromSwatchChannel(BYTE c) { return static_cast<uint16_t>((c << 8) | 0xFF); }

void TakeSwatchColor(IColorSwatch* swatch, BMM_Color_64& color) {
    if (swatch == nullptr) return;
    colorWord = swatch->ReadColor();
    color.r = FromSwatchChannel(GetRValue(colorWord));
    color.g = FromSwatchChannel(GetGValue(colorWord));
    color.b = FromSwatchChannel(GetBValue(colorWord));
}

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
int32_t Flag(HWND dialog, int id) { return Checked(dialog, id) ? 1 : 0; }

void SetCheck(HWND dialog, int id, int32_t flag) {
    CheckDlgButton(dialog, id, flag != 0 ? BST_CHECKED : BST_UNCHECKED);
}

// Checks the radio button of a mode code. A code outside the group (possible
// after a load) checks nothing, not even another group's control with that ID.
void CheckMode(HWND dialog, int32_t code, std::initializer_list<int> group) {
    for (int id : group)
        if (id == code) CheckDlgButton(dialog, id, BST_CHECKED);
}

float ReadReal(ISpinnerControl* spinner, float kept) {
    return spinner != nullptr ? spinner->ReadFloat() : kept;
}
int32_t ReadWhole(ISpinnerControl* spinner, int32_t kept) {
    return spinner != nullptr ? spinner->ReadInt() : kept;
}

void OpenControls(HWND dialog, const FilterSettings& s) {
    CenterWindow(dialog, GetParent(dialog));
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));

    CheckMode(dialog, s.sourceMode,
              {IDC_SOURCE_ENTIRE_IMAGE, IDC_SOURCE_EFFECTS, IDC_SOURCE_OBJECT});
    CheckMode(dialog, s.inputMode,
              {IDC_INPUT_ENTIRE_SOURCE, IDC_INPUT_COLOR, IDC_INPUT_ALPHA, IDC_INPUT_EDGE});

    SetCheck(dialog, IDC_OUTLINE_ONLY, s.outlineOnly);
    SetCheck(dialog, IDC_CONSTRAIN_TO_SOURCE, s.constrainToSource);
    SetCheck(dialog, IDC_SELF_PROPAGATING, s.selfPropagating);
    SetCheck(dialog, IDC_WRITE_EFFECTS, s.writeEffectsId);
    SetCheck(dialog, IDC_WRITE_OBJECT, s.writeObjectId);
    SetCheck(dialog, IDC_WRITE_COLOR, s.writeColor);

    CheckMode(dialog, s.colorMode, {IDC_COLOR_TINT, IDC_COLOR_USER});
    SetCheck(dialog, IDC_WRITE_ALPHA, s.writeAlpha);
    CheckMode(dialog, s.alphaMode, {IDC_ALPHA_BRIGHTNESS, IDC_ALPHA_USER});

    for (const ControlRow& row : kRows) {
        HWND control = GetDlgItem(dialog, row.controlId);
        if (row.swatch != nullptr) {
            *row.swatch = GetIColorSwatch(control, SwatchColor(s.*row.colorField), row.title);
            continue;
        }
        ISpinnerControl* spinner = GetISpinner(control);
        *row.spinner = spinner;
        if (spinner == nullptr) continue;
        spinner->BindEdit(GetDlgItem(dialog, row.editId), row.valueType);
        if (row.valueType == SpinnerInteger) {
            spinner->SetIntRange(int(row.minimum), int(row.maximum), 0);
            spinner->SetIntValue(s.*row.intField, 0);
        } else {
            spinner->SetFloatRange(row.minimum, row.maximum, 0);
            spinner->SetFloatValue(s.*row.realField, 0);
        }
    }
}

void ShowWarning(HWND dialog, const char* text) {
    MessageBoxA(dialog, text, kWarningCaption, MB_OK | MB_ICONWARNING);
}

// OK: the two tests, then every field in the order of the settings block, but
// the version and the colours' alpha, which the dialog does not edit.
bool AcceptSettings(HWND dialog, FilterSettings& s) {
    if (Checked(dialog, IDC_SOURCE_ENTIRE_IMAGE) && Checked(dialog, IDC_INPUT_EDGE) &&
        Checked(dialog, IDC_OUTLINE_ONLY)) {
        ShowWarning(dialog, kOutlineOnEntireImage);
        return false;
    }
    if (!Checked(dialog, IDC_WRITE_EFFECTS) && !Checked(dialog, IDC_WRITE_OBJECT) &&
        !Checked(dialog, IDC_WRITE_COLOR) && !Checked(dialog, IDC_WRITE_ALPHA)) {
        ShowWarning(dialog, kNoOutputChannel);
        return false;
    }

    // With no button of a group checked (a loaded code the dialog does not
    // know), each group stores its last code.
    s.sourceMode = Checked(dialog, IDC_SOURCE_ENTIRE_IMAGE) ? SourceEntireImage
                   : Checked(dialog, IDC_SOURCE_EFFECTS)    ? SourceEffectsChannel
                                                            : SourceObjectChannel;
    s.sourceEffectsId = ReadWhole(sourceEffectsIdSpinner, s.sourceEffectsId);
    s.sourceObjectId = ReadWhole(sourceObjectIdSpinner, s.sourceObjectId);
    s.inputMode = Checked(dialog, IDC_INPUT_ENTIRE_SOURCE) ? InputEntireSource
                  : Checked(dialog, IDC_INPUT_COLOR)       ? InputColor
                  : Checked(dialog, IDC_INPUT_ALPHA)       ? InputAlpha
                                                           : InputEdge;
    TakeSwatchColor(inputColorSwatch, s.inputColor);
    s.colorTolerance = ReadReal(colorToleranceSpinner, s.colorTolerance);

    // The smaller of each pair is the minimum, whichever spinner holds it.
    float alphaLow = ReadReal(alphaMinSpinner, s.alphaMin);
    float alphaHigh = ReadReal(alphaMaxSpinner, s.alphaMax);
    s.alphaMin = alphaHigh < alphaLow ? alphaHigh : alphaLow;
    s.alphaMax = alphaLow > alphaHigh ? alphaLow : alphaHigh;
    float edgeLow = ReadReal(edgeMinSpinner, s.edgeMin);
    float edgeHigh = ReadReal(edgeMaxSpinner, s.edgeMax);
    s.edgeMin = edgeHigh < edgeLow ? edgeHigh : edgeLow;
    s.edgeMax = edgeLow > edgeHigh ? edgeLow : edgeHigh;

    s.outlineOnly = Flag(dialog, IDC_OUTLINE_ONLY);
    s.constrainToSource = Flag(dialog, IDC_CONSTRAIN_TO_SOURCE);
    s.selfPropagating = Flag(dialog, IDC_SELF_PROPAGATING);
    s.boundaryTolerance = ReadReal(boundaryToleranceSpinner, s.boundaryTolerance);
    s.boundaryWidth = ReadWhole(boundaryWidthSpinner, s.boundaryWidth);
    s.writeEffectsId = Flag(dialog, IDC_WRITE_EFFECTS);
    s.effectsIdValue = ReadWhole(effectsIdValueSpinner, s.effectsIdValue);
    s.writeObjectId = Flag(dialog, IDC_WRITE_OBJECT);
    s.objectIdValue = ReadWhole(objectIdValueSpinner, s.objectIdValue);
    s.writeColor = Flag(dialog, IDC_WRITE_COLOR);
    s.colorMode = Checked(dialog, IDC_COLOR_TINT) ? ColorTint : ColorUser;
    TakeSwatchColor(userColorSwatch, s.userColor);
    s.tintAmount = ReadReal(tintAmountSpinner, s.tintAmount);
    s.writeAlpha = Flag(dialog, IDC_WRITE_ALPHA);
    s.alphaMode = Checked(dialog, IDC_ALPHA_BRIGHTNESS) ? AlphaBrightness : AlphaUser;
    s.userAlpha = ReadReal(userAlphaSpinner, s.userAlpha);
    return true;
}

void ReleaseControls() {
    for (const ControlRow& row : kRows) {
        if (row.swatch != nullptr && *row.swatch != nullptr) {
            ReleaseIColorSwatch(*row.swatch);
            *row.swatch = nullptr;
        } else if (row.spinner != nullptr && *row.spinner != nullptr) {
            ReleaseISpinner(*row.spinner);
            *row.spinner = nullptr;
        }
    }
}

}  // namespace

INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) setupDialogFilter = reinterpret_cast<SelvaneFilter*>(lParam);
    if (setupDialogFilter == nullptr) return 0;
    return setupDialogFilter->HandleSetupMessage(dialog, message, wParam, lParam);
}

INT_PTR SelvaneFilter::HandleSetupMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            OpenControls(dialog, Settings());
            return 1;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                    if (AcceptSettings(dialog, Settings())) EndDialog(dialog, 1);
                    return 1;
                case IDCANCEL:
                    EndDialog(dialog, 0);
                    return 1;
                default:
                    return 1;  // radio buttons and check boxes toggle by themselves
            }
        case WM_DESTROY:
            ReleaseControls();
            return 0;
        default:
            return 0;
    }
}

int SelvaneFilter::OpenSetupDialog(HWND parent) {
    HINSTANCE instance = LibraryInstance();
    InitCustomControls(instance);
    INT_PTR result = DialogBoxParamA(instance, MAKEINTRESOURCEA(kSetupTemplate), parent,
                                     SetupDialogProc, reinterpret_cast<LPARAM>(this));
    // The dialog is gone: forget its filter, which the host may now destroy, so
    // that no later message reaches a freed object.
    setupDialogFilter = nullptr;
    return static_cast<int>(result);
}

#else

// No window system natively: the dialog fails to open, as DialogBoxParamA
// reports it, and the settings stay as they are.
int SelvaneFilter::OpenSetupDialog(HWND) { return -1; }

#endif
