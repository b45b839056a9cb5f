#pragma once
/// A verb of the command line: each declares its subcommand and options next to
/// its own code (DeclareApply, DeclareSubmit, ...) and gives back what runs once
/// the line is parsed.

#include <functional>
#include <ostream>

namespace CLI {
class App;
}

struct Verb {
    CLI::App* command = nullptr;
    /// Runs the verb with the options parsed; returns an ExitStatus.
    std::function<int(std::ostream& out, std::ostream& err)> run;
};
