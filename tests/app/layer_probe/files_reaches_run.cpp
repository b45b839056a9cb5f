// Built only by a test, which expects it not to compile: the lowest layer must
// not find a higher layer's header.
#include "run/frame_face.h"
