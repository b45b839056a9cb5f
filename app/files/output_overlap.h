#pragma once
/// No output may be an input: every file a run reads or writes, over every frame,
/// resolved to the file it reaches (links and folder links followed, existing
/// files by device and inode), and any output met twice refused before any work.

#include <string>
#include <vector>

/// One file of one frame, as the command line named it.
struct RunFile {
    const char* option;   ///< "INPUT", "-o", "--mask", ...
    std::string pattern;  ///< as given, '#' and all
    std::string path;     ///< this frame's file
    bool output = false;
};

/// The files of one frame.
struct RunFrame {
    long frame = 0;
    std::vector<RunFile> files;
};

/// True when no output of any frame is an input or another output of any frame.
/// The colour output may name its own input on purpose (the same name given for
/// INPUT and -o): it is then replaced whole when the frame is done. False with
/// `error` naming both files, and their frames in a sequence.
bool CheckOutputsAreNotInputs(const std::vector<RunFrame>& frames, bool sequence,
                              std::string& error);
