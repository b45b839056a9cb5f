"""The Selvane panel in Properties > Output: the settings laid out as the Setup
dialog lays them out, from the module's field table (its groups, captions and
modes), then the add-on's own runs."""

import bpy

from . import frames
from .properties import FIELDS


def _tops():
    """The dialog's group boxes in the table's order: Source, Input Channel, ..."""
    tops = []
    for f in FIELDS:
        top = f["group"].partition(" > ")[0]
        if top not in tops:
            tops.append(top)
    return tops


class _GroupDrawer:
    """Draws one group box. A radio button or a check box heads the fields that
    share its caption (on its row) and the sub-group named after it (below it)."""

    def __init__(self, props, top):
        self.props = props
        self.fields = [f for f in FIELDS if f["group"].partition(" > ")[0] == top]
        self.drawn = set()

    def beside(self, group, caption):
        return [f for f in self.fields if f["group"] == group and f["caption"] == caption
                and f["kind"] != "mode" and f["name"] not in self.drawn]

    def below(self, layout, group, caption):
        inner = [f for f in self.fields if f["group"] == f"{group} > {caption}"]
        if not inner:
            return
        row = layout.row()
        row.separator(factor=2.0)
        column = row.column()
        for f in inner:
            self.draw(column, f)

    def draw(self, layout, f):
        if f["name"] in self.drawn:
            return
        self.drawn.add(f["name"])
        if f["kind"] == "mode":
            for word, caption in f["choices"]:
                row = layout.row()
                row.prop_enum(self.props, f["name"], word)
                for other in self.beside(f["group"], caption):
                    self.drawn.add(other["name"])
                    row.prop(self.props, other["name"], text="")
                self.below(layout, f["group"], caption)
            return
        row = layout.row()
        row.prop(self.props, f["name"], text=f["caption"])
        for other in self.beside(f["group"], f["caption"]):
            self.drawn.add(other["name"])
            row.prop(self.props, other["name"], text="")
        self.below(layout, f["group"], f["caption"])


def _draw_group(layout, props, top):
    box = layout.box()
    box.label(text=top)
    column = box.column(align=False)
    drawer = _GroupDrawer(props, top)
    for f in drawer.fields:
        if f["group"] == top:
            drawer.draw(column, f)
    if top == FIELDS[0]["group"]:  # the source region: also by name
        for field, kind in (("object_names", "OBJECT"), ("material_names", "MATERIAL")):
            row = column.row(align=True)
            row.prop(props, field)
            row.operator("selvane.pick_name", text="", icon="EYEDROPPER").kind = kind


class SELVANE_PT_output(bpy.types.Panel):
    bl_label = "Selvane"
    bl_space_type = "PROPERTIES"
    bl_region_type = "WINDOW"
    bl_context = "output"

    def draw(self, context):
        layout = self.layout
        props = context.scene.selvane
        row = layout.row(align=True)
        row.operator("selvane.load_preset", icon="FILEBROWSER")
        row.operator("selvane.save_preset", icon="FILE_TICK")
        # Two columns of group boxes, as in the Setup dialog.
        tops = _tops()
        half = (len(tops) + 1) // 2
        split = layout.split(factor=0.5)
        for column, groups in ((split.column(), tops[:half]), (split.column(), tops[half:])):
            for top in groups:
                _draw_group(column, props, top)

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
