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


def run(argv, cwd):
    """Runs one command; returns (wall seconds, peak RSS in KiB, stdout).

    The peak is read by /usr/bin/time, a small process that execs the command:
    Linux carries a process's peak across exec, so a child forked straight
    from this Python process would report Python's own memory.
    """
    report = os.path.join(cwd, "..", ".peak_rss")
    start = time.perf_counter()
    child = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, cwd=cwd,
                           stdout=subprocess.PIPE)
    wall = time.perf_counter() - start
    if child.returncode != 0:
        sys.exit("failed (%d): %s" % (child.returncode, " ".join(argv)))
    with open(report) as peak_file:
        peak = int(peak_file.read().split()[-1])
    os.remove(report)
    return wall, peak, child.stdout


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)


def compare(commands, runs):
    """Times each (label, argv, cwd, prepare) in turn, round after round, so
    that every command meets the same state of the disk; a first round warms
    the page cache and is not counted. Returns {label: (median, peak KiB)}."""
    walls = {label: [] for label, _, _, _ in commands}
    peaks = {label: 0 for label, _, _, _ in commands}
    for round_number in range(runs + 1):
        for label, argv, cwd, prepare in commands:
            prepare()
            subprocess.run(["sync"], check=True)
            wall, peak, _ = run(argv, cwd)
            if round_number > 0:
                walls[label].append(wall)
                peaks[label] = max(peaks[label], peak)
    results = {}
    for label, _, _, _ in commands:
        median = statistics.median(walls[label])
        print("  %-28s median %7.3f s   (runs: %s)   peak RSS %6.1f MiB"
              % (label, median, " ".join("%.3f" % w for w in walls[label]), peaks[label] / 1024))
        results[label] = (median, peaks[label])
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--keep", action="store_true", help="keep the corpus afterwards")
    parser.add_argument("--skip-patch", action="store_true", help="time extraction only")
    args = parser.parse_args()

    if not (os.path.exists(TOOL) and os.path.exists(MAKE_CORPUS)):
        subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True)
        subprocess.run(["cmake", "--build", "--preset", "release"], cwd=ROOT, check=True)

    work = os.path.abspath(args.work)
    archive = os.path.join(work, "archive")
    if not os.path.exists(os.path.join(archive, "datafile.vkz")):
        fresh(work)
        print("making the corpus in %s ..." % work)
        subprocess.run([MAKE_CORPUS, work], check=True)
        subprocess.run(["tar", "-cf", os.path.join(work, "tree.tar"), "-C",
                        os.path.join(work, "tree"), "."], check=True)
    parts = len([n for n in os.listdir(archive) if n.startswith("datafile.vkz")])
    size = sum(os.path.getsize(os.path.join(archive, n)) for n in os.listdir(archive)
               if n.startswith("datafile.vkz"))
    print("corpus: 20000 files, %.2f GiB, %d parts of 4 MiB" % (size / 2**30, parts))

    out_tool = os.path.join(archive, "out")
    out_tar = os.path.join(work, "tar_out")
    out_cp = os.path.join(work, "cp_out")

    def make_tar_out():
        fresh(out_tar)
        os.makedirs(out_tar)

    print("extraction (%d runs each after a warm-up round, interleaved, same disk):" % args.runs)
    results = compare([
        ("vkz_tool extract_all out", [TOOL, "extract_all", "out"], archive,
         lambda: fresh(out_tool)),
        ("tar -xf tree.tar", ["tar", "-xf", os.path.join(work, "tree.tar"), "-C", out_tar],
         work, make_tar_out),
        ("cp -r tree", ["cp", "-r", os.path.join(work, "tree"), out_cp], work,
         lambda: fresh(out_cp)),
    ], args.runs)
    tool_time, tool_peak = results["vkz_tool extract_all out"]
    print("  vkz_tool/tar  %.2fx   (target at most 1.0x)" % (tool_time / results["tar -xf tree.tar"][0]))
    print("  vkz_tool/cp   %.2fx   (target at most 1.3x)" % (tool_time / results["cp -r tree"][0]))
    print("  vkz_tool peak RSS %.1f MiB   (target under 32 MiB)" % (tool_peak / 1024))
    for path in (out_tool, out_tar, out_cp):
        fresh(path)

    if not args.skip_patch:
        big = entry_path(10000)
        large = os.path.join(work, "large")
        backup = os.path.join(large, "backup.tmp")
        if os.path.exists(backup):
            os.remove(backup)
        print("patching (one run each; 1572864000-byte parts; the 2 GiB entry %s):" % big)
        list_time, _, _ = run([TOOL, "list_files"], large)
        write_time, write_peak, _ = run([TOOL, "write_uint", big, "0", "7", "100000"], large)
        restore_time, restore_peak, _ = run([TOOL, "restore"], large)
        print("  list_files                 %8.3f s" % list_time)
        print("  write_uint count 100000    %8.3f s   peak RSS %.1f MiB"
              % (write_time, write_peak / 1024))
        print("  restore of 100000 values   %8.3f s   peak RSS %.1f MiB"
              % (restore_time, restore_peak / 1024))
        print("  write_uint/list_files %.1fx   restore/list_files %.1fx"
              % (write_time / list_time, restore_time / list_time))

    if not args.keep:
        fresh(work)


if __name__ == "__main__":
    main()
