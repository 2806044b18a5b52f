"""Compares what the two builds made of one file and operation, kind by
kind: each kind is one comparison, and a kind whose facts differ is one
difference, told with what each build gave."""

import os
import re

# Every kind a comparison looks at, in the order the report tells them.
KINDS = ("outcome", "text", "size", "pixels", "picture", "density", "orientation", "shooting time",
         "sort folder", "files", "tags", "times", "bytes")

# Fields of the driver's answer and the kind they belong to; fields not
# named here are "picture" facts (depth, palette, frame timing, ...).
FIELD_KINDS = {
    "outcome": "outcome", "done": "outcome", "failed": "outcome", "not_done": "outcome",
    "too_large": "outcome", "outputs": "outcome", "cleared": "outcome", "clean": "outcome",
    "shooting_time_read": "shooting time",
    "text": "text", "log": "text", "report": "text", "stderr": "text",
    "width": "size", "height": "size", "frames": "size",
    "x_dpi": "density", "y_dpi": "density",
    "exif_orientation": "orientation",
    "exif_time": "shooting time", "shooting_time": "shooting time",
    "shooting_month": "sort folder", "resolution": "sort folder",
}

DENSITY_TAG = re.compile(r"(Resolution|ResolutionUnit|PixelsPerUnit|PixelUnits|PixelsPer|Density|ResUnit|"
                         r"XPixelsPer|YPixelsPer|PixelAspect)", re.I)
ORIENTATION_TAG = re.compile(r"Orientation$", re.I)
TIME_TAG = re.compile(r"(DateTime|CreateDate|ModifyDate|DateCreated|TimeCreated|SubSec)", re.I)


def field_kind(key):
    base = re.sub(r"^frame\d+_", "", key)
    return FIELD_KINDS.get(base, "picture")


def tag_kind(tag):
    name = tag.split(":")[-1]
    if ORIENTATION_TAG.search(name):
        return "orientation"
    if TIME_TAG.search(name):
        return "shooting time"
    if DENSITY_TAG.search(name) and "FocalPlane" not in name:
        return "density"
    return "tags"


def short(value, limit=160):
    text = value if isinstance(value, str) else repr(value)
    text = text.replace("\n", "\\n")
    return text if len(text) <= limit else text[:limit - 3] + "..."


def changed(label, old, new):
    return "%s: %s -> %s" % (label, short(old), short(new))


def count_pixel_changes(old_path, new_path, old_frames, new_frames, dump):
    """How many pixels of the frames of equal size differ (the first frames
    that differ, up to the shorter list)."""
    try:
        import numpy as np
        from PIL import Image, ImageSequence
    except ImportError:
        return None
    total = 0
    if dump:
        a, b = open(old_path, "rb").read(), open(new_path, "rb").read()
        pa = pb = 0
        for fa, fb in zip(old_frames, new_frames):
            sa = fa["size"][0] * fa["size"][1] * 4
            sb = fb["size"][0] * fb["size"][1] * 4
            pa = a.index(b"\n", pa) + 1
            pb = b.index(b"\n", pb) + 1
            if fa["size"] == fb["size"] and fa["digest"] != fb["digest"]:
                x = np.frombuffer(a[pa:pa + sa], np.uint8).reshape(-1, 4)
                y = np.frombuffer(b[pb:pb + sb], np.uint8).reshape(-1, 4)
                total += int(np.any(x != y, axis=1).sum())
            pa += sa
            pb += sb
        return total
    try:
        with Image.open(old_path) as ia, Image.open(new_path) as ib:
            for fa, fb in zip(ImageSequence.Iterator(ia), ImageSequence.Iterator(ib)):
                x = np.asarray(fa.convert("RGBA"))
                y = np.asarray(fb.convert("RGBA"))
                if x.shape == y.shape:
                    total += int(np.any(x != y, axis=2).sum())
    except Exception:  # noqa: BLE001 - a count is a help, not a fact
        return None
    return total


def compare(old, new, old_dir, new_dir, tags_old, tags_new):
    """{kind: [detail, ...]} of every kind that differs."""
    out = {}

    def add(kind, detail):
        out.setdefault(kind, []).append(detail)

    ro, rn = old["result"], new["result"]
    for key in sorted(set(ro) | set(rn)):
        if key == "op":
            continue
        if ro.get(key) != rn.get(key):
            add(field_kind(key), changed(key, ro.get(key, "(none)"), rn.get(key, "(none)")))

    fo, fn = old.get("files", {}), new.get("files", {})
    for name in sorted(set(fo) - set(fn)):
        add("files", "only the old build left " + name)
    for name in sorted(set(fn) - set(fo)):
        add("files", "only the new build left " + name)
    for name in sorted(set(fo) & set(fn)):
        a, b = fo[name], fn[name]
        kinds_here = set()
        for t in ("mtime", "atime"):
            if a.get(t) != b.get(t):
                add("times", changed(name + " " + t, a.get(t), b.get(t)))
                kinds_here.add("times")
        if name == "pixels.rgba":
            fa, fb = a["frames"], b["frames"]
            if [f["size"] for f in fa] != [f["size"] for f in fb]:
                add("size", changed("decoded frames", [f["size"] for f in fa], [f["size"] for f in fb]))
            elif fa != fb:
                n = count_pixel_changes(os.path.join(old_dir, name), os.path.join(new_dir, name), fa, fb, True)
                add("pixels", "decoded pixels differ%s" % ("" if n is None else " (%d pixels)" % n))
            continue
        if a.get("unchanged") and b.get("unchanged"):
            continue
        pa, pb = a.get("pixels"), b.get("pixels")
        if pa != pb:
            if pa is None or pb is None or "unreadable" in pa or "unreadable" in pb:
                add("pixels", changed(name + " as Pillow reads it", pa or "unchanged", pb or "unchanged"))
                kinds_here.add("pixels")
            else:
                sa = [(f["size"], f["mode"]) for f in pa["frames"]]
                sb = [(f["size"], f["mode"]) for f in pb["frames"]]
                if sa != sb or pa["format"] != pb["format"]:
                    add("size", changed(name + " frames", (pa["format"], sa), (pb["format"], sb)))
                    kinds_here.add("size")
                if [f["digest"] for f in pa["frames"]] != [f["digest"] for f in pb["frames"]]:
                    n = count_pixel_changes(os.path.join(old_dir, name), os.path.join(new_dir, name),
                                            pa["frames"], pb["frames"], False)
                    add("pixels", "%s pixels differ%s" % (name, "" if n is None else " (%d pixels)" % n))
                    kinds_here.add("pixels")
        ta = tags_old.get(os.path.join(old_dir, name), {})
        tb = tags_new.get(os.path.join(new_dir, name), {})
        for tag in sorted(set(ta) | set(tb)):
            if ta.get(tag) != tb.get(tag):
                kind = tag_kind(tag)
                add(kind, changed(name + " " + tag, ta.get(tag, "(none)"), tb.get(tag, "(none)")))
                kinds_here.add(kind)
        if a.get("sha256") != b.get("sha256") and not kinds_here:
            add("bytes", "%s: same pixels and tags, other bytes (%s -> %s bytes)" % (name, a.get("size"), b.get("size")))
    return out
