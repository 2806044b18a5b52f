"""The two builds of a comparison: a commit's, made once from `git archive`
and kept, and the current working tree's, rebuilt incrementally in one
folder. Both are release builds without the window and without the tests,
configured like scripts/test's release build so that the shared compiler
cache serves them; the driver joins each build through a CMake hook, so the
project's own build files stay as they are."""

import hashlib
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def git(repo, *args):
    return subprocess.run(["git", "-C", repo, *args], check=True, capture_output=True,
                          text=True).stdout.strip()


def configure_and_build(src, build, jobs, with_corpus, log):
    cmd = ["cmake", "-S", src, "-B", build, "-G", "Ninja",
           "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
           "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG",
           "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG",
           "-DPW_BUILD_GUI=OFF", "-DPW_BUILD_TESTS=OFF", "-DPW_BUILD_BENCH=OFF",
           "-DCMAKE_PROJECT_Pixelwharf_INCLUDE=" + os.path.join(HERE, "hook.cmake"),
           "-DPW_COMPARE_DIR=" + HERE,
           "-DPW_COMPARE_CORPUS=" + ("ON" if with_corpus else "OFF")]
    targets = ["pw_compare_driver"] + (["pw_compare_corpus"] if with_corpus else [])
    # The compiler cache may serve an object compiled in another checkout
    # of the same sources (the folder only changes the debug information's
    # working directory, which nobody reads here).
    env = dict(os.environ, CCACHE_NOHASHDIR="1")
    with open(log, "a") as out:
        run(cmd, stdout=out, stderr=subprocess.STDOUT, env=env)
        run(["cmake", "--build", build, "-j", str(jobs), "--target", *targets],
            stdout=out, stderr=subprocess.STDOUT, env=env)


def build_commit(repo, cache, commit, jobs):
    """The driver of `commit`'s tree, built once per commit."""
    full = git(repo, "rev-parse", "--verify", commit + "^{commit}")
    home = os.path.join(cache, "builds", full)
    driver = os.path.join(home, "src", "build", "pw_compare_driver")
    stamp = os.path.join(home, "built-with-" + driver_hash())
    if os.path.exists(stamp) and os.path.exists(driver):
        return full, driver
    src = os.path.join(home, "src")
    if not os.path.exists(os.path.join(src, "CMakeLists.txt")):
        shutil.rmtree(src, ignore_errors=True)
        os.makedirs(src)
        archive = subprocess.Popen(["git", "-C", repo, "archive", full], stdout=subprocess.PIPE)
        run(["tar", "-x", "-C", src], stdin=archive.stdout)
        if archive.wait() != 0:
            sys.exit("compare-outputs: git archive %s failed" % full)
    print("compare-outputs: building %s (log: %s/build.log)" % (full[:10], home), flush=True)
    try:
        configure_and_build(src, os.path.join(src, "build"), jobs, False,
                            os.path.join(home, "build.log"))
    except subprocess.CalledProcessError:
        sys.exit("compare-outputs: the build of %s failed; see %s/build.log" % (full[:10], home))
    for old in os.listdir(home):
        if old.startswith("built-with-"):
            os.remove(os.path.join(home, old))
    open(stamp, "w").close()
    return full, driver


def tree_files(repo):
    """Tracked and untracked (not ignored) files of the working tree."""
    out = subprocess.run(["git", "-C", repo, "ls-files", "-z", "-co", "--exclude-standard"],
                         check=True, capture_output=True).stdout
    return sorted({f for f in out.decode().split("\0") if f and os.path.isfile(os.path.join(repo, f))})


def sync_tree(repo, dest):
    """Copies the working tree into `dest`, touching only what changed (a
    file keeps its old copy and time when its bytes are the same), and
    removes files the tree no longer has."""
    files = tree_files(repo)
    wanted = set(files)
    for f in files:
        a, b = os.path.join(repo, f), os.path.join(dest, f)
        if os.path.exists(b) and os.path.getsize(a) == os.path.getsize(b):
            with open(a, "rb") as x, open(b, "rb") as y:
                if x.read() == y.read():
                    continue
        os.makedirs(os.path.dirname(b), exist_ok=True)
        shutil.copy2(a, b)
    for root, dirs, names in os.walk(dest):
        if root == dest and "build" in dirs:
            dirs.remove("build")
        for n in names:
            rel = os.path.relpath(os.path.join(root, n), dest)
            if rel not in wanted:
                os.remove(os.path.join(root, n))


def build_current(repo, cache, jobs):
    """The working tree's driver and corpus writer, in the one folder kept
    for it (an incremental build: only what changed is compiled again)."""
    home = os.path.join(cache, "builds", "current-" + hashlib.sha256(
        os.path.realpath(repo).encode()).hexdigest()[:12])
    src = os.path.join(home, "src")
    os.makedirs(src, exist_ok=True)
    sync_tree(repo, src)
    print("compare-outputs: building the working tree (log: %s/build.log)" % home, flush=True)
    log = os.path.join(home, "build.log")
    open(log, "w").close()
    try:
        configure_and_build(src, os.path.join(src, "build"), jobs, True, log)
    except subprocess.CalledProcessError:
        sys.exit("compare-outputs: the build of the working tree failed; see %s" % log)
    out = os.path.join(src, "build")
    return os.path.join(out, "pw_compare_driver"), os.path.join(out, "pw_compare_corpus")


def driver_hash():
    """Changes when the driver's own sources do, so a kept build of a
    commit gets the new driver."""
    h = hashlib.sha256()
    for name in ("driver.cpp", "targets.cmake", "hook.cmake"):
        with open(os.path.join(HERE, name), "rb") as f:
            h.update(f.read())
    return h.hexdigest()[:16]
