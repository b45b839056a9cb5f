"""selvane.apply on numpy arrays: bit for bit what `selvane apply` writes for the
same frame as a file, the GIL released while it runs, stops and errors."""

import json
import sys
import threading

import numpy as np
import pytest

import selvane
from frame_files import bits, read_image, read_images, run_cli, write_image, write_images

H, W = 20, 24
RED = (0xC0 / 255, 0x30 / 255, 0x20 / 255)

# One block per rule family, each writing something different.
FAMILIES = {
    "region": dict(source_mode="object-channel", source_object_id=9, input_mode="entire-source",
                   write_color=True, color_mode="user", user_color="#FF8000",
                   write_alpha=True, alpha_mode="user", user_alpha=50,
                   write_object_id=True, object_id_value=7, write_effects_id=False),
    "color": dict(source_mode="entire-image", input_mode="color", input_color="#C03020",
                  color_tolerance=8, self_propagating=True, write_color=True, color_mode="tint",
                  tint_amount=-20, write_effects_id=True, effects_id_value=200),
    "color-width": dict(source_mode="entire-image", input_mode="color", input_color="#C03020",
                        color_tolerance=5, self_propagating=False, boundary_width=2,
                        write_color=True, color_mode="user", user_color="#00FF00",
                        write_effects_id=False),
    "alpha": dict(source_mode="entire-image", input_mode="alpha", alpha_min=20, alpha_max=60,
                  write_alpha=True, alpha_mode="brightness", write_effects_id=True,
                  effects_id_value=9),
    "edge": dict(source_mode="effects-channel", source_effects_id=1, input_mode="edge",
                 edge_min=10, edge_max=100, write_color=True, color_mode="user",
                 user_color="#2040FF", write_object_id=True, object_id_value=11,
                 write_effects_id=False),
    "outline": dict(source_mode="object-channel", source_object_id=9, input_mode="edge",
                    edge_min=0, edge_max=100, outline_only=True, write_color=True, color_mode="tint", tint_amount=30,
                    write_effects_id=True, effects_id_value=4),
}


def colour(dtype, channels=4):
    """A small frame: gradients, a block of the colour the colour rule looks for,
    an alpha ramp, and for reals values the 16-bit view clamps (HDR, negative, NaN)."""
    y, x = np.mgrid[0:H, 0:W].astype(np.float64)
    rgb = np.stack([x / (W - 1), y / (H - 1), (x + y) / (W + H)], axis=2) * 0.8 + 0.1
    rgb[4:10, 3:11] = RED
    alpha = x / (W - 1) * 0.9 + 0.0123
    alpha[4:10, 3:11] = 1.0  # opaque, so premultiplied reals hold the colour as it is
    pixels = np.dstack([rgb, alpha])
    if np.dtype(dtype).kind == "f":
        pixels[0, 0, 0] = 1.5
        pixels[0, 1, 1] = -0.25
        pixels[1, 0, 2] = np.nan
        pixels[6, 6, :3] = (1.7, 0.19, 0.125)  # inside the block: brighter than white
        pixels[18, 20, 3] = 2.0
        pixels = pixels.astype(dtype)
    else:
        top = np.iinfo(dtype).max
        pixels = np.round(pixels * top).astype(dtype)
    if channels == 1:
        return np.ascontiguousarray(pixels[..., 0])
    return np.ascontiguousarray(pixels[..., :channels])


def ids(dtype_objects, dtype_effects):
    y, x = np.mgrid[0:H, 0:W]
    objects = np.where(x < W // 2, 2, 5)
    objects[12:17, 14:20] = 9
    effects = np.where(y < H // 2, 1, 3)
    return objects.astype(dtype_objects), effects.astype(dtype_effects)


def names_of(channels):
    return {1: ["Y"], 3: ["R", "G", "B"], 4: ["R", "G", "B", "A"]}[channels]


def cli_report(done):
    report = json.loads(done.stdout.splitlines()[-1])
    # What writing the file cost is the file's alone.
    for key in ("input", "outputs", "colour_layer", "colour_channels", "alpha_channel", "cost"):
        report.pop(key, None)
    return report


def run_both(tmp_path, family, dtype, channels=4):
    """apply on arrays, and `selvane apply` on the same frame as a file: EXR for
    reals (IDs as float passes inside it), PNG for integers (IDs as sidecars)."""
    settings = selvane.Settings(**FAMILIES[family])
    block = tmp_path / "s.slv"
    settings.save(block)
    image = colour(dtype, channels)
    reals = np.dtype(dtype).kind == "f"
    objects, effects = ids(np.float32, np.float32) if reals else ids(np.uint16, np.uint8)
    given = image.copy(), objects.copy(), effects.copy()
    result = selvane.apply(image, settings, object_ids=objects, effects_ids=effects)
    for before, after in zip(given, (image, objects, effects)):
        assert bits(before).tobytes() == bits(after).tobytes(), "apply changed its input"

    planes = [image] if channels == 1 else [image[..., k] for k in range(channels)]
    frame = list(zip(names_of(channels), planes))
    common = ["--settings", block, "--mask", tmp_path / "mask.png", "--json", "--quiet"]
    if reals:
        source, out = tmp_path / "in.exr", tmp_path / "out.exr"
        write_image(source, frame + [("IndexOB", objects), ("IndexMA", effects)])
        done = run_cli("apply", source, "-o", out, *common, check=0)
        written, mask = read_images(out, tmp_path / "mask.png")
        written_objects, written_effects = written["IndexOB"], written["IndexMA"]
    else:
        source, out = tmp_path / "in.png", tmp_path / "out.png"
        write_images((source, frame), (tmp_path / "ob.png", [("Y", objects)]),
                     (tmp_path / "ma.png", [("Y", effects)]))
        done = run_cli("apply", source, "-o", out, "--object-ids", tmp_path / "ob.png",
                       "--effects-ids", tmp_path / "ma.png",
                       "--out-object-ids", tmp_path / "oob.png",
                       "--out-effects-ids", tmp_path / "oma.png", *common, check=0)
        written, mask, written_objects, written_effects = read_images(
            out, tmp_path / "mask.png", tmp_path / "oob.png", tmp_path / "oma.png")
        written_objects, written_effects = written_objects["Y"], written_effects["Y"]
    written["mask"] = mask["Y"]
    return result, written, written_objects, written_effects, done, image


@pytest.mark.parametrize("dtype", [np.float32, np.float16, np.uint16, np.uint8])
@pytest.mark.parametrize("family", list(FAMILIES))
def test_arrays_come_out_as_the_command_line_writes_the_frame(tmp_path, family, dtype):
    result, written, objects, effects, done, image = run_both(tmp_path, family, dtype)
    mask = written["mask"]
    assert 0 < np.count_nonzero(mask) < H * W, "the fixture selects some pixels, not all"
    assert np.array_equal(result.mask, mask)
    assert result.image.dtype == image.dtype and result.image.shape == image.shape
    for k, name in enumerate("RGBA"):
        assert bits(result.image[..., k]).tobytes() == bits(written[name]).tobytes(), name
    assert result.object_ids.dtype == objects.dtype
    assert bits(result.object_ids).tobytes() == bits(objects).tobytes()
    assert bits(result.effects_ids).tobytes() == bits(effects).tobytes()
    assert result.report == cli_report(done)
    # Pixels outside the selection keep their bits, HDR and NaN included.
    outside = result.mask == 0
    assert bits(result.image[outside]).tobytes() == bits(image[outside]).tobytes()


@pytest.mark.parametrize(
    "family, dtype, channels, expected",
    [
        ("region", np.float32, 1, "RGBA"),  # grey made colour, alpha written into it
        ("region", np.uint8, 3, "RGBA"),
        ("color", np.uint16, 3, "RGB"),
    ],
)
def test_channels_the_run_adds_come_out_as_the_command_line_adds_them(
        tmp_path, family, dtype, channels, expected):
    result, written, _, _, _, _ = run_both(tmp_path, family, dtype, channels)
    assert [n for n in written if n in list("RGBAY")] == list(expected)
    assert result.image.shape == (H, W, len(expected))
    for k, name in enumerate(expected):
        assert bits(result.image[..., k]).tobytes() == bits(written[name]).tobytes(), name


def test_ids_the_filter_adds_come_back_in_the_hosts_types():
    settings = selvane.Settings(**FAMILIES["color"], write_object_id=True, object_id_value=300)
    result = selvane.apply(colour(np.float32), settings)
    assert result.object_ids.dtype == np.uint16 and result.effects_ids.dtype == np.uint8
    selected = result.mask != 0
    assert selected.any()
    assert set(np.unique(result.object_ids[selected])) == {300}
    assert set(np.unique(result.object_ids[~selected])) == {0}
    assert set(np.unique(result.effects_ids[selected])) == {200}


def test_ids_any_type_holds_are_taken_and_kept():
    settings = selvane.Settings(**FAMILIES["region"])
    image = colour(np.float32)
    expected = None
    for dtype in (np.int64, np.uint32, np.float64, np.int16, np.float16):
        objects, _ = ids(dtype, np.uint8)
        result = selvane.apply(image, settings, object_ids=objects)
        assert result.object_ids.dtype == dtype
        if expected is None:
            expected = result.image
        assert bits(result.image).tobytes() == bits(expected).tobytes()
        written = result.mask != 0
        assert np.all(result.object_ids[written] == 7)
        assert np.array_equal(result.object_ids[~written], objects[~written])
    # uint8 cannot hold an object ID of 300: the IDs come back as float32.
    settings.objectIdValue = 300
    objects, _ = ids(np.uint8, np.uint8)
    result = selvane.apply(image, settings, object_ids=objects)
    assert result.object_ids.dtype == np.float32
    assert set(np.unique(result.object_ids[result.mask != 0])) == {300.0}


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda s: selvane.apply(colour(np.float64), s), TypeError,
         "image is float64; it takes float32, float16, uint16 or uint8"),
        (lambda s: selvane.apply(np.zeros((4, 5, 6), np.float32), s), selvane.Error,
         r"the image needs 1 \(grey\), 2 \(grey, alpha\), 3 \(RGB\) or 4 \(RGBA\) channels"),
        (lambda s: selvane.apply(np.zeros(5, np.float32), s), ValueError,
         r"image is \(5,\); it takes \(height, width\) or \(height, width, channels\)"),
        (lambda s: selvane.apply(colour(np.uint8), s, object_ids=np.zeros((H, W + 1))),
         ValueError, r"object_ids is \(20, 25\); it needs one value per pixel"),
        (lambda s: selvane.apply(colour(np.uint8), s, object_ids=np.zeros((H, W), bool)),
         TypeError, "object_ids is bool; it takes integers or reals"),
        (lambda s: selvane.apply(colour(np.uint8), "settings"), TypeError,
         "settings must be a selvane.Settings"),
        (lambda s: selvane.apply(colour(np.uint8), s, plugin="/nonexistent/SLV.flt"),
         selvane.Error, "/nonexistent/SLV.flt"),
    ],
)
def test_bad_arrays_and_arguments_are_refused(call, error, message):
    with pytest.raises(error, match=message):
        call(selvane.Settings(**FAMILIES["region"]))


def test_errors_carry_the_command_lines_message(tmp_path):
    # The region comes from object IDs the frame lacks.
    settings = selvane.Settings(**FAMILIES["region"])
    with pytest.raises(selvane.Error) as raised:
        selvane.apply(colour(np.uint8), settings)
    write_image(tmp_path / "f.png", [(n, colour(np.uint8)[..., k]) for k, n in enumerate("RGBA")])
    settings.save(tmp_path / "s.slv")
    done = run_cli("apply", tmp_path / "f.png", "-o", tmp_path / "o.png", "--settings",
                   tmp_path / "s.slv", check=1)
    assert str(raised.value) == done.stderr.strip().removeprefix("selvane: ").replace(
        str(tmp_path / "f.png"), "the arrays")
    # IDs that are not whole numbers, where the run reads them.
    image = colour(np.float32)
    objects, _ = ids(np.float32, np.uint8)
    objects[3, 4] = 2.5
    with pytest.raises(selvane.Error) as raised:
        selvane.apply(image, settings, object_ids=objects)
    write_image(tmp_path / "f.exr", [(n, image[..., k]) for k, n in enumerate("RGBA")] +
                [("object_ids", objects)])
    done = run_cli("apply", tmp_path / "f.exr", "-o", tmp_path / "o.exr", "--settings",
                   tmp_path / "s.slv", "--object-channel", "object_ids", check=2)
    assert "2.5 at pixel (4, 3)" in str(raised.value)
    assert str(raised.value) == done.stderr.strip().removeprefix("selvane: ").replace(
        str(tmp_path / "f.exr"), "the arrays")


def test_a_stop_raises_and_changes_nothing():
    image = colour(np.float32)
    before = image.copy()
    seen = []

    def progress(fraction):
        seen.append(fraction)
        return fraction < 0.3

    with pytest.raises(selvane.Stopped, match="stopped on request"):
        selvane.apply(image, selvane.Settings(**FAMILIES["color"]), progress=progress)
    assert bits(image).tobytes() == bits(before).tobytes()
    assert 0 < seen[-1] < 0.5 and seen == sorted(seen)
    assert issubclass(selvane.Stopped, selvane.Error)

    # An exception in the callback stops the run and comes out as it is.
    def broken(fraction):
        raise KeyError("from the callback")

    with pytest.raises(KeyError, match="from the callback"):
        selvane.apply(image, selvane.Settings(**FAMILIES["color"]), progress=broken)
    # A callback that returns nothing lets the run finish.
    done = selvane.apply(image, selvane.Settings(**FAMILIES["color"]), progress=lambda f: None)
    assert done.report["selected_pixels"] > 0


def test_the_gil_is_released_while_the_filter_runs():
    # With a switch interval longer than the test, another thread runs only when
    # this one lets go of the GIL of its own accord.
    woken = threading.Event()
    ran = threading.Event()

    def other():
        woken.wait()
        ran.set()

    thread = threading.Thread(target=other)
    thread.start()

    def progress(fraction):
        woken.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        big = np.tile(colour(np.float32), (20, 20, 1))
        selvane.apply(big, selvane.Settings(**FAMILIES["color"]), progress=progress)
        ran_during_apply = ran.is_set()
    finally:
        sys.setswitchinterval(interval)
        woken.set()
        thread.join()
    # Nothing here waits between the run's end and the check: the other thread can
    # only have run while the filter did.
    assert ran_during_apply
