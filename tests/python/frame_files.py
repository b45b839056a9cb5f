"""Image files to and from numpy arrays, bit for bit, through the raw_image helper,
and the command line under test: shared by the Python and the Blender tests."""

import json
import os
import subprocess

import numpy as np

SELVANE = os.environ.get("SELVANE_BIN", "selvane")
RAW_IMAGE = os.environ.get("RAW_IMAGE", "raw_image")

# OpenImageIO's type names and numpy's.
DTYPES = {
    "uint8": np.uint8,
    "uint16": np.uint16,
    "uint32": np.uint32,
    "half": np.float16,
    "float": np.float32,
}
TYPE_NAMES = {np.dtype(v): k for k, v in DTYPES.items()}


def run_cli(*args, check=None):
    """selvane ARGS; with check=N, the exit status must be N."""
    done = subprocess.run([SELVANE, *map(str, args)], capture_output=True, text=True)
    if check is not None:
        assert done.returncode == check, (args, done.stdout, done.stderr)
    return done


def write_images(*files):
    """Writes files given as (path, [(name, (H, W) array), ...]), each channel in its
    array's type."""
    args, data = [], []
    for path, channels in files:
        height, width = channels[0][1].shape
        spec = ",".join(f"{name}:{TYPE_NAMES[a.dtype]}" for name, a in channels)
        args += [str(path), str(width), str(height), spec]
        data.append(np.concatenate(
            [np.ascontiguousarray(a).view(np.uint8).reshape(height, width, -1)
             for _, a in channels], axis=2).tobytes())
    subprocess.run([RAW_IMAGE, "write", *args], input=b"".join(data), check=True)


def write_image(path, channels):
    write_images((path, channels))


def read_images(*paths):
    """Each file's channels as {name: (H, W) array in its stored type}, in file order."""
    raw = subprocess.run([RAW_IMAGE, "read", *map(str, paths)], capture_output=True,
                         check=True).stdout
    images = []
    for _ in paths:
        header, raw = raw.split(b"\n", 1)
        info = json.loads(header)
        height, width = info["height"], info["width"]
        names = [name for name, _ in info["channels"]]
        dtypes = [np.dtype(DTYPES[t]) for _, t in info["channels"]]
        record = np.dtype({"names": [f"c{k}" for k in range(len(names))], "formats": dtypes})
        size = record.itemsize * width * height
        pixels = np.frombuffer(raw[:size], dtype=record).reshape(height, width)
        raw = raw[size:]
        images.append({name: np.ascontiguousarray(pixels[f"c{k}"])
                       for k, name in enumerate(names)})
    return images


def read_image(path):
    return read_images(path)[0]


def bits(a):
    """The array's bits, so NaN payloads and signed zeros compare too."""
    a = np.ascontiguousarray(a)
    return a.view({1: np.uint8, 2: np.uint16, 4: np.uint32, 8: np.uint64}[a.dtype.itemsize])
