// Built only by a test, which expects it not to compile: a verb must not find
// another verb's header.
#include "cli/status_command.h"
