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


def dumped_frames(path):
    """The driver's pixel dump: frame index -> (width, height, offset)."""
    frames = {}
    with open(path, "rb") as f:
        while True:
            line = f.readline()
            if not line:
                return frames
            _, i, w, h = line.split()
            frames[int(i)] = (int(w), int(h), f.tell())
            f.seek(int(w) * int(h) * 4, os.SEEK_CUR)


def count_decoded_changes(old_path, new_path, frames):
    """How many pixels of the given decoded frames differ; None when a
    frame was too large to be written out or the sizes differ."""
    import numpy as np
    fa, fb = dumped_frames(old_path), dumped_frames(new_path)
    total = 0
    with open(old_path, "rb") as a, open(new_path, "rb") as b:
        for i in frames:
            if i not in fa or i not in fb or fa[i][:2] != fb[i][:2] or fa[i][0] * fa[i][1] == 0:
                return None
            size = fa[i][0] * fa[i][1] * 4
            a.seek(fa[i][2])
            b.seek(fb[i][2])
            x = np.frombuffer(a.read(size), np.uint8).reshape(-1, 4)
            y = np.frombuffer(b.read(size), np.uint8).reshape(-1, 4)
            total += int(np.any(x != y, axis=1).sum())
    return total


def count_output_changes(old_path, new_path):
    """How many pixels of an output's frames (of equal size) differ, as
    Pillow reads them."""
    try:
        import numpy as np
        from PIL import Image, ImageSequence
        total = 0
        with Image.open(old_path) as ia, Image.open(new_path) as ib:
            for fa, fb in zip(ImageSequence.Iterator(ia), ImageSequence.Iterator(ib)):
                x = np.asarray(fa.convert("RGBA"))
                y = np.asarray(fb.convert("RGBA"))
                if x.shape == y.shape:
                    total += int(np.any(x != y, axis=2).sum())
        return total
    except Exception:  # noqa: BLE001 - a count is a help, not a fact
        return None


def compare(old, new, old_dir, new_dir, tags_old, tags_new):
    """{kind: [detail, ...]} of every kind that differs."""
    out = {}

    def add(kind, detail):
        out.setdefault(kind, []).append(detail)

    ro, rn = old["result"], new["result"]
    # When the outcome differs, the facts of the picture one build made and
    # the other did not are its consequence: the outcome and the texts say it.
    outcome_differs = ro.get("outcome") != rn.get("outcome")
    frames_changed = []
    for key in sorted(set(ro) | set(rn)):
        if key == "op" or ro.get(key) == rn.get(key):
            continue
        if outcome_differs and field_kind(key) not in ("outcome", "text"):
            continue
        if key.endswith("pixels"):
            if key in ro and key in rn:
                frames_changed.append(int(key[5:key.index("_")]) if key.startswith("frame") else 0)
            continue
        add(field_kind(key), changed(key, ro.get(key, "(none)"), rn.get(key, "(none)")))
    if frames_changed:
        frames_changed.sort()
        n = count_decoded_changes(os.path.join(old_dir, "pixels.rgba"), os.path.join(new_dir, "pixels.rgba"),
                                  frames_changed)
        add("pixels", "decoded pixels differ in frame(s) %s%s" % (
            ",".join(map(str, frames_changed)), "" if n is None else " (%d pixels)" % n))

    # The decode's pixel dump is the driver's own file, compared above.
    fo = {k: v for k, v in old.get("files", {}).items() if k != "pixels.rgba"}
    fn = {k: v for k, v in new.get("files", {}).items() if k != "pixels.rgba"}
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
                    n = count_output_changes(os.path.join(old_dir, name), os.path.join(new_dir, name))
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
