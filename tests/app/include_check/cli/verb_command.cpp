// Includes the layer check must refuse, beside ones it must take.
#include "cli/verb_command.h"

#include <string>

#include "../run/frame_face.h"
#include "files/json_text.h"
#include "other_command.h"
