"""The panel's properties: one per field of the settings table, read from the
module, plus what the add-on itself needs (names to select by, paths, switches)."""

import bpy
import selvane

# The Setup dialog's fields, in its order; the layout version is not edited.
FIELDS = [f for f in selvane.Settings.fields() if f["kind"] != "version"]


def _property(field):
    """A Blender property for a field of the table, with its caption and help."""
    name, help_text = field["caption"] or field["name"], field["help"]
    kind, default = field["kind"], field["default"]
    if kind == "mode":
        items = [(word, caption, "") for word, caption in field["choices"]]
        return bpy.props.EnumProperty(name=name, description=help_text, items=items,
                                      default=default)
    if kind == "flag":
        return bpy.props.BoolProperty(name=name, description=help_text, default=default)
    if kind == "integer":
        return bpy.props.IntProperty(name=name, description=help_text, default=default,
                                     min=int(field["minimum"]), max=int(field["maximum"]))
    if kind == "real":
        return bpy.props.FloatProperty(name=name, description=help_text, default=default,
                                       min=field["minimum"], max=field["maximum"], precision=2)
    # A swatch of reals c / 65535, which the module reads back as the same 16 bits.
    return bpy.props.FloatVectorProperty(name=name, description=help_text, subtype="COLOR",
                                         size=4, min=0.0, max=1.0,
                                         default=[c / 65535 for c in default])


def settings_from(props):
    """The panel's values as a selvane.Settings; the module checks every value."""
    s = selvane.Settings()
    for f in FIELDS:
        value = getattr(props, f["name"])
        setattr(s, f["name"], tuple(value) if f["kind"] == "colour" else value)
    return s


def load_into(props, settings):
    """Shows a block's values in the panel."""
    for f in FIELDS:
        value = getattr(settings, f["name"])
        if f["kind"] == "mode" and not isinstance(value, str):
            raise ValueError(f"{f['name']} holds code {value}, which no choice names")
        if f["kind"] == "colour":
            value = [c / 65535 for c in value]
        setattr(props, f["name"], value)


def enable_cryptomatte(scene):
    """Names are looked up in Cryptomatte layers: turn on the ones the panel's names
    need, on every view layer that renders."""
    props = scene.selvane
    for layer in scene.view_layers:
        if not layer.use:
            continue
        if props.object_names.strip():
            layer.use_pass_cryptomatte_object = True
        if props.material_names.strip():
            layer.use_pass_cryptomatte_material = True


def _names_changed(self, context):
    enable_cryptomatte(context.scene)


def _annotations():
    fields = {f["name"]: _property(f) for f in FIELDS}
    own = {
        "object_names": bpy.props.StringProperty(
            name="Objects", update=_names_changed,
            description="Objects chosen by name from the Cryptomatte object layer; "
                        "wildcards * and ?, several separated by commas"),
        "material_names": bpy.props.StringProperty(
            name="Materials", update=_names_changed,
            description="Materials chosen by name from the Cryptomatte material layer; "
                        "wildcards * and ?, several separated by commas"),
        "apply_after_render": bpy.props.BoolProperty(
            name="Apply after each render",
            description="Run the filter on each frame as soon as a render writes it "
                        "(multilayer EXR)"),
        "in_place": bpy.props.BoolProperty(
            name="In place", default=True,
            description="Replace the rendered frame; else write to the output pattern"),
        "output_pattern": bpy.props.StringProperty(
            name="Output", subtype="FILE_PATH", default="//selvane/####.exr",
            description="Where the filtered frames go: # for the frame number"),
        "mask_pattern": bpy.props.StringProperty(
            name="Mask", subtype="FILE_PATH",
            description="Also write the selection as a mask image (# for the frame number)"),
        "matte_pattern": bpy.props.StringProperty(
            name="Matte", subtype="FILE_PATH",
            description="Also write the chosen names' coverage as a soft matte "
                        "(# for the frame number)"),
        "frames_input": bpy.props.StringProperty(
            name="Frames", subtype="FILE_PATH",
            description="The frames Apply to Frames reads (# for the frame number); "
                        "empty: the render output"),
    }
    return {**fields, **own}


SelvaneSettings = type("SelvaneSettings", (bpy.types.PropertyGroup,),
                       {"__annotations__": _annotations()})


def register():
    bpy.utils.register_class(SelvaneSettings)
    bpy.types.Scene.selvane = bpy.props.PointerProperty(type=SelvaneSettings)


def unregister():
    del bpy.types.Scene.selvane
    bpy.utils.unregister_class(SelvaneSettings)
