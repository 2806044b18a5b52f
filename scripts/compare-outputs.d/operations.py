"""What the comparison runs: the operations each corpus file goes through,
and one run of the driver in its own folder, with what it left there."""

import hashlib
import json
import os
import shutil
import signal
import subprocess
import time

# Operations on every whole corpus file. convert-FMT converts to FMT;
# "-time" also sets the result's file time from its shooting time. The
# clone operations: "clone-onto" gives the file the EXIF of a fixed
# JPEG (the file receives), "clone-from-jpg" and "clone-from-png" give
# the file's EXIF to a fixed JPEG and a fixed PNG (JPEG sources only).
FORMATS = ("bmp", "jpg", "png", "gif")
WHOLE_OPS = (["decode"] + ["convert-" + f for f in FORMATS] + ["convert-%s-time" % f for f in FORMATS]
             + ["resize-beside", "resize-inplace", "clone-onto", "merge-h", "merge-v", "sort"])
JPEG_SOURCE_OPS = ["clone-from-jpg", "clone-from-png"]
# A damaged copy (and a file that once crashed a decoder) goes through the
# paths where damage is told or refused.
DAMAGED_OPS = ["decode", "convert-jpg", "resize-inplace"]

# The fixed partners, corpus files themselves.
CLONE_SOURCE = "jpg_exif_full.jpg"
CLONE_RECEIVERS = {"clone-from-jpg": "jpg_nodensity.jpg", "clone-from-png": "png_nodensity.png"}
MERGE_PARTNER = "png_odd.png"

JPEG_NAMES = (".jpg", ".jpeg", ".jpe", ".jfif")


# Long animations, whose every conversion costs seconds: a decode (its
# first frames and its last) and one conversion.
HEAVY_OPS = ["decode", "convert-jpg"]
HEAVY_NAMES = ("gif_sprites_1000x1000",)


def operations(name):
    if any(h in name for h in HEAVY_NAMES):
        return HEAVY_OPS[:1] if name.startswith("damaged/") else HEAVY_OPS
    if name.startswith(("damaged/", "fixture_crashers")):
        return DAMAGED_OPS
    ops = list(WHOLE_OPS)
    if name.lower().endswith(JPEG_NAMES):
        ops += JPEG_SOURCE_OPS
    return ops


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def place(corpus_files, name, folder, as_name=None):
    """Copies a corpus file into the folder, with the corpus's fixed time as
    its modification and access time (the corpus file's own access time
    moves whenever something reads it)."""
    source = os.path.join(corpus_files, name)
    target = os.path.join(folder, as_name or os.path.basename(name))
    shutil.copyfile(source, target)
    fixed = os.stat(source).st_mtime_ns
    os.utime(target, ns=(fixed, fixed))
    return target


def run_one(driver, corpus_files, name, op, workdir, timeout, memory_mb):
    """Runs `op` on the corpus file `name` in `workdir` (made here): the
    outcome record. The folder keeps every file the operation left."""
    inputs = os.path.join(workdir, "in")
    os.makedirs(inputs)
    source = place(corpus_files, name, inputs)
    partner = None
    if op == "clone-onto":
        # The file receives: the fixed JPEG is the source.
        partner = source
        source = place(corpus_files, CLONE_SOURCE, inputs, "clone_source_" + CLONE_SOURCE)
    elif op in CLONE_RECEIVERS:
        partner = place(corpus_files, CLONE_RECEIVERS[op], inputs, "receiver_" + CLONE_RECEIVERS[op])
    elif op.startswith("merge-"):
        partner = place(corpus_files, MERGE_PARTNER, inputs, "partner_" + MERGE_PARTNER)
    driver_op = "clone" if op.startswith("clone-") else op
    args = [driver, driver_op, workdir, source] + ([partner] if partner else [])
    env = dict(os.environ, PW_COMPARE_MEMORY_MB=str(memory_mb), LC_ALL="C.UTF-8", TZ="UTC")
    record = {"name": name, "op": op}
    began = time.monotonic()
    proc = subprocess.Popen(args, cwd=workdir, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    try:
        stdout, stderr = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        # The driver's whole session goes (a metafile player it started too).
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        record["result"] = {"outcome": "timeout after %ds" % timeout}
        record["seconds"] = timeout
        return record
    record["seconds"] = round(time.monotonic() - began, 2)
    if proc.returncode < 0:
        record["result"] = {"outcome": "crashed (%s)" % signal.Signals(-proc.returncode).name}
    elif proc.returncode != 0:
        record["result"] = {"outcome": "exit status %d" % proc.returncode}
    else:
        try:
            record["result"] = json.loads(stdout.decode("utf-8", errors="replace").strip().splitlines()[-1])
        except (ValueError, IndexError):
            record["result"] = {"outcome": "no answer"}
    text = stderr.decode("utf-8", errors="replace").strip()
    if text:
        record["result"]["stderr"] = text[-2000:]
    return record
