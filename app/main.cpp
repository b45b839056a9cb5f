// selvane: runs the Selvane filter on rendered frames from the command line.

#include <iostream>

#include "app/command_line.h"
#include "app/interrupt.h"

int main(int argc, char** argv) {
    InstallInterruptHandler();
    return RunCommandLine(argc, argv, std::cout, std::cerr);
}
