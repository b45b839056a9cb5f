"""Takes the screenshot of the Selvane panel shown in the README. Run by
blender_panel_screenshot.sh inside Blender with a window:
    blender --factory-startup -P blender_panel_screenshot.py -- ZIP OUT.png"""

import os
import sys

import addon_utils
import bpy
import numpy as np

zip_path, out = sys.argv[sys.argv.index("--") + 1:]
bpy.context.preferences.view.show_splash = False
bpy.context.preferences.view.ui_scale = 0.85
bpy.context.preferences.view.show_tooltips = False
bpy.ops.preferences.addon_install(filepath=zip_path)
addon_utils.enable("selvane_blender", default_set=True)

scene = bpy.context.scene
props = scene.selvane
props.sourceMode = "object-channel"
props.object_names = "Tree*, Rock_?"
props.inputMode = "color"
props.inputColor = (0.75, 0.19, 0.125, 1.0)
props.colorTolerance = 8
props.selfPropagating = True
props.writeColor = True
props.colorMode = "tint"
props.tintAmount = -20
props.writeEffectsId = False
props.apply_after_render = True
props.in_place = False
props.output_pattern = "//comp/sh010.####.exr"
props.mask_pattern = "//comp/sh010_mask.####.png"


def big_area():
    return max(bpy.context.window.screen.areas, key=lambda a: a.width * a.height)


def make_properties():
    # The largest area becomes a Properties editor: room for the whole panel.
    big_area().type = "PROPERTIES"
    return None


def show_output():
    big_area().spaces.active.context = "OUTPUT"
    return None


def scroll_to_the_end():
    area = big_area()
    region = next(r for r in area.regions if r.type == "WINDOW")
    with bpy.context.temp_override(window=bpy.context.window, area=area, region=region):
        for _ in range(80):
            bpy.ops.view2d.scroll_down(deltay=40)
    return None


def shoot():
    area = big_area()
    full = out + ".full.png"
    bpy.ops.screen.screenshot(filepath=full)
    image = bpy.data.images.load(full)
    width, height = image.size
    pixels = np.array(image.pixels[:], np.float32).reshape(height, width, 4)
    # Rows run bottom up in Blender's images, as the area's y does.
    crop = pixels[area.y:area.y + area.height, area.x:area.x + area.width]
    result = bpy.data.images.new("panel", crop.shape[1], crop.shape[0])
    result.pixels[:] = crop.ravel()
    result.filepath_raw = out
    result.file_format = "PNG"
    result.save()
    os.remove(full)
    bpy.ops.wm.quit_blender()
    return None


for delay, step in ((1.0, make_properties), (1.5, show_output), (2.5, scroll_to_the_end),
                    (4.0, shoot)):
    bpy.app.timers.register(step, first_interval=delay)
