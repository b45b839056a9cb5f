#pragma once
/// The command's exit statuses.
enum ExitStatus : int {
    ExitSuccess = 0,  ///< the filter succeeded and every output was written
    ExitFilterFailed =
        1,  ///< the filter returned 0: a channel it needs is missing, or it was stopped
    ExitInputError = 2,  ///< a usage or input error; the message names the file and the problem
};
