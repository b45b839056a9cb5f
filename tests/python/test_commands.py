"""selvane.apply_file and selvane.ids against the command line's --json."""

import json

import numpy as np
import pytest

import selvane
from frame_files import SELVANE, bits, read_images, run_cli, write_images

H, W = 12, 16


def frame(k):
    """Frame k of a little shot: colour, and object and material index passes."""
    y, x = np.mgrid[0:H, 0:W].astype(np.float32)
    rgba = [x / W + 0.01 * k, y / H, np.full((H, W), 0.25, np.float32), x / (2 * W) + 0.5]
    objects = np.where(x < W // 2 + k, 2, 9).astype(np.float32)
    effects = np.where(y < H // 2, 1, 3).astype(np.float32)
    return list(zip("RGBA", rgba)) + [("ViewLayer.IndexOB.X", objects),
                                      ("ViewLayer.IndexMA.X", effects)]


@pytest.fixture
def shot(tmp_path):
    write_images(*[(tmp_path / f"shot.{k:04d}.exr", frame(k)) for k in (1, 2, 3)])
    return tmp_path


def without_outputs(reports):
    # The times a frame took differ from run to run.
    return [{k: v for k, v in r.items() if k not in ("outputs", "cost")} for r in reports]


def cli_reports(done):
    return [json.loads(line) for line in done.stdout.splitlines() if line]


def test_a_sequence_gives_the_reports_and_files_the_command_line_gives(shot):
    settings = selvane.Settings(source_mode="object-channel", input_mode="entire-source",
                                write_color=True, color_mode="user", user_color="#FF0000",
                                write_effects_id=False)
    settings.save(shot / "s.slv")
    options = dict(source_object_id=[2, 9], tolerance=8, jobs=1, mask=shot / "am.####.png")
    reports = selvane.apply_file(shot / "shot.####.exr", shot / "a.####.exr", settings=settings,
                                 **options)
    done = run_cli("apply", shot / "shot.####.exr", "-o", shot / "b.####.exr", "--settings",
                   shot / "s.slv", "--source-object-id", "2,9", "--tolerance", "8", "--jobs", "1",
                   "--mask", shot / "bm.####.png", "--json", "--quiet", check=0)
    expected = cli_reports(done)
    assert len(reports) == 3 and all(r["ok"] for r in reports)
    assert reports[0]["source"] == expected[0]["source"] == "object IDs 2, 9"
    assert without_outputs(reports) == without_outputs(expected)
    assert reports[1]["outputs"] == {"-o": str(shot / "a.0002.exr"),
                                     "--mask": str(shot / "am.0002.png")}
    for k in (1, 2, 3):
        ours = read_images(shot / f"a.{k:04d}.exr", shot / f"am.{k:04d}.png")
        theirs = read_images(shot / f"b.{k:04d}.exr", shot / f"bm.{k:04d}.png")
        for a, b in zip(ours, theirs):
            assert list(a) == list(b)
            for name in a:
                assert bits(a[name]).tobytes() == bits(b[name]).tobytes(), (k, name)
    # A second call skips the frames it made, as the command line does.
    assert selvane.apply_file(shot / "shot.####.exr", shot / "a.####.exr", settings=settings,
                              **options) == []


def test_failures_raise_the_command_lines_message_with_the_status_and_reports(shot):
    (shot / "shot.0002.exr").write_bytes(b"not an image")
    with pytest.raises(selvane.Error) as raised:
        selvane.apply_file(shot / "shot.####.exr", shot / "a.####.exr", write_color=True,
                           jobs=1)
    done = run_cli("apply", shot / "shot.####.exr", "-o", shot / "b.####.exr", "--write-color",
                   "on", "--jobs", "1", "--json", "--quiet", check=2)
    error = raised.value
    assert error.status == 2
    assert without_outputs(error.reports) == without_outputs(cli_reports(done))
    assert [r["ok"] for r in error.reports] == [True, False, True]
    assert str(error) == "\n".join(line.removeprefix("selvane: ").replace("b.####", "a.####")
                                   for line in done.stderr.splitlines())

    for call, args in [
        (lambda: selvane.apply_file(shot / "missing.exr", shot / "o.exr"),
         ["apply", shot / "missing.exr", "-o", shot / "o.exr"]),
        (lambda: selvane.apply_file(shot / "shot.0001.exr", shot / "o.exr", tolerance=101),
         ["apply", shot / "shot.0001.exr", "-o", shot / "o.exr", "--tolerance", "101"]),
        (lambda: selvane.apply_file(shot / "shot.0001.exr", shot / "o.exr", no_such_option=1),
         ["apply", shot / "shot.0001.exr", "-o", shot / "o.exr", "--no-such-option=1"]),
        (lambda: selvane.ids(shot / "missing.exr"), ["ids", shot / "missing.exr"]),
    ]:
        with pytest.raises(selvane.Error) as raised:
            call()
        done = run_cli(*args)
        assert raised.value.status == done.returncode != 0
        assert str(raised.value).splitlines()[0] == \
            done.stderr.splitlines()[0].removeprefix("selvane: ")


def test_ids_gives_what_the_command_line_gives(shot):
    path = shot / "shot.0001.exr"
    assert selvane.ids(path) == json.loads(run_cli("ids", path, "--json", check=0).stdout)
    listed = selvane.ids(path, object_channel="ViewLayer.IndexOB.X", effects_channel="none")
    done = run_cli("ids", path, "--object-channel", "ViewLayer.IndexOB.X",
                   "--effects-channel", "none", "--json", check=0)
    assert listed == json.loads(done.stdout)


def test_help_says_what_the_command_line_says():
    apply_help = run_cli("apply", "--help", check=0).stdout
    assert apply_help.strip() and apply_help in selvane.apply_file.__doc__
    assert run_cli("ids", "--help", check=0).stdout in selvane.ids.__doc__
    assert SELVANE  # the tests ran the same program the module runs in-process
