"""Selvane in Blender: the filter's settings in the Output properties, applied to
each frame a render writes, to frames on disk, or previewed on the current frame.

Everything the filter does runs in the `selvane` module that ships inside this
add-on (lib/); the add-on only turns panel values into Settings and file names."""

bl_info = {
    "name": "Selvane",
    "author": "Selvane",
    "version": (2, 0, 0),
    "blender": (3, 4, 0),
    "location": "Properties > Output > Selvane",
    "description": "Select pixels by object, material, colour, alpha or edges and "
                   "write IDs, a colour and an alpha into them, on every rendered frame",
    "category": "Render",
}

import os
import sys

# The module, the filter library and the host library travel together in lib/.
_lib = os.path.join(os.path.dirname(__file__), "lib")
if _lib not in sys.path:
    sys.path.insert(0, _lib)

from . import frames, operators, panel, properties  # noqa: E402

_modules = (properties, operators, panel, frames)


def register():
    for module in _modules:
        module.register()


def unregister():
    for module in reversed(_modules):
        module.unregister()
