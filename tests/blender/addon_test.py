"""The add-on in a headless Blender: installed from its zip, a small scene with
named objects rendered with "Apply after each render" on, each output compared bit
for bit with `selvane apply` on the raw render; names picked from the panel's list
select what --object-name selects; a preset saved from the panel reads back in
`selvane settings show`. Run by run-blender-test.sh:
    addon_test.py -- WORK ZIP SELVANE RAW_IMAGE TESTS_PYTHON_DIR"""

import os
import subprocess
import sys

import addon_utils
import bpy

work, zip_path, selvane_bin, raw_image, helpers = sys.argv[sys.argv.index("--") + 1:]
os.environ["RAW_IMAGE"] = raw_image
sys.path.insert(0, helpers)
import numpy as np  # noqa: E402
from frame_files import bits, read_images  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)


def cli(*args):
    done = subprocess.run([selvane_bin, *map(str, args)], capture_output=True, text=True)
    assert done.returncode == 0, (args, done.stdout, done.stderr)
    return done.stdout


def same_files(a, b, what):
    ours, theirs = read_images(a, b)
    check(list(ours) == list(theirs), f"{what}: channels {list(ours)} != {list(theirs)}")
    for name in ours:
        if name in theirs:
            check(bits(ours[name]).tobytes() == bits(theirs[name]).tobytes(),
                  f"{what}: channel {name} differs")


def install():
    bpy.ops.preferences.addon_install(filepath=zip_path)
    addon_utils.enable("selvane_blender", default_set=True)
    loaded, enabled = addon_utils.check("selvane_blender")
    assert loaded and enabled, "the add-on did not enable"
    import selvane
    assert selvane.__file__.startswith(os.environ["BLENDER_USER_SCRIPTS"]), selvane.__file__
    return selvane


def material(name, colour, index):
    m = bpy.data.materials.new(name)
    m.diffuse_color = colour
    m.use_nodes = True
    m.node_tree.nodes["Principled BSDF"].inputs["Base Color"].default_value = colour
    m.pass_index = index
    return m


def build_scene():
    scene = bpy.context.scene
    for o in list(bpy.data.objects):
        bpy.data.objects.remove(o)
    bpy.ops.mesh.primitive_cube_add(size=1.4, location=(-1.2, 0, 0))
    box = bpy.context.object
    box.name, box.pass_index = "Box", 3
    box.data.materials.append(material("Red", (0.8, 0.1, 0.05, 1), 2))
    bpy.ops.mesh.primitive_uv_sphere_add(radius=0.8, location=(1.2, 0, 0))
    ball = bpy.context.object
    ball.name, ball.pass_index = "Ball", 700  # beyond what an 8-bit channel holds
    ball.data.materials.append(material("Blue", (0.05, 0.2, 0.8, 1), 5))
    ball.keyframe_insert("location", frame=1)
    ball.location.z = 0.6
    ball.keyframe_insert("location", frame=3)
    bpy.ops.mesh.primitive_plane_add(size=12, location=(0, 0, -0.7))
    floor = bpy.context.object
    floor.name, floor.pass_index = "Floor", 1
    floor.data.materials.append(material("Grey", (0.4, 0.4, 0.4, 1), 1))
    bpy.ops.object.camera_add(location=(0, -6, 1.5), rotation=(1.36, 0, 0))
    scene.camera = bpy.context.object
    bpy.ops.object.light_add(type="SUN", location=(2, -2, 5))
    bpy.context.object.data.energy = 3

    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = 2
    scene.cycles.use_denoising = False
    scene.cycles.seed = 7
    scene.cycles.use_animated_seed = False
    scene.render.threads_mode = "FIXED"
    scene.render.threads = 1
    scene.render.resolution_x, scene.render.resolution_y = 64, 48
    scene.render.resolution_percentage = 100
    scene.frame_start, scene.frame_end = 1, 3
    layer = scene.view_layers[0]
    layer.cycles.use_denoising = False
    layer.cycles.denoising_store_passes = False
    layer.use_pass_object_index = True
    layer.use_pass_material_index = True
    settings = scene.render.image_settings
    settings.file_format = "OPEN_EXR_MULTILAYER"
    settings.color_depth = "32"
    settings.exr_codec = "ZIP"
    scene.render.filepath = os.path.join(work, "raw", "render.####")
    return scene


selvane = install()
scene = build_scene()
props = scene.selvane
# The panel's values, as an artist sets them.
props.object_names = "Bo*"
check(scene.view_layers[0].use_pass_cryptomatte_object, "names turn the Cryptomatte layer on")
props.inputMode = "entire-source"
props.writeColor = True
props.colorMode = "user"
props.userColor = (1.0, 0.0, 0.0, 1.0)
props.writeEffectsId = False
props.writeObjectId = True
props.objectIdValue = 900
props.apply_after_render = True
props.in_place = False
props.output_pattern = os.path.join(work, "comp", "comp.####.exr")
props.mask_pattern = os.path.join(work, "comp", "mask.####.png")

# A preset saved from the panel reads back in `selvane settings show` as the panel had it.
preset = os.path.join(work, "panel.slv")
bpy.ops.selvane.save_preset(filepath=preset)
from selvane_blender.properties import load_into, settings_from  # noqa: E402
shown = cli("settings", "show", preset)
check(shown == str(settings_from(props)), "settings show prints the panel's values")
for line in ("inputMode          entire-source", "writeEffectsId     off",
             "objectIdValue      900", "userColor          65535,0,0,65535"):
    check(any(l.startswith(line) for l in shown.splitlines()), f"settings show has {line!r}")
props.objectIdValue = 5
bpy.ops.selvane.load_preset(filepath=preset)
check(props.objectIdValue == 900, "a preset loads back into the panel")

bpy.ops.render.render(animation=True)

os.makedirs(os.path.join(work, "cli"))
for frame in (1, 2, 3):
    raw = os.path.join(work, "raw", f"render.{frame:04d}.exr")
    comp = os.path.join(work, "comp", f"comp.{frame:04d}.exr")
    ours_mask = os.path.join(work, "comp", f"mask.{frame:04d}.png")
    check(os.path.isfile(comp), f"frame {frame} was filtered after its render")
    if not os.path.isfile(comp):
        continue
    theirs = os.path.join(work, "cli", f"cli.{frame:04d}.exr")
    theirs_mask = os.path.join(work, "cli", f"mask.{frame:04d}.png")
    cli("apply", raw, "-o", theirs, "--settings", preset, "--object-name", "Bo*",
        "--mask", theirs_mask)
    same_files(comp, theirs, f"frame {frame}")
    same_files(ours_mask, theirs_mask, f"frame {frame}'s mask")
    selected = np.count_nonzero(read_images(ours_mask)[0]["Y"])
    check(0 < selected < 64 * 48, f"frame {frame} selects part of the frame ({selected} px)")

# A name picked from the panel's list selects what --object-name selects.
props.object_names = ""
bpy.ops.selvane.pick_name(kind="OBJECT", name="Ball")
check(props.object_names == "Ball", f"the pick list set {props.object_names!r}")
props.frames_input = os.path.join(work, "raw", "render.####.exr")
scene.frame_set(2)
check(bpy.ops.selvane.preview() == {"FINISHED"}, "the preview runs")
preview = bpy.data.images["Selvane Selection"]
pixels = np.array(preview.pixels[:], np.float32).reshape(48, 64, -1)[::-1, :, 0]
theirs_mask = os.path.join(work, "cli", "ball.png")
cli("apply", os.path.join(work, "raw", "render.0002.exr"), "--settings", preset,
    "--object-name", "Ball", "--mask", theirs_mask)
expected = read_images(theirs_mask)[0]["Y"]
check(np.count_nonzero(expected) > 0, "the ball is in the frame")
check(np.array_equal(np.round(pixels * 255).astype(np.uint8), expected),
      "the preview shows the selection --object-name makes")

if failures:
    raise SystemExit(f"{len(failures)} checks failed: " + "; ".join(failures))
print("blender add-on: all checks passed")
