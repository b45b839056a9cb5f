// selvane: runs the Selvane filter on rendered frames from the command line.

#include <iostream>

#include "cli/command_line.h"
#include "files/interrupt.h"

int main(int argc, char** argv) {
    InstallInterruptHandler();
    return RunCommandLine(argc, argv, std::cout, std::cerr);
}
