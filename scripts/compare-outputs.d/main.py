"""compare-outputs: what two builds of the project make of the same files.

usage: scripts/compare-outputs [options] REV

Builds REV's libraries and the working tree's (release, without the window)
in a cache outside the repository, makes a corpus of several hundred
pictures of every format the image library reads (and damaged copies of
them), runs every file through both builds - a plain decode and every tool
operation that applies - and prints every difference, grouped by kind.
The last line is always "N differences in M comparisons".

Run it before you stop, with REV the commit main had when your work
started. Every difference it lists must be one an item of your work asked
for; any other is a regression to mend.

What is compared, for each file and operation (one comparison per kind):
  outcome        success, damaged, refused, failed, or a crash or timeout
                 of the driver (recorded, the run goes on)
  text           the error text, the tool's result lines and end-box report
  size           width, height and frame count (of the decode, of each output)
  pixels         the decoded pixels, and each output's pixels as Pillow reads
                 them (with a count of the pixels that differ)
  picture        the decode's other facts: depth, palette, transparency,
                 frame delays, disposals, offsets
  density, orientation, shooting time
                 what the decode states, and the outputs' tags as exiftool
                 reads them (JFIF, EXIF, PNG pHYs, ...)
  sort folder    the sorting tool's choice of folder
  files          an output only one build wrote
  tags           every other tag exiftool reads in an output
  times          the outputs' modification and access times
  bytes          an output with the same pixels and tags but other bytes

Options:
  --jobs N        operations run side by side (default: the processors)
  --cache DIR     builds, corpus and runs (default: /work/.compare-cache when
                  /work exists, else ${XDG_CACHE_HOME:-~/.cache}/pixelwharf-compare)
  --report DIR    where the report and one example per kind go
                  (default: CACHE/report)
  --only REGEX    only corpus files whose name matches
  --timeout S     seconds one operation may take (default 60)
  --memory MB     address space one operation may take (default 4096)

Reading the report: each kind lists "file  operation  detail" lines, the
detail as "what: old -> new". REPORT/<kind>/ holds the corpus file, and
old/ and new/ with everything each build left for the first difference of
that kind; REPORT/report.txt is the whole report.
"""

import argparse
import collections
import concurrent.futures
import json
import os
import re
import shutil
import sys
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import builds  # noqa: E402
import compare  # noqa: E402
import corpus  # noqa: E402
import facts  # noqa: E402
import operations  # noqa: E402


def default_cache():
    if os.path.isdir("/work"):
        return "/work/.compare-cache"
    base = os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache")
    return os.path.join(base, "pixelwharf-compare")


def parse_args():
    p = argparse.ArgumentParser(prog="compare-outputs", add_help=False)
    p.add_argument("rev", nargs="?")
    p.add_argument("-h", "--help", action="store_true")
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    p.add_argument("--cache", default=default_cache())
    p.add_argument("--report")
    p.add_argument("--only")
    p.add_argument("--timeout", type=int, default=60)
    p.add_argument("--memory", type=int, default=4096)
    a = p.parse_args()
    if a.help or not a.rev:
        print(__doc__.strip())
        sys.exit(0 if a.help else 2)
    return a


def side_by_side(fn, jobs, processes, what, work=None):
    """fn(job) for every job, in `processes` worker processes (Pillow's
    readers are not safe on threads), telling progress. `work` is what
    every job shares, given to each process once."""
    results = []
    with concurrent.futures.ProcessPoolExecutor(processes, initializer=share_work, initargs=(work,)) as pool:
        futures = [pool.submit(fn, j) for j in jobs]
        for i, f in enumerate(concurrent.futures.as_completed(futures), 1):
            results.append(f.result())
            if i % 1000 == 0 or i == len(futures):
                print("compare-outputs: %s %d/%d" % (what, i, len(futures)), flush=True)
    return results


def what_changed(detail):
    """The name of what a difference is about, without the file it is in
    and without its values: "JFIF:XResolution", "log", "pixels differ"."""
    if detail.startswith("only the "):
        return detail.split(" left ")[0] + " left a " + os.path.splitext(detail)[1] + " file"
    label = detail.split(": ")[0] if ": " in detail else re.sub(r" \(.*", "", detail)
    if "/" in label and " " not in label:
        # "in/x.gif: same pixels and tags, other bytes (...)"
        label = re.sub(r" \(.*", "", detail.split(": ", 1)[1])
    words = label.split(" ")
    if len(words) > 1 and "/" in words[0]:
        label = " ".join(words[1:])
    return label


def summary(found):
    """Two lines that show a kind's pattern at a glance: what changed and in
    which operations, most frequent first."""
    def top(counter):
        return ", ".join("%s %d" % item for item in counter.most_common(10))
    whats = collections.Counter(what_changed(d) for _, _, _, details in found for d in details)
    ops = collections.Counter(op for _, op, _, _ in found)
    return ["   what: " + top(whats), "   operations: " + top(ops)]


SHARED = {}


def share_work(work):
    SHARED["work"] = work


def run_job(job):
    """One operation on one build, and what it left. Whatever goes wrong
    here is recorded as the operation's outcome: the run goes on."""
    side, driver, i, name, op = job
    work = SHARED["work"]
    workdir = os.path.join(work["runs"], side, str(i))
    try:
        record = operations.run_one(driver, work["corpus_files"], name, op, workdir, work["timeout"],
                                    work["memory"])
        to_tag = facts.collect(record, workdir, work["originals"], work["started_ns"])
    except Exception as e:  # noqa: BLE001
        record, to_tag = {"name": name, "op": op, "result": {"outcome": "not compared: %r" % e}}, []
    return side, i, record, to_tag


def main():
    args = parse_args()
    # Pillow's warnings about the files it reads are facts the comparison
    # records another way (a picture it cannot read), not news for the user.
    warnings.simplefilter("ignore")
    repo = os.path.realpath(os.path.join(HERE, "..", ".."))
    cache = os.path.abspath(args.cache)
    if os.path.realpath(cache).startswith(repo + os.sep):
        sys.exit("compare-outputs: the cache must lie outside the repository")
    report_dir = os.path.abspath(args.report or os.path.join(cache, "report"))
    began = time.time()

    build_jobs = min(4, args.jobs)
    rev, old_driver = builds.build_commit(repo, cache, args.rev, build_jobs)
    new_driver, corpus_writer = builds.build_current(repo, cache, build_jobs)
    built = time.time()
    corpus_home, names = corpus.make_corpus(repo, cache, corpus_writer, args.jobs)
    corpus_files = os.path.join(corpus_home, "files")
    if args.only:
        names = [n for n in names if re.search(args.only, n)]
    originals = {}
    for n in names + [operations.CLONE_SOURCE, operations.MERGE_PARTNER, *operations.CLONE_RECEIVERS.values()]:
        sha = operations.sha256(os.path.join(corpus_files, n))
        originals[os.path.basename(n)] = sha
    for prefix, partner in (("clone_source_", operations.CLONE_SOURCE), ("partner_", operations.MERGE_PARTNER),
                            *(("receiver_", r) for r in operations.CLONE_RECEIVERS.values())):
        originals[prefix + partner] = originals[partner]

    runs = os.path.join(cache, "runs", str(os.getpid()))
    shutil.rmtree(runs, ignore_errors=True)
    plan = [(n, op) for n in names for op in operations.operations(n)]
    print("compare-outputs: %s against the working tree: %d files, %d operations, each on both builds"
          % (rev[:10], len(names), len(plan)), flush=True)
    started_ns = time.time_ns() - 2_000_000_000

    work = dict(runs=runs, corpus_files=corpus_files, timeout=args.timeout, memory=args.memory,
                originals=originals, started_ns=started_ns)
    jobs = [(side, driver, i, n, op) for i, (n, op) in enumerate(plan)
            for side, driver in (("old", old_driver), ("new", new_driver))]
    records = {"old": {}, "new": {}}
    to_tag = []
    for side, i, record, paths in side_by_side(run_job, jobs, args.jobs, "operations run", work):
        records[side][i] = record
        to_tag += paths
    batches = [to_tag[k:k + 150] for k in range(0, len(to_tag), 150)]
    tags = {}
    for part in side_by_side(facts.read_tags, batches, args.jobs, "tag batches read"):
        tags.update(part)

    # Compare, and tell every difference by kind.
    differences = {k: [] for k in compare.KINDS}
    comparisons = 0
    for i, (name, op) in enumerate(plan):
        old_dir, new_dir = os.path.join(runs, "old", str(i)), os.path.join(runs, "new", str(i))
        found = compare.compare(records["old"][i], records["new"][i], old_dir, new_dir, tags, tags)
        comparisons += len(compare.KINDS)
        for kind, details in found.items():
            differences[kind].append((name, op, i, details))

    shutil.rmtree(report_dir, ignore_errors=True)
    os.makedirs(report_dir)
    lines = []
    total = 0
    for kind in compare.KINDS:
        found = differences[kind]
        if not found:
            continue
        total += len(found)
        example = os.path.join(report_dir, kind.replace(" ", "-"))
        name, op, i, _ = found[0]
        shutil.copytree(os.path.join(runs, "old", str(i)), os.path.join(example, "old"))
        shutil.copytree(os.path.join(runs, "new", str(i)), os.path.join(example, "new"))
        shutil.copy2(os.path.join(corpus_files, name), example)
        with open(os.path.join(example, "what.json"), "w") as f:
            json.dump({"file": name, "operation": op, "old": records["old"][i], "new": records["new"][i]},
                      f, indent=1, ensure_ascii=False)
        lines.append("== %s: %d (example: %s, %s %s)" % (kind, len(found), example, name, op))
        lines += summary(found)
        for name, op, _, details in found:
            lines.append("  %s  %s  %s" % (name, op, details[0]))
            for d in details[1:]:
                lines.append("      %s" % d)
    slowest = sorted(((r.get("seconds", 0), r["name"], r["op"], side) for side in records
                      for r in records[side].values()), reverse=True)[:5]
    lines.append("slowest operations: " + "; ".join("%s %s (%s) %.1f s" % (n, op, side, sec)
                                                     for sec, n, op, side in slowest))
    took = time.time() - began
    lines.append("compare-outputs: %d files, %d operations on each build; %.0f s in all, %.0f s after the builds"
                 % (len(names), len(plan), took, time.time() - built))
    lines.append("%d differences in %d comparisons" % (total, comparisons))
    with open(os.path.join(report_dir, "report.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))
    shutil.rmtree(runs, ignore_errors=True)


if __name__ == "__main__":
    main()
