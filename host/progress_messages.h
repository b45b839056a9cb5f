#pragma once
/// Message numbers of the progress and abort protocol between a filter and the
/// host window it was given.
enum : unsigned int {
    ProgressMessage = 0x0400 + 32,    ///< wParam: row just finished; lParam: last row (height - 1)
    AbortQueryMessage = 0x0400 + 33,  ///< wParam: 0; lParam: address of the int abort flag
};
