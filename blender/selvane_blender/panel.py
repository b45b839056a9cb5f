"""The Selvane panel in Properties > Output: the settings grouped and captioned as
in the Setup dialog, from the module's field table, then the add-on's own runs."""

import bpy

from . import frames
from .properties import FIELDS


def _draw_settings(layout, props):
    box, heading, column = None, None, None
    for f in FIELDS:
        top, _, sub = f["group"].partition(" > ")
        if top != heading:
            heading = top
            box = layout.box()
            box.label(text=top)
            column = box.column()
            last_sub = None
        if sub and sub != last_sub:
            column.label(text=sub)
        last_sub = sub
        row = column.row()
        if f["kind"] == "mode":
            row.prop(props, f["name"], expand=True)
        else:
            row.prop(props, f["name"], text=f["caption"])
        if f["name"] == "sourceObjectId":
            _draw_names(column, props)


def _draw_names(layout, props):
    for field, kind in (("object_names", "OBJECT"), ("material_names", "MATERIAL")):
        row = layout.row(align=True)
        row.prop(props, field)
        row.operator("selvane.pick_name", text="", icon="EYEDROPPER").kind = kind


class SELVANE_PT_output(bpy.types.Panel):
    bl_label = "Selvane"
    bl_space_type = "PROPERTIES"
    bl_region_type = "WINDOW"
    bl_context = "output"
    bl_options = {"DEFAULT_CLOSED"}

    def draw(self, context):
        layout = self.layout
        props = context.scene.selvane
        row = layout.row(align=True)
        row.operator("selvane.load_preset", icon="FILEBROWSER")
        row.operator("selvane.save_preset", icon="FILE_TICK")
        _draw_settings(layout, props)

        box = layout.box()
        box.prop(props, "apply_after_render")
        column = box.column()
        column.prop(props, "in_place")
        sub = column.column()
        sub.enabled = not props.in_place
        sub.prop(props, "output_pattern")
        column.prop(props, "mask_pattern")
        column.prop(props, "matte_pattern")
        column.prop(props, "frames_input")
        row = box.row(align=True)
        row.operator("selvane.apply_frames", icon="SEQUENCE")
        row.operator("selvane.preview", icon="IMAGE_DATA")
        if frames.last_message["text"]:
            box.label(text=frames.last_message["text"])


def register():
    bpy.utils.register_class(SELVANE_PT_output)


def unregister():
    bpy.utils.unregister_class(SELVANE_PT_output)
