"""The panel's buttons: presets, name pick lists, Apply to Frames and the preview."""

import os
import tempfile
import threading

import bpy
from bpy_extras.io_utils import ExportHelper, ImportHelper

import selvane

from . import frames
from .properties import enable_cryptomatte, load_into, settings_from

PREVIEW_IMAGE = "Selvane Selection"


class SELVANE_OT_report_message(bpy.types.Operator):
    """Shows a message of a run as a report."""
    bl_idname = "selvane.report_message"
    bl_label = "Selvane Message"
    bl_options = {"INTERNAL"}
    text: bpy.props.StringProperty()
    error: bpy.props.BoolProperty()

    def execute(self, context):
        self.report({"ERROR" if self.error else "INFO"}, self.text)
        return {"FINISHED"}


class SELVANE_OT_load_preset(bpy.types.Operator, ImportHelper):
    """Load the settings from a stored block (.slv)"""
    bl_idname = "selvane.load_preset"
    bl_label = "Load Preset"
    filename_ext = ".slv"
    filter_glob: bpy.props.StringProperty(default="*.slv", options={"HIDDEN"})

    def execute(self, context):
        try:
            load_into(context.scene.selvane, selvane.Settings.load(self.filepath))
        except (selvane.Error, ValueError) as e:
            self.report({"ERROR"}, str(e))
            return {"CANCELLED"}
        return {"FINISHED"}


class SELVANE_OT_save_preset(bpy.types.Operator, ExportHelper):
    """Save the settings as a stored block (.slv) that selvane and hosts read"""
    bl_idname = "selvane.save_preset"
    bl_label = "Save Preset"
    filename_ext = ".slv"
    filter_glob: bpy.props.StringProperty(default="*.slv", options={"HIDDEN"})

    def execute(self, context):
        try:
            settings_from(context.scene.selvane).save(self.filepath)
        except (selvane.Error, ValueError) as e:
            self.report({"ERROR"}, str(e))
            return {"CANCELLED"}
        return {"FINISHED"}


def _names(self, context):
    source = bpy.data.materials if self.kind == "MATERIAL" else context.scene.objects
    return [(item.name, item.name, "") for item in sorted(source, key=lambda i: i.name)]


class SELVANE_OT_pick_name(bpy.types.Operator):
    """Add an object or material of the scene to the names the source region is chosen by"""
    bl_idname = "selvane.pick_name"
    bl_label = "Pick by Name"
    bl_property = "name"
    kind: bpy.props.EnumProperty(items=[("OBJECT", "Object", ""), ("MATERIAL", "Material", "")])
    name: bpy.props.EnumProperty(items=_names)

    def invoke(self, context, event):
        context.window_manager.invoke_search_popup(self)
        return {"RUNNING_MODAL"}

    def execute(self, context):
        props = context.scene.selvane
        field = "material_names" if self.kind == "MATERIAL" else "object_names"
        names = [n.strip() for n in getattr(props, field).split(",") if n.strip()]
        if self.name not in names:
            names.append(self.name)
        setattr(props, field, ", ".join(names))
        enable_cryptomatte(context.scene)
        return {"FINISHED"}


def _frames_pattern(scene):
    props = scene.selvane
    return bpy.path.abspath(props.frames_input) if props.frames_input else None


def _source_of(scene, frame):
    pattern = _frames_pattern(scene)
    return frames.frame_path(pattern, frame) if pattern else scene.render.frame_path(frame=frame)


class SELVANE_OT_apply_frames(bpy.types.Operator):
    """Run the filter on the scene's frame range of existing frames; Esc stops after the
    frame in hand"""
    bl_idname = "selvane.apply_frames"
    bl_label = "Apply to Frames…"

    def invoke(self, context, event):
        scene = context.scene
        try:
            # Everything is read from the scene here: the worker only runs the module.
            self._jobs = [(frame, *frames.frame_job(scene.selvane, _source_of(scene, frame),
                                                    frame))
                          for frame in range(scene.frame_start, scene.frame_end + 1)]
        except (selvane.Error, ValueError, OSError) as e:
            self.report({"ERROR"}, str(e))
            return {"CANCELLED"}
        self._stop = threading.Event()
        self._done, self._failed = [], []
        self._thread = threading.Thread(target=self._work, daemon=True)
        self._thread.start()
        self._timer = context.window_manager.event_timer_add(0.2, window=context.window)
        context.window_manager.modal_handler_add(self)
        return {"RUNNING_MODAL"}

    def _work(self):
        for frame, source, output, options in self._jobs:
            if self._stop.is_set():
                return
            try:
                selvane.apply_file(source, output, **options)
                self._done.append(frame)
            except selvane.Error as e:
                self._failed.append((frame, str(e)))

    def modal(self, context, event):
        if event.type == "ESC":
            self._stop.set()
        if event.type != "TIMER" and event.type != "ESC":
            return {"PASS_THROUGH"}
        finished = len(self._done) + len(self._failed)
        context.workspace.status_text_set(
            f"Selvane: {finished} of {len(self._jobs)} frames"
            + (", stopping" if self._stop.is_set() else " (Esc stops)"))
        if self._thread.is_alive():
            return {"RUNNING_MODAL"}
        context.window_manager.event_timer_remove(self._timer)
        context.workspace.status_text_set(None)
        for frame, message in self._failed:
            self.report({"ERROR"}, f"frame {frame}: {message}")
        stopped = len(self._jobs) - finished
        self.report({"WARNING" if self._failed or stopped else "INFO"},
                    f"Selvane: {len(self._done)} frames written, {len(self._failed)} failed"
                    + (f", {stopped} not started (stopped)" if stopped else ""))
        return {"FINISHED"}


class SELVANE_OT_preview(bpy.types.Operator):
    """Show the current frame's selection as an image in the Image Editor (the frame must
    be on disk: rendered, or in the Frames pattern)"""
    bl_idname = "selvane.preview"
    bl_label = "Preview Selection"

    def execute(self, context):
        scene = context.scene
        frame = scene.frame_current
        source = _source_of(scene, frame)
        if not os.path.isfile(source):
            self.report({"ERROR"}, f"no frame {frame} at {source}: render it first")
            return {"CANCELLED"}
        mask = os.path.join(tempfile.gettempdir(), f"selvane-preview-{os.getpid()}.png")
        options = frames.run_options(scene.selvane, frame, mask=False)
        try:
            reports = selvane.apply_file(source, None, mask=mask, **options)
        except selvane.Error as e:
            self.report({"ERROR"}, str(e))
            return {"CANCELLED"}
        image = bpy.data.images.get(PREVIEW_IMAGE)
        if image is None:
            image = bpy.data.images.load(mask)
            image.name = PREVIEW_IMAGE
        else:
            image.filepath = mask
            image.reload()
        image.pack()  # the preview outlives the temporary file
        os.remove(mask)
        for area in getattr(context.screen, "areas", []):
            if area.type == "IMAGE_EDITOR":
                area.spaces.active.image = image
        self.report({"INFO"}, frames.summary(frame, reports))
        return {"FINISHED"}


classes = (SELVANE_OT_report_message, SELVANE_OT_load_preset, SELVANE_OT_save_preset,
           SELVANE_OT_pick_name, SELVANE_OT_apply_frames, SELVANE_OT_preview)


def register():
    for c in classes:
        bpy.utils.register_class(c)


def unregister():
    for c in reversed(classes):
        bpy.utils.unregister_class(c)
