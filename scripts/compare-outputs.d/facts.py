"""What an operation left behind, in a form two runs can be compared by:
each file's name, times, bytes and pixels (read by Pillow, a neutral
reader), and the tags exiftool reads; paths and the run's own time
normalised away, so a build compared with itself shows nothing."""

import hashlib
import json
import os
import subprocess

from operations import sha256

# exiftool's groups that describe the file system or exiftool itself, not
# the picture.
IGNORED_GROUPS = ("System", "ExifTool")
# Tags of the rest that name the file or its folder.
IGNORED_TAGS = ("SourceFile", "File:FileName", "File:Directory")


def normalise(value, workdir):
    """The value with the run's folder written as <dir>."""
    if isinstance(value, str):
        return value.replace(workdir, "<dir>")
    if isinstance(value, list):
        return [normalise(v, workdir) for v in value]
    if isinstance(value, dict):
        return {k: normalise(v, workdir) for k, v in value.items()}
    return value


def file_time(ns, started_ns):
    """A file time as it is, or "now" when the run set it (then it differs
    from run to run)."""
    return "now" if ns >= started_ns else ns


# Outputs larger than this are compared by their bytes alone.
MAX_PILLOW_PIXELS = 1 << 24


def pixels_of(path):
    """Each frame's size, mode and pixel digest as Pillow reads them; or
    the reason Pillow cannot."""
    try:
        from PIL import Image, ImageSequence
        with Image.open(path) as im:
            if im.size[0] * im.size[1] > MAX_PILLOW_PIXELS:
                return {"format": im.format, "frames": [], "too large": list(im.size)}
            frames = []
            for frame in ImageSequence.Iterator(im):
                rgba = frame.convert("RGBA")
                frames.append({"size": list(rgba.size), "mode": frame.mode,
                               "digest": hashlib.sha256(rgba.tobytes()).hexdigest()[:20]})
                if len(frames) >= 400:
                    break
            return {"format": im.format, "frames": frames}
    except Exception as e:  # noqa: BLE001 - any failure of the reader is a fact
        return {"unreadable": type(e).__name__}


def decode_dump(path):
    """The index and size of each frame in the driver's pixel dump (0 x 0:
    not written, too large), read without holding the pixels."""
    sizes = []
    with open(path, "rb") as f:
        while True:
            line = f.readline()
            if not line:
                break
            _, i, w, h = line.split()
            sizes.append([int(i), int(w), int(h)])
            f.seek(int(w) * int(h) * 4, os.SEEK_CUR)
    return sizes


def collect(record, workdir, originals, started_ns):
    """Adds the files the operation left to the record: for each, its
    times, size, digest and (when it is new or changed) its pixels. The
    paths of files whose tags exiftool must read are returned."""
    record["result"] = normalise(record["result"], workdir)
    files, to_tag = {}, []
    for root, _, names in os.walk(workdir):
        for n in names:
            path = os.path.join(root, n)
            rel = os.path.relpath(path, workdir)
            st = os.stat(path)  # before anything reads the file
            entry = {"mtime": file_time(st.st_mtime_ns, started_ns), "atime": file_time(st.st_atime_ns, started_ns)}
            if rel == "pixels.rgba":
                entry["dumped"] = decode_dump(path)
                files[rel] = entry
                continue
            entry["size"] = st.st_size
            entry["sha256"] = sha256(path)
            if originals.get(n) != entry["sha256"]:
                entry["pixels"] = pixels_of(path)
                to_tag.append(path)
            else:
                entry["unchanged"] = True
            files[rel] = entry
    record["files"] = files
    return to_tag


def read_tags(paths, batch=150):
    """exiftool's tags (-G1, values as printed) of every path, read in a few
    processes of many files each. path -> {group:tag -> value}."""
    tags = {}
    for i in range(0, len(paths), batch):
        part = paths[i:i + batch]
        out = subprocess.run(["exiftool", "-j", "-G1", "-a", "-q", "-q", "-charset", "filename=UTF8", *part],
                             capture_output=True).stdout
        try:
            answers = json.loads(out.decode("utf-8", errors="replace") or "[]")
        except ValueError:
            answers = []
        for a in answers:
            src = a.get("SourceFile")
            tags[src] = {k: v for k, v in a.items()
                         if k not in IGNORED_TAGS and k.split(":")[0] not in IGNORED_GROUPS}
    return tags
