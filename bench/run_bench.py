#!/usr/bin/env python3
"""Times vkz_tool against standard tools on generated corpora, on one disk.

Each section reports its figures beside their anchors, measured in the same
run, interleaved, and the ratio the project aims for:
  extract    20,000 files with one of 2 GiB, 4 MiB parts
  small      60,000 small files
  real       a real tree's shape: twenty big files first, then 50,000 small
  crossing   2,001 files, 6.3 GB, one 2 GiB entry across 64 MiB parts
      each: extract_all (default workers and one) beside tar -xf, cp -r and
      eight cp side by side (the disk's own pace for the tree), and
      vkz_tool's peak resident memory
  patch      write_uint of 1 and of 100,000 values, their restores, list_files
  table      1,000,000 entries: list_files beside cat of the same names, into
             a pipe, /dev/null and a file; extract_file, cat and read_uint
  json       1,000,000 entries: list_files --json beside list_files -l, into a
             pipe, /dev/null and a file, and their peak memory
  completion 1,000,000 entries: one TAB of the bash completion (the script run
             as bash runs it, and the tool it asks) for entry names and
             patterns, beside list_files -0 of every name into /dev/null
  apply      apply of 1,000,000 lines on the 1,000,000 entries, and restore
  patterns   100,000 entries: list_files with patterns of every cost beside
             the plain listing, up to the longest taken (4,096 bytes)
  replace    a 1 GiB entry: write_uint of 10,000,000 values, replace_file with
             every value changed and with 1% changed beside cmp, restores
  plan       10,000,000 entries: extract_all up to its first copy and apply of
             400 lines, beside list_files
  grow       replace_file growing a 1 GiB entry and add_file of a 1 GiB file,
             beside cp of the file, and their peak memory
  edits      1,000,000 entries: add_file, remove_file and rename_file of the
             first entry (the whole table shifted), and their peak memory
  mixed      the real tree's shape: apply of 1,000 lines (values, replace, add,
             remove) beside the values alone and a cp of the files
  create     create of the real tree's shape beside cp -r and tar -cf of it
  createbig  the same for the big entries' tree (crossing's)
  createsmall
             the same for a folder of 1,000,000 small files
  repack     repack of the crossing archive beside cp of its parts
  compare    the real tree's shape: compare DIR beside diff -rq, unchanged and
             with 1% of the files edited (half of them grown); extract_all into
             an equal tree beside one into an empty folder, with the writes,
             syncs and renames each makes (counted by the test build's failure
             seam); update of the edited tree beside compare plus cp of the
             edited files
The corpora of real, compare, mixed, crossing, replace, grow and plan take 1-20 GB of disk: they
are made only for the sections named, and removed afterwards unless --keep.
Standard output goes to /dev/null unless a section says otherwise (--stdout
picks it for the extraction sections).

Usage: bench/run_bench.py [--runs N] [--work DIR] [--keep] [--only SECTION,...]
                          [--stdout null|file|pipe]
Builds the release preset first if its binaries are missing.
"""
import argparse
import json
import os
import shlex
import shutil
import statistics
import struct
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


def run(argv, cwd, env=None, output=None, status=0):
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
    if child.returncode != status:
        sys.exit("ended with %d, not %d: %s" % (child.returncode, status, " ".join(argv)))
    with open(report) as peak_file:
        peak = int(peak_file.read().split()[-1])
    os.remove(report)
    return wall, peak, child.stdout


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)


def compare(commands, runs, check=None):
    """Times each (label, argv, cwd, prepare[, env[, output[, status]]]) in
    turn, round after round, so that every command meets the same state of
    the disk; a first round warms the page cache and is not counted. `output`
    is where standard output goes (see run); `status` the exit status the
    command must end with. `check(label, stdout)` may look at each output.
    Returns {label: (median, peak KiB)}."""
    walls = {command[0]: [] for command in commands}
    peaks = {command[0]: 0 for command in commands}
    for round_number in range(runs + 1):
        for command in commands:
            label, argv, cwd, prepare = command[:4]
            env = command[4] if len(command) > 4 else None
            output = command[5] if len(command) > 5 else None
            status = command[6] if len(command) > 6 else 0
            prepare()
            subprocess.run(["sync"], check=True)
            wall, peak, out = run(argv, cwd, env, output, status)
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


def ratio_line(label, value, anchor, target):
    print("  %-44s %.2fx (target at most %sx)" % (label, value / anchor, target))


def peak_line(label, peak_kib, target_mib):
    print("  %-44s %.1f MiB (target %s MiB)" % (label, peak_kib / 1024, target_mib))


SIDE_BY_SIDE_COPIERS = 8
SIDE_BY_SIDE = "%d cp side by side" % SIDE_BY_SIDE_COPIERS


def side_by_side_copy(work, tree, out):
    """A shell command that copies `tree` to `out` with SIDE_BY_SIDE_COPIERS
    cp runs side by side, each given about the same bytes (the biggest files
    first, each to the copier with the fewest): how fast this disk takes the
    tree from several writers at once, which the tool's workers can at best
    reach. The folders are made first, so that the copiers never race to make
    one. Returns the command and the list files it reads, made in `work`."""
    files = []
    folders = set()
    for directory, _, names in os.walk(tree):
        folders.add(os.path.relpath(directory, tree))
        for name in names:
            path = os.path.join(directory, name)
            files.append((os.path.getsize(path), os.path.relpath(path, tree)))
    files.sort(reverse=True)
    loads = [[0, []] for _ in range(SIDE_BY_SIDE_COPIERS)]
    for size, path in files:
        least = min(loads, key=lambda load: load[0])
        least[0] += size
        least[1].append(path)
    lists = []
    for k, (_, paths) in enumerate(loads):
        lists.append(os.path.join(work, "copier%d.list" % k))
        with open(lists[-1], "wb") as listed:
            listed.write(b"".join(path.encode() + b"\0" for path in paths))
    folder_list = os.path.join(work, "folders.list")
    with open(folder_list, "wb") as listed:
        listed.write(b"".join(folder.encode() + b"\0" for folder in sorted(folders)))
    out = shlex.quote(out)
    copies = "".join("xargs -0 -r -a %s cp --parents -t %s & pids=\"$pids $!\"; "
                     % (shlex.quote(path), out) for path in lists)
    command = ("mkdir -p %s && (cd %s && xargs -0 -r -a %s mkdir -p) || exit 1; pids=; %s"
               "for pid in $pids; do wait $pid || exit 1; done"
               % (out, out, shlex.quote(folder_list), copies))
    return command, lists + [folder_list]


def extraction_section(title, work, archive, tree, runs, stdout, cp_target):
    """extract_all (default workers and one) beside tar -xf and cp -r. Only
    one output tree is on the disk at a time."""
    tar = os.path.join(work, "tree.tar")
    if not os.path.exists(tar):
        subprocess.run(["tar", "-cf", tar, "-C", tree, "."], check=True)
    out_tool = os.path.join(archive, "out")
    out_tar = os.path.join(work, "tar_out")
    out_cp = os.path.join(work, "cp_out")
    listed = os.path.join(work, "listed.txt")
    output = {"null": os.devnull, "file": listed, "pipe": None}[stdout]

    def no_output():
        for path in (out_tool, out_tar, out_cp):
            fresh(path)

    def make_tar_out():
        no_output()
        os.makedirs(out_tar)

    side_by_side, side_by_side_lists = side_by_side_copy(work, tree, out_cp)
    print("%s (%d runs each after a warm-up round, interleaved, same disk; names %s):"
          % (title, runs, {"null": "> /dev/null", "file": "> file", "pipe": "| bench"}[stdout]))
    results = compare([
        ("vkz_tool extract_all out", [TOOL, "extract_all", "out"], archive, no_output, None,
         output),
        ("VKZ_JOBS=1 vkz_tool extract_all out", [TOOL, "extract_all", "out"], archive, no_output,
         jobs_env(1), output),
        ("tar -xf tree.tar", ["tar", "-xf", tar, "-C", out_tar], work, make_tar_out),
        ("cp -r tree", ["cp", "-r", tree, out_cp], work, no_output),
        (SIDE_BY_SIDE, ["sh", "-c", side_by_side], tree, no_output),
    ], runs)
    tool_time, tool_peak = results["vkz_tool extract_all out"]
    one_time, one_peak = results["VKZ_JOBS=1 vkz_tool extract_all out"]
    tar_time = results["tar -xf tree.tar"][0]
    cp_time = results["cp -r tree"][0]
    side_by_side_time = results[SIDE_BY_SIDE][0]
    ratio_line("workers: extract_all/cp -r", tool_time, cp_time, cp_target)
    ratio_line("workers: extract_all/" + SIDE_BY_SIDE, tool_time, side_by_side_time, "-")
    ratio_line(SIDE_BY_SIDE + "/cp -r", side_by_side_time, cp_time, "-")
    ratio_line("workers: extract_all/tar -x", tool_time, tar_time, "0.9")
    peak_line("workers: peak", tool_peak, "< 64")
    ratio_line("one:     extract_all/cp -r", one_time, cp_time, "-")
    ratio_line("one:     extract_all/tar -x", one_time, tar_time, "-")
    peak_line("one:     peak", one_peak, "< 64")
    no_output()
    for path in [tar, listed] + side_by_side_lists:
        if os.path.exists(path):
            os.remove(path)


def create_section(title, work, tree, runs, peak_target):
    """create of `tree` beside cp -r and tar -cf of it; one copy on the disk
    at a time."""
    out_tool = os.path.join(work, "created")
    out_cp = os.path.join(work, "cp_out")
    tar = os.path.join(work, "created.tar")

    def clean():
        for path in (out_tool, out_cp):
            fresh(path)
        if os.path.exists(tar):
            os.remove(tar)

    def make_out():
        clean()
        os.makedirs(out_tool)

    print("%s (%d runs each after a warm-up round, interleaved, same disk):" % (title, runs))
    results = compare([
        ("vkz_tool create -q tree", [TOOL, "-C", out_tool, "create", "-q", tree], work, make_out),
        ("cp -r tree", ["cp", "-r", tree, out_cp], work, clean),
        ("tar -cf tree.tar", ["tar", "-cf", tar, "-C", tree, "."], work, clean),
    ], runs)
    tool_time, tool_peak = results["vkz_tool create -q tree"]
    ratio_line("create/cp -r", tool_time, results["cp -r tree"][0], "1.0")
    ratio_line("create/tar -cf", tool_time, results["tar -cf tree.tar"][0], "0.6")
    peak_line("create: peak", tool_peak, "<= %d" % peak_target)
    clean()


def repack_section(work, archive, runs):
    """repack of `archive` beside cp of its parts."""
    out_tool = os.path.join(work, "repacked")
    out_cp = os.path.join(work, "cp_parts")

    def clean():
        for path in (out_tool, out_cp):
            fresh(path)

    parts = sorted(name for name in os.listdir(archive) if name.startswith("datafile.vkz"))
    copy = "mkdir -p %s && cp %s %s" % (shlex.quote(out_cp), " ".join(parts), shlex.quote(out_cp))
    print("repack of %d parts (%d runs each after a warm-up round, interleaved, same disk):"
          % (len(parts), runs))
    results = compare([
        ("vkz_tool repack out", [TOOL, "repack", out_tool], archive, clean),
        ("cp datafile.vkz* out", ["sh", "-c", copy], archive, clean),
    ], runs)
    tool_time, tool_peak = results["vkz_tool repack out"]
    ratio_line("repack/cp of the parts", tool_time, results["cp datafile.vkz* out"][0], "1.0")
    peak_line("repack: peak", tool_peak, "-")
    clean()


def made(directory, argv, what):
    """Makes a corpus with vkz_make_corpus unless its archive is there."""
    if not os.path.exists(os.path.join(directory, "archive", "datafile.vkz")):
        fresh(directory)
        print("making %s in %s ..." % (what, directory))
        subprocess.run([MAKE_CORPUS] + argv + [directory], check=True)
    return directory


def table_corpus(work, name, count):
    directory = os.path.join(work, name)
    if not os.path.exists(os.path.join(directory, "names.txt")):
        fresh(directory)
        print("making the %s-entry archive in %s ..." % ("{:,}".format(count), directory))
        subprocess.run([MAKE_CORPUS, "--table", directory, str(count)], check=True)
    return directory


def patch_list(path, names, step, count_per_line=None):
    """A patch list of one line for every `step`th name: a uint at offset 0."""
    with open(path, "w") as out:
        for name in names[::step]:
            out.write("uint %s 0 7%s\n" % (name, "" if count_per_line is None
                                            else " %d" % count_per_line))


def table_section(work, runs):
    table = table_corpus(work, "table", 1000000)
    names = os.path.join(table, "names.txt")
    archive = os.path.join(table, "archive")
    with open(names, "rb") as names_file:
        expected = names_file.read()
    last = expected.split(b"\n")[-2].decode()

    def check(label, out):
        if label.startswith("list_files") and "/dev/null" not in label and out != expected:
            sys.exit("%s printed something else than names.txt" % label)

    print("reader (%d runs each, interleaved; 1,000,000 entries, %.1f MB of names):"
          % (runs, len(expected) / 1e6))
    into_file = os.path.join(table, "listed.txt")
    null = os.devnull
    results = compare([
        ("cat names.txt | bench", ["cat", names], table, nothing),
        ("list_files | bench", [TOOL, "list_files"], archive, nothing),
        ("cat names.txt > /dev/null", ["cat", names], table, nothing, None, null),
        ("list_files > /dev/null", [TOOL, "list_files"], archive, nothing, None, null),
        ("cat names.txt > file", ["cat", names], table, nothing, None, into_file),
        ("list_files > file", [TOOL, "list_files"], archive, nothing, None, into_file),
        ("extract_file of one entry", [TOOL, "extract_file", last, "one"], archive, nothing),
        ("cat of one entry", [TOOL, "cat", last], archive, nothing, None, null),
        ("read_uint of one entry", [TOOL, "read_uint", last, "0"], archive, nothing, None, null),
    ], runs, check)
    for where in ("| bench", "> /dev/null", "> file"):
        ratio_line("list_files/cat " + where, results["list_files " + where][0],
                   results["cat names.txt " + where][0], "2.5")
    ratio_line("extract_file/list_files > file", results["extract_file of one entry"][0],
               results["list_files > file"][0], "1.5")
    for label in ("list_files | bench", "list_files > file", "extract_file of one entry",
                  "cat of one entry", "read_uint of one entry"):
        peak_line("peak: " + label, results[label][1], "<= 16")
    os.remove(into_file)


def json_section(work, runs):
    table = table_corpus(work, "table", 1000000)
    archive = os.path.join(table, "archive")
    with open(os.path.join(table, "names.txt")) as names_file:
        names = names_file.read().split("\n")[:-1]

    def check(label, out):
        if label == "list_files --json | bench":
            entries = json.loads(out)["entries"]
            if [entry["name"] for entry in entries] != names:
                sys.exit("list_files --json named other entries than names.txt")

    print("JSON (%d runs each, interleaved; 1,000,000 entries):" % runs)
    into_file = os.path.join(table, "listed.txt")
    null = os.devnull
    results = compare([
        ("list_files -l | bench", [TOOL, "list_files", "-l"], archive, nothing),
        ("list_files --json | bench", [TOOL, "list_files", "--json"], archive, nothing),
        ("list_files -l > /dev/null", [TOOL, "list_files", "-l"], archive, nothing, None, null),
        ("list_files --json > /dev/null", [TOOL, "list_files", "--json"], archive, nothing, None,
         null),
        ("list_files -l > file", [TOOL, "list_files", "-l"], archive, nothing, None, into_file),
        ("list_files --json > file", [TOOL, "list_files", "--json"], archive, nothing, None,
         into_file),
    ], runs, check)
    for where in ("| bench", "> /dev/null", "> file"):
        ratio_line("--json/-l " + where, results["list_files --json " + where][0],
                   results["list_files -l " + where][0], "2")
    for where in ("| bench", "> file"):
        peak_line("peak: list_files --json " + where, results["list_files --json " + where][1],
                  "<= 16")
        peak_line("peak: list_files -l " + where, results["list_files -l " + where][1], "<= 16")
    os.remove(into_file)


def completion_section(work, runs):
    table = table_corpus(work, "table", 1000000)
    archive = os.path.join(table, "archive")
    script = os.path.join(BUILD, "doc", "vkz_tool.bash")
    env = dict(os.environ)
    env["PATH"] = BUILD + os.pathsep + env.get("PATH", "")
    # What bash does on one TAB: it sets the line and the cursor and calls
    # the function, which asks the tool.
    tab = ("source \"$0\"; COMP_LINE=$1; COMP_POINT=${#1}; _vkz_tool; "
           "printf '%s\\n' \"${COMPREPLY[@]}\"")
    lines = (("cat <TAB>", "vkz_tool cat ", 10),
             ("cat level3/group1<TAB>", "vkz_tool cat level3/group1", 11),
             ("extract_all -i level3/group13/set1<TAB>",
              "vkz_tool extract_all -i level3/group13/set1", 120),
             ("cat level3/group13/set1/<TAB>", "vkz_tool cat level3/group13/set1/", 0))

    def check(label, out):
        for name, _, answers in lines:
            if label == "TAB: " + name and answers and len(out.splitlines()) != answers:
                sys.exit("%s offered %d answers" % (label, len(out.splitlines())))

    print("completion (%d runs each, interleaved; 1,000,000 entries):" % runs)
    commands = [("list_files -0 > /dev/null", [TOOL, "list_files", "-0"], archive, nothing, None,
                 os.devnull)]
    for name, line, _ in lines:
        commands.append(("TAB: " + name, ["bash", "-c", tab, script, line], archive, nothing,
                         env))
    results = compare(commands, runs, check)
    for name, _, _ in lines:
        print("  %-44s %.3f s (target at most 0.5 s)" % ("TAB: " + name,
                                                        results["TAB: " + name][0]))


def apply_section(work, runs):
    table = table_corpus(work, "table", 1000000)
    archive = os.path.join(table, "archive")
    with open(os.path.join(table, "names.txt")) as names_file:
        names = names_file.read().split("\n")[:-1]
    lines = os.path.join(table, "million.list")
    patch_list(lines, names, 1)
    print("apply (%d runs each, interleaved; 1,000,000 lines, one for each entry):" % runs)
    results = compare([
        ("list_files > /dev/null", [TOOL, "list_files"], archive, nothing, None, os.devnull),
        ("apply of 1,000,000 lines", [TOOL, "apply", lines], archive, nothing, None, os.devnull),
        ("restore of 1,000,000 values", [TOOL, "restore"], archive, nothing, None, os.devnull),
    ], runs)
    median, peak = results["apply of 1,000,000 lines"]
    print("  %-44s %.3f s (target at most 1.5 s)" % ("apply of 1,000,000 lines", median))
    print("  %-44s %.0f bytes (target at most 64)" % ("apply: peak a line", peak * 1024 / 1e6))
    ratio_line("apply/list_files", median, results["list_files > /dev/null"][0], "-")
    os.remove(lines)


def patterns_section(work, runs):
    """Patterns whose matching once took time in proportion to the pattern
    times the name (and more for "**/"): each now takes the name's length in
    steps of 64 states, and one that names a byte no name holds none."""
    table = table_corpus(work, "table100k", 100000)
    archive = os.path.join(table, "archive")
    with open(os.path.join(table, "names.txt")) as names_file:
        lengths = [len(name) for name in names_file.read().split("\n")[:-1]]
    print("patterns (%d runs each, interleaved; 100,000 entries, names of %.1f bytes):"
          % (runs, sum(lengths) / len(lengths)))
    null = os.devnull
    folders = "**/" * 1365 + "*"
    compare([
        ("list_files", [TOOL, "list_files"], archive, nothing, None, null),
        ("-i '**/*.dat'", [TOOL, "list_files", "-i", "**/*.dat"], archive, nothing, None, null),
        ("-i '**/' x 1365 '*' (4,096 bytes)", [TOOL, "list_files", "-i", folders], archive,
         nothing, None, null),
        ("-i '*' 'z' x 4095 (no z in a name)", [TOOL, "list_files", "-i", "*" + "z" * 4095],
         archive, nothing, None, null, 255),
        ("-i '?' x 4096 (no name that long)", [TOOL, "list_files", "-i", "?" * 4096], archive,
         nothing, None, null, 255),
        ("-i '**/' x 8000 (refused)", [TOOL, "list_files", "-i", "**/" * 8000], archive,
         nothing, None, null, 255),
    ], runs)


def plan_section(work, runs):
    """Planning extract_all: opening, the table indexed, the entries picked
    and checked for an order that matters, and every entry's first step. It
    runs on a copy of the main file cut after the table, so that every entry
    is found unreadable before anything is written: each prints its
    "unable to read entry" line instead of a copy."""
    count = 10000000
    table = table_corpus(work, "table10m", count)
    archive = os.path.join(table, "archive")
    unreadable = os.path.join(table, "unreadable")
    if not os.path.exists(unreadable):
        os.makedirs(unreadable)
        with open(os.path.join(archive, "datafile.vkz"), "rb") as main_file:
            header = main_file.read(24)
            table_size = int.from_bytes(header[20:24], "little")
            with open(os.path.join(unreadable, "datafile.vkz"), "wb") as cut:
                cut.write(header)
                while table_size > 0:
                    piece = main_file.read(min(table_size, 1 << 20))
                    cut.write(piece)
                    table_size -= len(piece)
    with open(os.path.join(table, "names.txt")) as names_file:
        names = names_file.read().split("\n")[:-1]
    lines = os.path.join(table, "spread.list")
    patch_list(lines, names, count // 400)
    del names
    null = os.devnull
    print("planning (%d runs each, interleaved; 10,000,000 entries):" % runs)
    results = compare([
        ("list_files > /dev/null", [TOOL, "list_files"], archive, nothing, None, null),
        ("extract_all -q up to the copies", [TOOL, "extract_all", "-q", "out"], unreadable,
         nothing, None, null, 255),
        ("apply of 400 lines", [TOOL, "apply", lines], archive, nothing, None, null),
        ("restore of 400 values", [TOOL, "restore"], archive, nothing, None, null),
    ], runs)
    listing = results["list_files > /dev/null"][0]
    planned, plan_peak = results["extract_all -q up to the copies"]
    ratio_line("planning extract_all/list_files", planned, listing, "5")
    print("  %-44s %.0f bytes (target at most 100)"
          % ("planning extract_all: peak an entry", plan_peak * 1024 / count))
    ratio_line("apply of 400 lines/list_files", results["apply of 400 lines"][0], listing, "2")
    os.remove(lines)


def replace_section(work, runs):
    directory = made(os.path.join(work, "replace"), ["--replace"], "the 1 GiB entry")
    archive = os.path.join(directory, "archive")
    entry = "data/values.bin"
    null = os.devnull

    def no_backup():
        backup = os.path.join(archive, "backup.tmp")
        if os.path.exists(backup):
            os.remove(backup)

    print("replacing (%d runs each, interleaved; one 1 GiB entry, 64 MiB parts):" % runs)
    results = compare([
        ("write_uint -q of 10,000,000 values", [TOOL, "write_uint", "-q", entry, "0", "7",
                                                "10000000"], archive, no_backup, None, null),
        ("restore -q of 10,000,000 values", [TOOL, "restore", "-q"], archive, nothing, None, null),
        ("replace_file, every value changed", [TOOL, "replace_file", entry, "../all.bin"],
         archive, no_backup, None, null),
        ("restore of every value", [TOOL, "restore", "-q"], archive, nothing, None, null),
        ("replace_file, 1% of the values changed", [TOOL, "replace_file", entry, "../some.bin"],
         archive, no_backup, None, null),
        ("restore of 1% of the values", [TOOL, "restore", "-q"], archive, nothing, None, null),
        ("cmp original.bin same.bin", ["cmp", "original.bin", "same.bin"], directory, nothing),
    ], runs)
    for label in ("write_uint -q of 10,000,000 values", "restore -q of 10,000,000 values",
                  "replace_file, every value changed", "restore of every value"):
        peak_line("peak: " + label, results[label][1], "<= 64")
    ratio_line("replace_file 1%/cmp of 1 GiB", results["replace_file, 1% of the values changed"][0],
               results["cmp original.bin same.bin"][0], "2")
    no_backup()


def part_sizes(archive):
    """The archive's parts and their sizes, as they are now."""
    return {name: os.path.getsize(os.path.join(archive, name))
            for name in os.listdir(archive) if name.startswith("datafile.vkz")}


def grown_undone(archive, sizes):
    """A prepare step that undoes a run that grew the archive: restore, then
    the parts made removed and the last part cut back to its old length
    (restore leaves what was added past the old end)."""
    def undo():
        subprocess.run([TOOL, "restore", "-q"], cwd=archive, check=True,
                       stdout=subprocess.DEVNULL)
        for name, size in part_sizes(archive).items():
            if name not in sizes:
                os.remove(os.path.join(archive, name))
            elif size != sizes[name]:
                os.truncate(os.path.join(archive, name), sizes[name])
        backup = os.path.join(archive, "backup.tmp")
        if os.path.exists(backup):
            os.remove(backup)
    return undo


def write_small_archive(path, part_size):
    """An archive of one part and one entry of 4 KiB at offset 4096."""
    name = b"small/entry.bin"
    record = struct.pack("<IQQI", 0, 4096, 4096, 0) + name + b"\0"
    header = b"VKZ\0" + struct.pack("<IQII", 0, part_size, 1, len(record))
    with open(path, "wb") as out:
        out.write((header + record).ljust(4096, b"\0") + os.urandom(4096))


def grow_section(work, runs):
    """replace_file growing the 1 GiB entry and add_file of a 1 GiB file,
    beside cp of that file on the same file system."""
    directory = made(os.path.join(work, "replace"), ["--replace"], "the 1 GiB entry")
    archive = os.path.join(directory, "archive")
    grown = os.path.join(directory, "grown.bin")
    if not os.path.exists(grown):
        shutil.copyfile(os.path.join(directory, "original.bin"), grown)
        with open(grown, "ab") as out:
            out.write(os.urandom(4096))
    undo = grown_undone(archive, part_sizes(archive))
    # add_file goes into a small archive of the same parts: in this one the
    # 1 GiB entry lies where the table grows, and would be moved first.
    small = os.path.join(directory, "small")
    fresh(small)
    os.makedirs(small)
    write_small_archive(os.path.join(small, "datafile.vkz"), 64 << 20)
    undo_small = grown_undone(small, part_sizes(small))
    copy = os.path.join(directory, "copy.bin")

    def no_copy():
        if os.path.exists(copy):
            os.remove(copy)

    null = os.devnull
    print("growing (%d runs each, interleaved; a file of 1 GiB + 4 KiB replacing a 1 GiB entry "
          "in 64 MiB parts, and added to the sample archive):" % runs)
    results = compare([
        ("replace_file growing the entry", [TOOL, "replace_file", "data/values.bin",
                                            "../grown.bin"], archive, undo, None, null),
        ("add_file of the file", [TOOL, "add_file", "data/added.bin", "../grown.bin"], small,
         undo_small, None, null),
        ("cp of the file", ["cp", "grown.bin", "copy.bin"], directory, no_copy),
    ], runs)
    undo()
    fresh(small)
    no_copy()
    anchor = results["cp of the file"][0]
    for label in ("replace_file growing the entry", "add_file of the file"):
        ratio_line(label + "/cp", results[label][0], anchor, "1.2")
        peak_line("peak: " + label, results[label][1], "<= 64")
    os.remove(grown)


def table_edit_section(work, runs):
    """add_file, remove_file and rename_file on 1,000,000 entries."""
    table = table_corpus(work, "table", 1000000)
    archive = os.path.join(table, "archive")
    with open(os.path.join(table, "names.txt")) as names_file:
        first = names_file.readline().rstrip("\n")
    added = os.path.join(table, "added.bin")
    with open(added, "wb") as out:
        out.write(os.urandom(1000))
    undo = grown_undone(archive, part_sizes(archive))
    null = os.devnull
    print("table edits (%d runs each, interleaved; 1,000,000 entries):" % runs)
    results = compare([
        ("add_file of 1,000 bytes", [TOOL, "add_file", "added/new.bin", "../added.bin"], archive,
         undo, None, null),
        ("remove_file of the first entry", [TOOL, "remove_file", first], archive, undo, None,
         null),
        ("rename_file of the first entry", [TOOL, "rename_file", first,
                                            first + ".longer_name"], archive, undo, None, null),
        ("list_files > /dev/null", [TOOL, "list_files"], archive, nothing, None, null),
    ], runs)
    undo()
    for label in ("add_file of 1,000 bytes", "remove_file of the first entry",
                  "rename_file of the first entry"):
        print("  %-44s %.3f s (target at most 2 s)" % (label, results[label][0]))
        peak_line("peak: " + label, results[label][1], "<= 64")
    os.remove(added)


def mixed_section(work, runs):
    """A list of 1,000 lines (700 values, 100 replace, 100 add, 100 remove) on
    the real tree's shape, beside the same values alone and a cp of the
    files added and replaced."""
    directory = made(os.path.join(work, "real"), ["--real"], "the real corpus")
    archive = os.path.join(directory, "archive")
    listed = subprocess.run([TOOL, "list_files", "-l"], cwd=archive, check=True,
                            capture_output=True, text=True).stdout.splitlines()
    small = [line.split(" ", 3) for line in listed if int(line.split(" ", 1)[0]) < 65536]
    mod = os.path.join(directory, "mod")
    fresh(mod)
    os.makedirs(os.path.join(mod, "files"))
    values, mixed = [], []
    for k, (size, _, _, name) in enumerate(small[:1000]):
        if k < 700:
            values.append("uint %s 0 7\n" % name)
        elif k < 800:
            # Half of the same size, compared in place; half larger, moved.
            length = int(size) if k % 2 == 0 else int(size) + 1000
            path = os.path.join(mod, "files", "r%d.bin" % k)
            with open(path, "wb") as out:
                out.write(os.urandom(length))
            mixed.append("replace %s files/r%d.bin\n" % (name, k))
        elif k < 900:
            path = os.path.join(mod, "files", "a%d.bin" % k)
            with open(path, "wb") as out:
                out.write(os.urandom(8192))
            mixed.append("add added/a%d.bin files/a%d.bin\n" % (k, k))
        else:
            mixed.append("remove %s\n" % name)
    with open(os.path.join(mod, "values.txt"), "w") as out:
        out.write("".join(values))
    with open(os.path.join(mod, "mixed.txt"), "w") as out:
        out.write("".join(values + mixed))
    undo = grown_undone(archive, part_sizes(archive))
    copied = os.path.join(directory, "copied")

    def no_copies():
        fresh(copied)

    null = os.devnull
    print("a mod of 1,000 lines (%d runs each, interleaved; the real corpus):" % runs)
    results = compare([
        ("apply of the 1,000 mixed lines", [TOOL, "apply", "../mod/mixed.txt"], archive, undo,
         None, null),
        ("apply of the 700 value lines", [TOOL, "apply", "../mod/values.txt"], archive, undo,
         None, null),
        ("cp -r of the files added and replaced", ["cp", "-r", "mod/files", "copied"], directory,
         no_copies),
    ], runs)
    undo()
    no_copies()
    anchor = results["apply of the 700 value lines"][0] + \
        results["cp -r of the files added and replaced"][0]
    ratio_line("mixed/(values + cp)", results["apply of the 1,000 mixed lines"][0], anchor, "2")
    peak_line("peak: apply of the mixed lines", results["apply of the 1,000 mixed lines"][1], "-")
    fresh(mod)


INJECTED_TOOL = os.path.join(BUILD, "tests", "vkz_tool_with_injected_failures")


def seam_calls(argv, cwd):
    """The calls of every operation the failure seam counts in one run of the
    test build of vkz_tool: how many writes, syncs, renames ... it made."""
    report = os.path.join(cwd, "..", ".seam_report")
    env = dict(os.environ)
    env["VKZ_FAILURE_REPORT"] = report
    with open(os.devnull, "wb") as null:
        subprocess.run([INJECTED_TOOL] + argv, cwd=cwd, env=env, stdout=null, check=True)
    with open(report) as counted:
        lines = [line.split() for line in counted.read().splitlines()]
    os.remove(report)
    return {line[0]: int(line[1]) for line in lines if len(line) == 2 and line[0] != "failed"}


def edit_every_hundredth(tree):
    """Changes one byte in the middle of every hundredth file of `tree` (in
    sorted order), keeping its size, and grows every other one of them by
    1,000 bytes; returns their paths relative to `tree`."""
    paths = sorted(os.path.join(d, n) for d, _, names in os.walk(tree) for n in names)
    edited = paths[::100]
    for number, path in enumerate(edited):
        with open(path, "r+b") as changed:
            size = os.path.getsize(path)
            changed.seek(size // 2)
            byte = changed.read(1)
            changed.seek(size // 2)
            changed.write(bytes([byte[0] ^ 0x5A]))
            if number % 2 == 1:
                changed.seek(0, os.SEEK_END)
                changed.write(b"grown" * 200)
    return [os.path.relpath(path, tree) for path in edited]


def compare_section(work, runs):
    """compare DIR beside diff -rq of the same trees, unchanged and with 1% of
    the files edited; extract_all into an existing equal tree beside
    extract_all into an empty folder, and the writes each makes."""
    directory = made(os.path.join(work, "real"), ["--real"], "the real corpus")
    archive = os.path.join(directory, "archive")
    tree = os.path.join(directory, "tree")
    equal = os.path.join(archive, "equal")
    empty = os.path.join(archive, "empty")
    fresh(equal)
    subprocess.run([TOOL, "extract_all", "-q", "equal"], cwd=archive, check=True)
    null = os.devnull

    def no_empty():
        fresh(empty)

    print("extraction over an equal tree (%d runs each, interleaved; the real corpus):" % runs)
    results = compare([
        ("extract_all into an empty folder", [TOOL, "extract_all", "empty"], archive, no_empty,
         None, null),
        ("extract_all into an equal tree", [TOOL, "extract_all", "equal"], archive, no_empty,
         None, null),
    ], runs)
    ratio_line("extract_all equal/empty", results["extract_all into an equal tree"][0],
               results["extract_all into an empty folder"][0], "0.5")
    changing = ("open_for_writing", "write", "sync", "rename", "remove", "make_directory")
    for label, folder in (("into an empty folder", "empty"), ("into an equal tree", "equal")):
        no_empty()
        calls = seam_calls(["extract_all", folder], archive)
        print("  calls %-24s %s" % (label, "  ".join("%s %d" % (operation, calls.get(operation, 0))
                                                        for operation in changing)))
    no_empty()
    for state, status in (("unchanged", 0), ("1% of the files edited, half of them grown", 1)):
        if status == 1:
            edited = edit_every_hundredth(equal)
            print("  edited %d files" % len(edited))
        print("compare of the real corpus, %s (%d runs each, interleaved):" % (state, runs))
        results = compare([
            ("vkz_tool compare equal", [TOOL, "compare", "equal"], archive, nothing, None, null,
             status),
            ("VKZ_JOBS=1 vkz_tool compare equal", [TOOL, "compare", "equal"], archive, nothing,
             jobs_env(1), null, status),
            ("diff -rq tree equal", ["diff", "-rq", tree, equal], directory, nothing, None, null,
             status),
        ], runs)
        anchor = results["diff -rq tree equal"][0]
        ratio_line("compare/diff -rq", results["vkz_tool compare equal"][0], anchor, "0.5")
        ratio_line("one: compare/diff -rq", results["VKZ_JOBS=1 vkz_tool compare equal"][0],
                   anchor, "-")
        peak_line("compare: peak", results["vkz_tool compare equal"][1], "<= 64")
    update_rounds(directory, archive, equal, edited, results["vkz_tool compare equal"][0], runs)
    fresh(equal)


def update_rounds(directory, archive, equal, edited, compare_time, runs):
    """update of the edited tree beside cp of the edited files; each round
    starts from the archive restored."""
    edited_list = os.path.join(directory, "edited.list")
    with open(edited_list, "wb") as listed:
        listed.write(b"".join(path.encode() + b"\0" for path in edited))
    copied = os.path.join(directory, "copied")

    def restored():
        subprocess.run([TOOL, "restore", "-q"], cwd=archive, check=True,
                       stdout=subprocess.DEVNULL)
        fresh(copied)
        os.makedirs(copied)

    print("update of the edited tree (%d runs each, interleaved; restored before each):" % runs)
    results = compare([
        ("vkz_tool update equal", [TOOL, "update", "equal"], archive, restored, None,
         os.devnull),
        ("cp of the edited files", ["xargs", "-0", "-a", edited_list, "cp", "--parents", "-t",
                                    copied], equal, restored),
    ], runs)
    update_time, update_peak = results["vkz_tool update equal"]
    ratio_line("update/(compare + cp of the edited)", update_time,
               compare_time + results["cp of the edited files"][0], "1.5")
    peak_line("update: peak", update_peak, "<= 64")
    subprocess.run([TOOL, "restore", "-q"], cwd=archive, check=True, stdout=subprocess.DEVNULL)
    fresh(copied)
    os.remove(edited_list)


def patch_section(big, runs):
    entry = entry_path(10000)
    large = os.path.join(big, "large")
    backup = os.path.join(large, "backup.tmp")

    def no_backup():
        if os.path.exists(backup):
            os.remove(backup)

    print("patching (%d runs each, interleaved; 20,000 entries, 1572864000-byte parts; "
          "the 2 GiB entry %s):" % (runs, entry))
    null = os.devnull
    results = compare([
        ("list_files", [TOOL, "list_files"], large, nothing, None, null),
        ("write_uint count 1", [TOOL, "write_uint", entry, "0", "7"], large, no_backup, None,
         null),
        ("restore of 1 value", [TOOL, "restore"], large, nothing, None, null),
        ("write_uint count 100000", [TOOL, "write_uint", entry, "0", "7", "100000"], large,
         no_backup, None, null),
        ("restore of 100000 values", [TOOL, "restore"], large, nothing, None, null),
    ], runs)
    ratio_line("write_uint 100000/1", results["write_uint count 100000"][0],
               results["write_uint count 1"][0], "8")
    ratio_line("restore 100000/1", results["restore of 100000 values"][0],
               results["restore of 1 value"][0], "8")
    ratio_line("write_uint 1/list_files", results["write_uint count 1"][0],
               results["list_files"][0], "-")
    no_backup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--keep", action="store_true", help="keep the corpora afterwards")
    parser.add_argument("--only", default="extract,small,patch,table")
    parser.add_argument("--stdout", choices=("null", "file", "pipe"), default="null",
                        help="where extract_all's names go")
    args = parser.parse_args()
    sections = args.only.split(",")

    if not (os.path.exists(TOOL) and os.path.exists(MAKE_CORPUS)):
        subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True)
        subprocess.run(["cmake", "--build", "--preset", "release"], cwd=ROOT, check=True)

    work = os.path.abspath(args.work)

    def done_with(directory):
        if not args.keep:
            fresh(directory)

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
                           args.runs, args.stdout, "0.5")

    if "small" in sections:
        small = os.path.join(work, "small")
        if not os.path.exists(os.path.join(small, "archive", "datafile.vkz")):
            fresh(small)
            print("making the 60,000-file corpus in %s ..." % small)
            subprocess.run([MAKE_CORPUS, "--small", small, "60000"], check=True)
        extraction_section("extraction of 60,000 small files", small,
                           os.path.join(small, "archive"), os.path.join(small, "tree"), args.runs,
                           args.stdout, "0.35")

    for section, flag, title in (
            ("real", "--real", "extraction of a real tree's shape (50,020 files, 2.25 GB)"),
            ("crossing", "--crossing", "extraction of big entries (2,001 files, 6.3 GB)")):
        if section in sections:
            directory = made(os.path.join(work, section), [flag], "the %s corpus" % section)
            extraction_section(title, directory, os.path.join(directory, "archive"),
                               os.path.join(directory, "tree"), args.runs, args.stdout, "0.5")
            done_with(directory)

    for section, flag, title in (
            ("create", "--real", "create of a real tree's shape (50,020 files, 2.25 GB)"),
            ("createbig", "--crossing", "create of big entries (2,001 files, 6.3 GB)")):
        if section in sections:
            corpus = "real" if flag == "--real" else "crossing"
            directory = made(os.path.join(work, corpus), [flag], "the %s corpus" % corpus)
            create_section(title, directory, os.path.join(directory, "tree"), args.runs, 64)
            if not ("repack" in sections and corpus == "crossing"):
                done_with(directory)
    if "createsmall" in sections:
        small = os.path.join(work, "small1m")
        if not os.path.exists(os.path.join(small, "tree")):
            fresh(small)
            print("making the 1,000,000-file corpus in %s ..." % small)
            subprocess.run([MAKE_CORPUS, "--small", small, "1000000"], check=True)
            fresh(os.path.join(small, "archive"))
        create_section("create of 1,000,000 small files", small, os.path.join(small, "tree"),
                       args.runs, 128)
        done_with(small)
    if "repack" in sections:
        crossing = made(os.path.join(work, "crossing"), ["--crossing"], "the crossing corpus")
        repack_section(crossing, os.path.join(crossing, "archive"), args.runs)
        done_with(crossing)

    if "compare" in sections:
        compare_section(work, args.runs)
        done_with(os.path.join(work, "real"))

    if "patch" in sections:
        patch_section(big, args.runs)

    if "table" in sections:
        table_section(work, args.runs)
    if "json" in sections:
        json_section(work, args.runs)
    if "completion" in sections:
        completion_section(work, args.runs)
    if "apply" in sections:
        apply_section(work, args.runs)
    if "replace" in sections:
        replace_section(work, args.runs)
        done_with(os.path.join(work, "replace"))
    if "grow" in sections:
        grow_section(work, args.runs)
        done_with(os.path.join(work, "replace"))
    if "edits" in sections:
        table_edit_section(work, args.runs)
    if "mixed" in sections:
        mixed_section(work, args.runs)
        done_with(os.path.join(work, "real"))
    if "patterns" in sections:
        patterns_section(work, args.runs)
        done_with(os.path.join(work, "table100k"))
    if "plan" in sections:
        plan_section(work, args.runs)
        done_with(os.path.join(work, "table10m"))

    if not args.keep:
        fresh(work)


if __name__ == "__main__":
    main()
