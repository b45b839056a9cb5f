#pragma once
/// `selvane demo`: runs the filter on the built-in sample frame and writes
/// before, after and mask pictures.

#include <ostream>
#include <string>

struct DemoOptions {
    std::string outDir = "selvane-demo";
};

/// Exit status: 0 when the pictures were written, 1 when the filter failed, 2 when
/// a picture could not be written.
int RunDemo(const DemoOptions& options, std::ostream& out, std::ostream& err);
