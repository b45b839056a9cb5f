"""selvane.Settings against the command line's own settings verbs."""

import pytest

import selvane
from frame_files import run_cli


def other_value(field):
    """A valid value for the field, different from its default."""
    kind, low, high, default = field["kind"], field["minimum"], field["maximum"], field["default"]
    if kind == "version":
        return 100
    if kind == "mode":
        return next(name for name, _ in reversed(field["choices"]) if name != default)
    if kind == "flag":
        return not default
    if kind == "integer":
        return int(high) if default != high else int(low)
    if kind == "real":
        return 33.3 if default != 33.3 else 12.5
    return (1, 2, 65535, 300)


def test_every_field_round_trips_through_bytes_files_and_the_command_line(tmp_path):
    fields = selvane.Settings.fields()
    assert [f["name"] for f in fields][:2] == ["version", "sourceMode"]
    s = selvane.Settings()
    for f in fields:
        value = other_value(f)
        setattr(s, f["name"], value)
        got = getattr(s, f["name"])
        if f["kind"] == "real":
            assert got == pytest.approx(value, abs=1e-5)
        else:
            assert got == value, f["name"]
    assert s != selvane.Settings()
    assert selvane.Settings.from_bytes(s.bytes()) == s
    path = tmp_path / "all.slv"
    s.save(path)
    assert path.read_bytes() == s.bytes()
    assert selvane.Settings.load(path) == s
    # settings show prints what str() does.
    assert run_cli("settings", "show", path, check=0).stdout == str(s)
    # The same values through settings make's options give the same block.
    options = []
    for f in fields:
        if f["kind"] == "version":
            continue
        value = getattr(s, f["name"])
        text = {True: "on", False: "off"}.get(value, value) if f["kind"] == "flag" else value
        if f["kind"] == "colour":
            text = ",".join(map(str, value))
        options += [f"--{f['option']}={text}"]
    made = tmp_path / "made.slv"
    run_cli("settings", "make", "-o", made, *options, check=0)
    made_settings = selvane.Settings.load(made)
    made_settings.version = 100
    assert made_settings == s


def test_defaults_are_the_filters_own_as_settings_make_writes_them(tmp_path):
    path = tmp_path / "defaults.slv"
    run_cli("settings", "make", "-o", path, check=0)
    assert selvane.Settings().bytes() == path.read_bytes()
    assert repr(selvane.Settings()) == "selvane.Settings()"
    assert len(selvane.Settings().bytes()) == 116


def test_keywords_take_field_and_option_names():
    s = selvane.Settings(color_tolerance=12, sourceMode="object-channel", tolerance=14.5,
                         input_color="#C03020", write_alpha=True)
    assert s.colorTolerance == 14.5
    assert s.sourceMode == "object-channel"
    assert s.inputColor == (0xC0 * 257, 0x30 * 257, 0x20 * 257, 65535)
    assert s.writeAlpha is True
    assert eval(repr(s), {"selvane": selvane}) == s
    with pytest.raises(TypeError, match="no field 'colour_tolerance'"):
        selvane.Settings(colour_tolerance=3)


@pytest.mark.parametrize(
    "option, value",
    [
        ("color-tolerance", 100.5),
        ("color-tolerance", -1),
        ("boundary-width", 65),
        ("boundary-width", 2.5),
        ("object-id-value", 65536),
        ("source-mode", "everything"),
        ("write-color", "maybe"),
        ("input-color", "#12345"),
        ("tint-amount", -101),
    ],
)
def test_values_out_of_range_raise_the_options_own_message(option, value, tmp_path):
    field = next(f for f in selvane.Settings.fields() if f["option"] == option)
    s = selvane.Settings()
    before = s.bytes()
    with pytest.raises(ValueError) as raised:
        setattr(s, field["name"], value)
    assert s.bytes() == before
    cli = run_cli("settings", "make", "-o", tmp_path / "x.slv", f"--{option}={value}", check=2)
    assert cli.stderr.splitlines()[0] == str(raised.value)


@pytest.mark.parametrize(
    "name, value, message",
    [
        # A block holds one source ID; lists are for apply_file.
        ("sourceEffectsId", 256, "--source-effects-id: '256' is not a whole number from 0..255"),
        ("sourceObjectId", "2,5", "--source-object-id: '2,5' is not a whole number from 0..65535"),
        ("version", 150, "--version: the layout version is 100 or 200"),
    ],
)
def test_fields_the_command_line_takes_otherwise_say_what_the_block_holds(name, value, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        setattr(selvane.Settings(), name, value)


def test_stored_blocks_of_another_size_are_refused_as_the_command_line_refuses_them(tmp_path):
    with pytest.raises(ValueError, match="exactly 116 bytes, not 115"):
        selvane.Settings.from_bytes(bytes(115))
    short = tmp_path / "short.slv"
    short.write_bytes(bytes(100))
    with pytest.raises(selvane.Error) as raised:
        selvane.Settings.load(short)
    cli = run_cli("settings", "show", short, check=2)
    assert cli.stderr.strip() == f"selvane: {raised.value}"


def test_a_loaded_block_keeps_values_only_a_stored_block_can_hold():
    raw = bytearray(selvane.Settings().bytes())
    raw[4:8] = (7).to_bytes(4, "little")  # a source mode no code names
    s = selvane.Settings.from_bytes(bytes(raw))
    assert s.sourceMode == 7
    assert s.bytes() == bytes(raw)
    assert "7 (none of the codes)" in str(s)
