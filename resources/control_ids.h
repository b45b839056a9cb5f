#pragma once
// Control identifiers of the Setup dialog and the About box. The radio buttons'
// identifiers double as the mode codes of the settings block, so the values are
// part of the stored format. Plain #defines: the resource compiler reads this file.

// Radio buttons: source region
#define IDC_SOURCE_ENTIRE_IMAGE 1004
#define IDC_SOURCE_EFFECTS 1001
#define IDC_SOURCE_OBJECT 1002

// Radio buttons: input rule
#define IDC_INPUT_ENTIRE_SOURCE 1012
#define IDC_INPUT_COLOR 1005
#define IDC_INPUT_ALPHA 1006
#define IDC_INPUT_EDGE 1007

// Radio buttons: new colour and new alpha
#define IDC_COLOR_TINT 1008
#define IDC_COLOR_USER 1009
#define IDC_ALPHA_BRIGHTNESS 1010
#define IDC_ALPHA_USER 1011

// Check boxes
#define IDC_CONSTRAIN_TO_SOURCE 1021
#define IDC_SELF_PROPAGATING 1017
#define IDC_WRITE_EFFECTS 1014
#define IDC_WRITE_OBJECT 1015
#define IDC_WRITE_COLOR 1016
#define IDC_WRITE_ALPHA 1019
#define IDC_OUTLINE_ONLY 1020

// Colour swatches
#define IDC_INPUT_COLOR_SWATCH 1013
#define IDC_USER_COLOR_SWATCH 1018

// Edit boxes and their spinners
#define IDC_SOURCE_EFFECTS_EDIT 1026
#define IDC_SOURCE_EFFECTS_SPIN 1046
#define IDC_SOURCE_OBJECT_EDIT 1027
#define IDC_SOURCE_OBJECT_SPIN 1047
#define IDC_COLOR_TOLERANCE_EDIT 1030
#define IDC_COLOR_TOLERANCE_SPIN 1050
#define IDC_ALPHA_MIN_EDIT 1031
#define IDC_ALPHA_MIN_SPIN 1051
#define IDC_ALPHA_MAX_EDIT 1034
#define IDC_ALPHA_MAX_SPIN 1054
#define IDC_EDGE_MIN_EDIT 1032
#define IDC_EDGE_MIN_SPIN 1052
#define IDC_EDGE_MAX_EDIT 1036
#define IDC_EDGE_MAX_SPIN 1056
#define IDC_BOUNDARY_TOLERANCE_EDIT 1039
#define IDC_BOUNDARY_TOLERANCE_SPIN 1059
#define IDC_BOUNDARY_WIDTH_EDIT 1038
#define IDC_BOUNDARY_WIDTH_SPIN 1058
#define IDC_EFFECTS_VALUE_EDIT 1028
#define IDC_EFFECTS_VALUE_SPIN 1048
#define IDC_OBJECT_VALUE_EDIT 1029
#define IDC_OBJECT_VALUE_SPIN 1049
#define IDC_TINT_AMOUNT_EDIT 1035
#define IDC_TINT_AMOUNT_SPIN 1055
#define IDC_USER_ALPHA_EDIT 1033
#define IDC_USER_ALPHA_SPIN 1053
