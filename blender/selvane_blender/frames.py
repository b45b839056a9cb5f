"""Frames on disk through the module: the render_write handler, the frame names,
and what a run is asked for from the panel's values."""

import os
import re

import bpy
from bpy.app.handlers import persistent

import selvane

from .properties import enable_cryptomatte, settings_from

# The outcome of the last run, shown in the panel; a render handler may not write
# to the scene.
last_message = {"text": ""}


def frame_path(pattern, frame):
    """`pattern` with its last run of '#' as the frame number, zero-padded to the run's
    length; any other '#' stays a plain '#' for the command line."""
    runs = list(re.finditer(r"#+", pattern))
    if not runs:
        return pattern.replace("#", "\\#")
    last = runs[-1]
    head, tail = pattern[:last.start()], pattern[last.end():]
    number = str(frame).zfill(len(last.group()))
    return head.replace("#", "\\#") + number + tail.replace("#", "\\#")


def run_options(props, frame, mask=True):
    """apply_file's options for one frame from the panel's values."""
    options = {"settings": settings_from(props)}
    if props.object_names.strip():
        options["object_name"] = props.object_names.strip()
    if props.material_names.strip():
        options["material_name"] = props.material_names.strip()
    if mask and props.mask_pattern:
        options["mask"] = frame_path(bpy.path.abspath(props.mask_pattern), frame)
    if mask and props.matte_pattern:
        options["matte"] = frame_path(bpy.path.abspath(props.matte_pattern), frame)
    for key in ("mask", "matte"):
        if key in options:
            os.makedirs(os.path.dirname(options[key]) or ".", exist_ok=True)
    return options


def frame_job(props, source, frame):
    """(input, output, options) of one frame: in place, or to the output pattern."""
    output = source if props.in_place else frame_path(bpy.path.abspath(props.output_pattern),
                                                      frame)
    os.makedirs(os.path.dirname(output) or ".", exist_ok=True)
    return source, output, run_options(props, frame)


def summary(frame, reports):
    if not reports:
        return f"frame {frame}: nothing to do"
    r = reports[0]
    return (f"frame {frame}: {r['selected_pixels']} of {r['region_pixels']} pixels of "
            f"{r['source']} selected")


def tell(text, error=False):
    """A line in the status bar and, for an error, a report; in the console too."""
    last_message["text"] = text
    print(("selvane: error: " if error else "selvane: ") + text)

    def show():
        try:
            bpy.ops.selvane.report_message(text=text, error=error)
        except Exception:  # no window to show it in
            pass
        for window in getattr(bpy.context.window_manager, "windows", []):
            window.workspace.status_text_set(None if error else "Selvane: " + text)
        return None

    if not bpy.app.background:
        bpy.app.timers.register(show, first_interval=0.0)


@persistent
def _before_render(scene, *args):
    if scene.selvane.apply_after_render:
        enable_cryptomatte(scene)


@persistent
def _after_write(scene, *args):
    props = scene.selvane
    if not props.apply_after_render:
        return
    frame = scene.frame_current
    source = scene.render.frame_path(frame=frame)
    try:
        tell(f"frame {frame}: filtering {os.path.basename(source)}")
        source, output, options = frame_job(props, source, frame)
        tell(summary(frame, selvane.apply_file(source, output, **options)))
    except (selvane.Error, ValueError, OSError) as e:
        tell(f"frame {frame}: {e}", error=True)


def register():
    bpy.app.handlers.render_init.append(_before_render)
    bpy.app.handlers.render_write.append(_after_write)


def unregister():
    for handlers, handler in ((bpy.app.handlers.render_init, _before_render),
                              (bpy.app.handlers.render_write, _after_write)):
        if handler in handlers:
            handlers.remove(handler)
