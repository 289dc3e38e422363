#!/usr/bin/env python3
"""Times vkz_tool against standard tools on one generated corpus, on one disk.

Extraction: `vkz_tool extract_all out` beside GNU `tar -xf` of an
uncompressed tar of the same tree and `cp -r` of the tree; median wall time of
each, the ratios, and vkz_tool's peak resident memory.
Patching: `write_uint` of 100,000 consecutive values and `restore` of them,
beside `list_files`, on the same archive.

Usage: bench/run_bench.py [--runs N] [--work DIR] [--keep] [--skip-patch]
Builds the release preset first if its binaries are missing.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
TOOL = os.path.join(BUILD, "vkz_tool")
MAKE_CORPUS = os.path.join(BUILD, "vkz_make_corpus")


def entry_path(index):
    """The name vkz_make_corpus gives file `index`."""
    path, key = "", index
    for level in range(3 + index % 3):
        path += "dir%d_%d/" % (key % 8, level)
        key //= 8
    return path + "file%d.bin" % index


def run(argv, cwd, env=None, output=None):
    """Runs one command; returns (wall seconds, peak RSS in KiB, stdout).

    The peak is read by /usr/bin/time, a small process that execs the command:
    Linux carries a process's peak across exec, so a child forked straight
    from this Python process would report Python's own memory.
    `output` names where standard output goes, as users send it: a path
    ("/dev/null", or a file, whose bytes are then returned), or None for a
    pipe into this script, which slows the fastest writers.
    """
    report = os.path.join(cwd, "..", ".peak_rss")
    target = open(output, "wb") if output else subprocess.PIPE
    start = time.perf_counter()
    child = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, cwd=cwd,
                           stdout=target, env=env)
    wall = time.perf_counter() - start
    if output:
        target.close()
        if output != os.devnull:
            with open(output, "rb") as written:
                child.stdout = written.read()
    if child.returncode != 0:
        sys.exit("failed (%d): %s" % (child.returncode, " ".join(argv)))
    with open(report) as peak_file:
        peak = int(peak_file.read().split()[-1])
    os.remove(report)
    return wall, peak, child.stdout


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)


def compare(commands, runs, check=None):
    """Times each (label, argv, cwd, prepare[, env]) in turn, round after
    round, so that every command meets the same state of the disk; a first
    round warms the page cache and is not counted. `check(label, stdout)` may
    look at each output. Returns {label: (median, peak KiB)}."""
    walls = {command[0]: [] for command in commands}
    peaks = {command[0]: 0 for command in commands}
    for round_number in range(runs + 1):
        for command in commands:
            label, argv, cwd, prepare = command[:4]
            env = command[4] if len(command) > 4 else None
            output = command[5] if len(command) > 5 else None
            prepare()
            subprocess.run(["sync"], check=True)
            wall, peak, out = run(argv, cwd, env, output)
            if check:
                check(label, out)
            if round_number > 0:
                walls[label].append(wall)
                peaks[label] = max(peaks[label], peak)
    results = {}
    for command in commands:
        label = command[0]
        median = statistics.median(walls[label])
        spread = max(walls[label]) - min(walls[label])
        print("  %-34s median %7.3f s  spread %6.3f  (runs: %s)  peak RSS %7.1f MiB"
              % (label, median, spread, " ".join("%.3f" % w for w in walls[label]),
                 peaks[label] / 1024))
        results[label] = (median, peaks[label])
    return results


def nothing():
    pass


def jobs_env(jobs):
    env = dict(os.environ)
    env["VKZ_JOBS"] = str(jobs)
    return env


def extraction_section(title, work, archive, tree, runs):
    """extract_all (default workers and one) beside tar -xf and cp -r."""
    tar = os.path.join(work, "tree.tar")
    if not os.path.exists(tar):
        subprocess.run(["tar", "-cf", tar, "-C", tree, "."], check=True)
    out_tool = os.path.join(archive, "out")
    out_tar = os.path.join(work, "tar_out")
    out_cp = os.path.join(work, "cp_out")

    def make_tar_out():
        fresh(out_tar)
        os.makedirs(out_tar)

    print("%s (%d runs each after a warm-up round, interleaved, same disk):" % (title, runs))
    results = compare([
        ("vkz_tool extract_all out", [TOOL, "extract_all", "out"], archive,
         lambda: fresh(out_tool)),
        ("VKZ_JOBS=1 vkz_tool extract_all out", [TOOL, "extract_all", "out"], archive,
         lambda: fresh(out_tool), jobs_env(1)),
        ("tar -xf tree.tar", ["tar", "-xf", tar, "-C", out_tar], work, make_tar_out),
        ("cp -r tree", ["cp", "-r", tree, out_cp], work, lambda: fresh(out_cp)),
    ], runs)
    tool_time, tool_peak = results["vkz_tool extract_all out"]
    one_time, one_peak = results["VKZ_JOBS=1 vkz_tool extract_all out"]
    tar_time = results["tar -xf tree.tar"][0]
    cp_time = results["cp -r tree"][0]
    print("  workers:  vkz_tool/cp %.2fx  vkz_tool/tar %.2fx  peak %.1f MiB"
          % (tool_time / cp_time, tool_time / tar_time, tool_peak / 1024))
    print("  one:      vkz_tool/cp %.2fx  vkz_tool/tar %.2fx  peak %.1f MiB"
          % (one_time / cp_time, one_time / tar_time, one_peak / 1024))
    for path in (out_tool, out_tar, out_cp):
        fresh(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--keep", action="store_true", help="keep the corpora afterwards")
    parser.add_argument("--only", default="extract,small,patch,table")
    args = parser.parse_args()
    sections = args.only.split(",")

    if not (os.path.exists(TOOL) and os.path.exists(MAKE_CORPUS)):
        subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True)
        subprocess.run(["cmake", "--build", "--preset", "release"], cwd=ROOT, check=True)

    work = os.path.abspath(args.work)
    big = os.path.join(work, "big")
    if ("extract" in sections or "patch" in sections) and \
            not os.path.exists(os.path.join(big, "large", "datafile.vkz")):
        fresh(big)
        print("making the 20,000-file corpus in %s ..." % big)
        subprocess.run([MAKE_CORPUS, big], check=True)

    if "extract" in sections:
        archive = os.path.join(big, "archive")
        parts = len([n for n in os.listdir(archive) if n.startswith("datafile.vkz")])
        print("corpus: 20000 files, %d parts of 4 MiB" % parts)
        extraction_section("extraction of 20,000 files", big, archive, os.path.join(big, "tree"),
                           args.runs)

    if "small" in sections:
        small = os.path.join(work, "small")
        if not os.path.exists(os.path.join(small, "archive", "datafile.vkz")):
            fresh(small)
            print("making the 60,000-file corpus in %s ..." % small)
            subprocess.run([MAKE_CORPUS, "--small", small, "60000"], check=True)
        extraction_section("extraction of 60,000 small files", small,
                           os.path.join(small, "archive"), os.path.join(small, "tree"), args.runs)

    if "patch" in sections:
        entry = entry_path(10000)
        large = os.path.join(big, "large")
        backup = os.path.join(large, "backup.tmp")

        def no_backup():
            if os.path.exists(backup):
                os.remove(backup)

        print("patching (%d runs each, interleaved; 20,000 entries, 1572864000-byte parts; "
              "the 2 GiB entry %s):" % (args.runs, entry))
        results = compare([
            ("list_files", [TOOL, "list_files"], large, nothing),
            ("write_uint count 1", [TOOL, "write_uint", entry, "0", "7"], large, no_backup),
            ("restore of 1 value", [TOOL, "restore"], large, nothing),
            ("write_uint count 100000", [TOOL, "write_uint", entry, "0", "7", "100000"], large,
             no_backup),
            ("restore of 100000 values", [TOOL, "restore"], large, nothing),
        ], args.runs)
        print("  write_uint 100000/1 %.1fx   restore 100000/1 %.1fx   (targets at most 8x)"
              % (results["write_uint count 100000"][0] / results["write_uint count 1"][0],
                 results["restore of 100000 values"][0] / results["restore of 1 value"][0]))
        print("  write_uint 1/list_files %.1fx   write_uint 100000/list_files %.1fx"
              % (results["write_uint count 1"][0] / results["list_files"][0],
                 results["write_uint count 100000"][0] / results["list_files"][0]))
        no_backup()

    if "table" in sections:
        table = os.path.join(work, "table")
        names = os.path.join(table, "names.txt")
        if not os.path.exists(names):
            fresh(table)
            print("making the 1,000,000-entry archive in %s ..." % table)
            subprocess.run([MAKE_CORPUS, "--table", table, "1000000"], check=True)
        archive = os.path.join(table, "archive")
        with open(names, "rb") as names_file:
            expected = names_file.read()
        last = expected.split(b"\n")[-3].decode()

        def check(label, out):
            if label.startswith("list_files") and "/dev/null" not in label and out != expected:
                sys.exit("%s printed something else than names.txt" % label)

        print("reader (%d runs each, interleaved; 1,000,000 entries, %.1f MB of names):"
              % (args.runs, len(expected) / 1e6))
        into_file = os.path.join(table, "listed.txt")
        results = compare([
            ("cat names.txt | bench", ["cat", names], table, nothing),
            ("list_files | bench", [TOOL, "list_files"], archive, nothing),
            ("cat names.txt > /dev/null", ["cat", names], table, nothing, None, os.devnull),
            ("list_files > /dev/null", [TOOL, "list_files"], archive, nothing, None, os.devnull),
            ("cat names.txt > file", ["cat", names], table, nothing, None, into_file),
            ("list_files > file", [TOOL, "list_files"], archive, nothing, None, into_file),
            ("extract_file of one entry", [TOOL, "extract_file", last, "one"], archive, nothing),
        ], args.runs, check)
        for where in ("| bench", "> /dev/null", "> file"):
            print("  list_files/cat %-12s %.1fx (target at most 2.5x)"
                  % (where, results["list_files " + where][0] / results["cat names.txt " + where][0]))
        list_peak = max(results["list_files " + where][1] for where in ("| bench", "> file"))
        print("  extract_file/list_files %.2fx (target at most 1.5x)"
              % (results["extract_file of one entry"][0] / results["list_files > file"][0]))
        print("  peak: list_files %.1f MiB, extract_file %.1f MiB (target at most 16 MiB)"
              % (list_peak / 1024, results["extract_file of one entry"][1] / 1024))

    if not args.keep:
        fresh(work)


if __name__ == "__main__":
    main()
