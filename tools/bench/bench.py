#!/usr/bin/env python3
"""Times five kinds of korva run on generated BBS trees of growing size.

Usage: bench.py --korva PATH [--baseline PATH] [--scales 0.125,0.25,0.5,1] [--runs 5]
                [--runs-largest 3] [--out docs/bench.md] [--profile] [--workdir DIR] [--seed N]

The rows: "korva NETWORKID=1 /AUTO /VERIFY" (the real run), the same with --dry-run
and with --quiet, "korva NETWORKID=1 --list" and "korva NETWORKID=1 --check". For each
scale a tree is generated once (gentree.py); then, several times over, the floor
(copying the tree and reading every file once) and every row are timed one after the
other. A row that changes files runs on a fresh copy of the tree; --list and --check
share one copy. Every run's exit status and work are checked, so that a tree korva
cannot work on never gives a fast table: the real run must do exactly the work the
generator's manifest names (requests applied, log lines by kind, sub lines left); the
dry run must exit 0 and leave its copy untouched; the quiet run must leave the same
files as the real run of its round; --list must print every sub and --check find no
problem; and neither of them may touch their copy. Peak memory is the child's own,
from /usr/bin/time (Debian package "time").

With --baseline, a second binary (the one before a change) runs every row in the same
rounds, alternately first and second, so that one series gives before and after.

The results replace the part of --out between its "bench:results" marks; with
--profile, a run at the largest scale under strace and perf replaces the part
between the "bench:profile" marks. Without --out the tables go to standard output.
"""
import argparse
import collections
import datetime
import hashlib
import json
import math
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
COMMAND = ["NETWORKID=1", "/AUTO", "/VERIFY"]
RECORD = 582
SUBJECT = 268
TIME_STAMP = (252, 256)    # a mail record's time stamp and date text: the clock's,
DATE_TEXT = (334, 374)     # so they differ between any two runs
TEXT_LENGTH = 482

# Lines of standard output that start a step of the run, in run order.
STEPS = ["Loading Network Configuration", "Preparing Message & File Area Information",
         "    Reading SUBSLIST.NET", "    Processing SUBSLIST.NET", "    Loading Previous History",
         "    Adding Subscription Information", "    Finding SUBSLIST Co-ordinator",
         "Storing Subscription Information", "    Making Subscription Changes",
         "    Processing Remote Subscription Requests", "Verifying Subscribers", "    Reading BBSLIST",
         "Verifying Hosts", "    Writing Subscription History"]

# How a step is named in the tables where its line covers more than its words say.
SHOWN = {"Reading BBSLIST": "Reading BBSLIST, then every K*.NET file checked"}

# Network log events by kind, as the manifest counts them.
LOG_KINDS = [
    ("link_removals", re.compile(r"    Missing from SUBSLIST\.NET$")),
    ("resubscribes", re.compile(r"Resubscribing to .* - Changed Host$")),
    ("markers_removed", re.compile(r"Removing KK\d+\.NET - Missing from SUBSLIST\.NET$")),
    ("lists_set_aside", re.compile(r"Removing K\d+\.NET - Not listed as host in SUBSLIST\.NET$")),
    ("nodes_removed", re.compile(r"Removing @-?\d+ from K\d+\.NET - Not in BBSLIST\.NET$")),
    ("hosts_removed", re.compile(r"Removing message area - Host missing from BBSLIST\.NET$")),
]

# The rows in the order a round runs them: key, name in the tables, command line.
Row = collections.namedtuple("Row", "key name words")
ROWS = [
    Row("run", "`korva NETWORKID=1 /AUTO /VERIFY`", COMMAND),
    Row("dry", "the same with `--dry-run`", COMMAND + ["--dry-run"]),
    Row("quiet", "the same with `--quiet`", COMMAND + ["--quiet"]),
    Row("list", "`korva NETWORKID=1 --list`", ["NETWORKID=1", "--list"]),
    Row("check", "`korva NETWORKID=1 --check`", ["NETWORKID=1", "--check"]),
]
ROW = {row.key: row for row in ROWS}

# The speed targets, at full scale: row, measure, limit. "floor" and "run" are the
# ratio of a row's time to the floor or to the real run of the same round, "growth"
# the largest growth of its median wall time per doubling of the scale, "peak" its
# peak memory in MiB.
TARGETS = [("run", "floor", 1.0), ("run", "growth", 2.1), ("run", "peak", 12),
           ("dry", "run", 1.5), ("dry", "peak", 64),
           ("quiet", "run", 1.1),
           ("list", "floor", 0.7),
           ("check", "peak", 32)]


class BenchError(Exception):
    pass


# --- Trees -------------------------------------------------------------------------
def generate(workdir, scale, seed):
    out = os.path.join(workdir, "tree-%g" % scale)
    started = time.perf_counter()
    subprocess.run([sys.executable, os.path.join(HERE, "gentree.py"), "--scale", repr(scale),
                    "--seed", str(seed), out], check=True, stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - started
    with open(os.path.join(out, "manifest.json")) as f:
        manifest = json.load(f)
    manifest["generate_seconds"] = seconds
    manifest["done_before"] = done_subjects(os.path.join(out, "ZYNK", "MSGS", "EMAIL.DAT"))
    manifest["disk_bytes"] = int(subprocess.run(["du", "-sb", out], capture_output=True, text=True,
                                                check=True).stdout.split()[0])
    return out, manifest


def tree_digest(root):
    digest = hashlib.sha256()
    for folder, dirs, files in sorted(os.walk(root)):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            digest.update(os.path.relpath(path, root).encode() + b"\0")
            with open(path, "rb") as f:
                digest.update(hashlib.sha256(f.read()).digest())
    return digest.hexdigest()


def check_determinism(workdir, scale, seed):
    digests = []
    for attempt in ("a", "b"):
        out = os.path.join(workdir, "same-" + attempt)
        subprocess.run([sys.executable, os.path.join(HERE, "gentree.py"), "--scale", repr(scale),
                        "--seed", str(seed), out], check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, PYTHONHASHSEED=attempt == "a" and "1" or "2"))
        digests.append(tree_digest(out))
        shutil.rmtree(out)
    if digests[0] != digests[1]:
        raise BenchError("the generator gave two different trees for scale %g, seed %d" % (scale, seed))


def done_subjects(path):
    count = 0
    with open(path, "rb") as f:
        while True:
            block = f.read(RECORD * 4096)
            if not block:
                break
            for offset in range(0, len(block) - RECORD + 1, RECORD):
                if block[offset + SUBJECT:offset + SUBJECT + 5] == b"Done ":
                    count += 1
    return count


def sub_lines(path):
    with open(path, "rb") as f:
        lines = f.read().split(b"\r\n")
    return sum(1 for line in lines if len(line) >= 10 and line[8:9].isdigit() and line[9:10] == b" ")


def check_run(zynk, manifest, status, output):
    """Raises BenchError unless the run did what the manifest says it must."""
    if status != 0:
        raise BenchError("korva exited %d; output ends:\n%s" % (status, "\n".join(output[-5:])))
    if not output or output[-1] != "    Writing Subscription History":
        raise BenchError("the run did not reach the history step")
    expect = manifest["expect"]
    problems = []
    applied = done_subjects(os.path.join(zynk, "MSGS", "EMAIL.DAT")) - manifest["done_before"]
    if applied != expect["applied"]:
        problems.append("requests applied: %d, expected %d" % (applied, expect["applied"]))
    counts = collections.Counter()
    log = os.path.join(zynk, "DATA", "NETWORK.LOG")
    if os.path.exists(log):
        with open(log, "rb") as f:
            for raw in f.read().decode("cp437").split("\r\n"):
                for kind, pattern in LOG_KINDS:
                    if pattern.search(raw):
                        counts[kind] += 1
    for kind, _ in LOG_KINDS:
        if counts[kind] != expect[kind]:
            problems.append("log lines %s: %d, expected %d" % (kind, counts[kind], expect[kind]))
    lines = sub_lines(os.path.join(zynk, "NET1", "SUBSLIST.NET"))
    if lines != expect["sub_lines_after"]:
        problems.append("sub lines in SUBSLIST.NET: %d, expected %d" % (lines, expect["sub_lines_after"]))
    if problems:
        raise BenchError("the run did not do the work of the tree:\n  " + "\n  ".join(problems))


# --- What a run left -----------------------------------------------------------------
def snapshot(root):
    """Every entry under root with its kind, mode, size, inode and change times: a run
    that writes, replaces, creates or deletes anything (even a file it removes again,
    through its directory's times) gives another snapshot. Access times are left out."""
    entries = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            entries[os.path.relpath(path, root)] = (st.st_mode, st.st_size, st.st_ino, st.st_mtime_ns,
                                                    st.st_ctime_ns)
    st = os.lstat(root)
    entries["."] = (st.st_mode, st.st_size, st.st_ino, st.st_mtime_ns, st.st_ctime_ns)
    return entries


def check_untouched(before, root):
    after = snapshot(root)
    if after == before:
        return
    changed = sorted(set(before) ^ set(after)) + sorted(p for p in set(before) & set(after)
                                                       if before[p] != after[p])
    raise BenchError("the run touched its copy of the tree: %s" % ", ".join(changed[:8]))


def masked_mail(data):
    """A mail packet with the clock's fields of every message blanked, or None when the
    bytes are not a whole sequence of messages."""
    out = bytearray(data)
    offset = 0
    while offset < len(out):
        if offset + RECORD > len(out):
            return None
        for begin, end in (TIME_STAMP, DATE_TEXT):
            out[offset + begin:offset + end] = bytes(end - begin)
        length = int.from_bytes(data[offset + TEXT_LENGTH:offset + TEXT_LENGTH + 4], "little", signed=True)
        if length < 0:
            return None
        offset += RECORD + length
    return bytes(out) if offset == len(out) else None


FIRST_NUMBER = re.compile(rb"\d+")


def same_but_drawn(a, b, name):
    """Whether two versions of a file differ only where a run depends on the clock: the
    numbers drawn for subs created by request (the first number of their SUBSLIST.NET
    line) and the time stamp and date text of the mail it sends."""
    if name == "SUBSLIST.NET":
        lines_a, lines_b = a.split(b"\r\n"), b.split(b"\r\n")
        return len(lines_a) == len(lines_b) and all(
            x == y or FIRST_NUMBER.sub(b"#", x, 1) == FIRST_NUMBER.sub(b"#", y, 1)
            for x, y in zip(lines_a, lines_b))
    if name in ("SPOOL.NET", "LOCAL.NET"):
        masked = masked_mail(a)
        return masked is not None and masked == masked_mail(b)
    return False


def check_same_files(expected_root, root):
    """Raises BenchError unless root holds the files of expected_root with their modes
    and bytes, apart from what the clock decides (same_but_drawn)."""
    def listing(top):
        entries = {}
        for folder, dirs, files in os.walk(top):
            for name in dirs + files:
                path = os.path.join(folder, name)
                entries[os.path.relpath(path, top)] = os.lstat(path).st_mode
        return entries

    expected, found = listing(expected_root), listing(root)
    if expected != found:
        odd = sorted(set(expected) ^ set(found)) + sorted(p for p in set(expected) & set(found)
                                                         if expected[p] != found[p])
        raise BenchError("files or modes differ from the real run's: %s" % ", ".join(odd[:8]))
    for rel in sorted(expected):
        if not os.path.isfile(os.path.join(root, rel)) or os.path.islink(os.path.join(root, rel)):
            continue
        with open(os.path.join(expected_root, rel), "rb") as f:
            a = f.read()
        with open(os.path.join(root, rel), "rb") as f:
            b = f.read()
        if a != b and not same_but_drawn(a, b, os.path.basename(rel).upper()):
            raise BenchError("%s differs from the real run's" % rel)


# --- Timing ------------------------------------------------------------------------
# Copies are kept until the end of the benchmark: ext4 passes over recently freed
# inodes when it allocates new ones, so deleting whole trees between runs would make
# every later run (and floor) slower than the one before.
def new_copy_path(workdir, kind):
    n = 1
    while os.path.exists(os.path.join(workdir, "%s-%d" % (kind, n))):
        n += 1
    return os.path.join(workdir, "%s-%d" % (kind, n))


def time_floor(tree, workdir):
    """Copying the tree and reading every file of the copy once."""
    copy = new_copy_path(workdir, "floor")
    started = time.perf_counter()
    subprocess.run(["sh", "-c", 'cp -R "$1" "$2" && find "$2" -type f -exec cat {} + >/dev/null',
                    "floor", tree, copy], check=True)
    return time.perf_counter() - started


def fresh_copy(tree, workdir):
    copy = new_copy_path(workdir, "run")
    subprocess.run(["cp", "-R", tree, copy], check=True)
    return copy


def temp_dir(workdir):
    """The TMPDIR of every run (a dry run keeps its private copies there); empty
    between runs."""
    return os.path.join(workdir, "tmp")


def korva_env(copy, workdir):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KORVA_DRIVE_")}
    env["KORVA_DRIVE_C"] = copy
    env["TMPDIR"] = temp_dir(workdir)
    return env


Outcome = collections.namedtuple("Outcome", "status stdout stderr wall peak_kib user system")


def execute(korva, words, copy, workdir, timeout):
    """One timed run of korva with the given words, started in the copy's main
    directory: its exit status, output lines, wall seconds, peak KiB, user and system
    seconds. A run that leaves anything in TMPDIR is an error."""
    zynk = os.path.join(copy, "ZYNK")
    stats = os.path.join(workdir, "time.txt")
    paths = os.path.join(workdir, "stdout.txt"), os.path.join(workdir, "stderr.txt")
    with open(paths[0], "wb") as out, open(paths[1], "wb") as err:
        started = time.perf_counter()
        child = subprocess.Popen(["/usr/bin/time", "-f", "%M %U %S", "-o", stats, korva] + words, cwd=zynk,
                                 env=korva_env(copy, workdir), stdout=out, stderr=err,
                                 stdin=subprocess.DEVNULL, start_new_session=True)
        # The run has a session of its own, so that korva under /usr/bin/time ends with
        # it on a timeout, and on Ctrl-C, which no longer reaches it from the terminal.
        try:
            status = child.wait(timeout=timeout)
        except BaseException as error:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
            if isinstance(error, subprocess.TimeoutExpired):
                raise BenchError("no end after %d s" % timeout)
            raise
        wall = time.perf_counter() - started
    texts = []
    for path in paths:
        with open(path, "rb") as f:
            texts.append(f.read().decode("utf-8", "replace").splitlines())
    with open(stats) as f:
        peak, user, system = f.read().split()[-3:]
    left = os.listdir(temp_dir(workdir))
    if left:
        raise BenchError("the run left %s in TMPDIR" % ", ".join(sorted(left)[:4]))
    return Outcome(status, texts[0], texts[1], wall, int(peak), float(user), float(system))


def expect_status(outcome, status):
    if outcome.status != status:
        raise BenchError("korva exited %d, expected %d; output ends:\n%s" % (
            outcome.status, status, "\n".join((outcome.stdout + outcome.stderr)[-5:])))


def check_plain(o, copy, manifest):
    expect_status(o, 0)
    check_run(os.path.join(copy, "ZYNK"), manifest, o.status, o.stdout)


def check_dry(o, copy, before):
    expect_status(o, 0)
    if "    Writing Subscription History" not in o.stdout:
        raise BenchError("the dry run did not reach the history step")
    check_untouched(before, copy)


def check_quiet(o, copy, plain):
    expect_status(o, 0)
    shown = [line for line in o.stdout if line in STEPS]
    if shown:
        raise BenchError("the quiet run showed the status line %r" % shown[0])
    check_same_files(plain, copy)


def check_list(o, copy, before, manifest):
    expect_status(o, 0)
    subs = manifest["counts"]["subs"]
    if len(o.stdout) != subs:
        raise BenchError("%d lines listed, %d subs in the tree" % (len(o.stdout), subs))
    check_untouched(before, copy)


def check_check(o, copy, before, manifest):
    expect_status(o, 0)
    if not o.stdout or not o.stdout[-1].startswith("No problems found"):
        raise BenchError("the check did not end with \"No problems found\": %r" % (o.stdout or [""])[-1])
    # Findings are wrapped to the terminal: counted in the text with its lines joined.
    links = " ".join(line.strip() for line in o.stdout).count("which SUBSLIST.NET does not list")
    expected = manifest["expect"]["link_removals"]
    if links != expected:
        raise BenchError("%d notes of links to subs no longer listed, expected %d" % (links, expected))
    check_untouched(before, copy)


def round_of(korva, tree, manifest, workdir, timeout):
    """Every row once, each checked: {row key: Outcome}. The real run, the dry run and
    the quiet run each get a fresh copy; --list and --check share one."""
    done = {}

    def row(key, copy, check, *facts):
        try:
            outcome = execute(korva, ROW[key].words, copy, workdir, timeout)
            check(outcome, copy, *facts)
        except BenchError as error:
            raise BenchError("%s: %s" % (ROW[key].name, error))
        done[key] = outcome

    plain = fresh_copy(tree, workdir)
    row("run", plain, check_plain, manifest)
    copy = fresh_copy(tree, workdir)
    row("dry", copy, check_dry, snapshot(copy))
    copy = fresh_copy(tree, workdir)
    row("quiet", copy, check_quiet, plain)
    copy = fresh_copy(tree, workdir)
    before = snapshot(copy)
    row("list", copy, check_list, before, manifest)
    row("check", copy, check_check, before, manifest)
    return done


def time_steps(korva, copy, manifest, workdir):
    """One run with its standard output read line by line: seconds per step."""
    zynk = os.path.join(copy, "ZYNK")
    marks = []
    output = []
    started = time.perf_counter()
    child = subprocess.Popen([korva] + COMMAND, cwd=zynk, env=korva_env(copy, workdir), stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    for raw in child.stdout:
        line = raw.decode("utf-8", "replace").rstrip("\n")
        output.append(line)
        if line in STEPS:
            marks.append((line, time.perf_counter() - started))
    status = child.wait()
    total = time.perf_counter() - started
    check_run(zynk, manifest, status, output)
    steps = []
    for i, (name, at) in enumerate(marks):
        end = marks[i + 1][1] if i + 1 < len(marks) else total
        steps.append((SHOWN.get(name.strip(), name.strip()), end - at))
    return [("Start and banner", marks[0][1] if marks else total)] + steps, total


def empty_series(count):
    return [{key: [] for key in ROW} for _ in range(count)]


def bench_scales(binaries, trees, runs, workdir, timeout, progress):
    """The floor and every row of every binary, taken in rounds over the scales: a
    spell of load on a shared machine then falls on every scale and row alike instead
    of on one of them. With two binaries, each goes first in every other round.
    Returns the floors by scale and, per binary, the outcomes by scale and row."""
    floors = [[] for _ in trees]
    series = {name: empty_series(len(trees)) for name, _ in binaries}
    for i in range(max(runs)):
        order = binaries if i % 2 == 0 else binaries[::-1]
        for s, ((scale, tree, manifest), count) in enumerate(zip(trees, runs)):
            if i >= count:
                continue
            floors[s].append(time_floor(tree, workdir))
            for name, korva in order:
                try:
                    done = round_of(korva, tree, manifest, workdir, timeout)
                except BenchError as error:
                    raise BenchError("%s at scale %g: %s" % (korva, scale, error))
                for key, outcome in done.items():
                    series[name][s][key].append(outcome)
                progress("scale %g, round %d/%d, %s: floor %.2f s, %s" % (
                    scale, i + 1, count, name, floors[s][-1],
                    ", ".join("%s %.2f s %d KiB" % (key, o.wall, o.peak_kib) for key, o in done.items())))
    return floors, series


# --- Profile at the largest scale ----------------------------------------------------
def run_under(prefix, korva, copy, manifest, workdir):
    zynk = os.path.join(copy, "ZYNK")
    stdout = os.path.join(workdir, "stdout.txt")
    with open(stdout, "wb") as out:
        status = subprocess.run(prefix + [korva] + COMMAND, cwd=zynk, env=korva_env(copy, workdir), stdout=out,
                                stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL).returncode
    with open(stdout, "rb") as f:
        check_run(zynk, manifest, status, f.read().decode("utf-8", "replace").splitlines())


SYSCALL = re.compile(r'^(?:\d+\s+)?([a-z_0-9]+)\((.*)')
PATH_ARG = re.compile(r'"((?:[^"\\]|\\.)*)"')
STDOUT_WRITE = re.compile(r'^(?:\d+\s+)?write\(1, "((?:[^"\\]|\\.)*)')


def parse_trace(path):
    """System calls per step and the paths most often named, from an strace -f log."""
    per_step = collections.OrderedDict()
    step = "Start and banner"
    per_step[step] = collections.Counter()
    paths = collections.Counter()
    with open(path, errors="replace") as f:
        for line in f:
            write = STDOUT_WRITE.match(line)
            if write:
                text = write.group(1).encode().decode("unicode_escape", "replace").rstrip("\n")
                if text in STEPS:
                    step = SHOWN.get(text.strip(), text.strip())
                    per_step.setdefault(step, collections.Counter())
            call = SYSCALL.match(line)
            if not call:
                continue
            name = call.group(1)
            per_step[step][name] += 1
            if name in ("newfstatat", "stat", "lstat", "statx", "openat", "open", "access", "faccessat",
                        "faccessat2", "readlink", "readlinkat", "unlink", "unlinkat", "rename", "renameat",
                        "renameat2", "getdents64", "mkdir"):
                arg = PATH_ARG.search(call.group(2))
                if arg:
                    paths[(name, arg.group(1))] += 1
    return per_step, paths


# --- The run's file operations alone ----------------------------------------------
REPLAY_CALLS = "openat,read,pread64,write,pwrite64,fsync,fdatasync,sync_file_range,rename,unlink,close,fchmod,ftruncate"
TRACED_CALL = re.compile(r'^(\d+)\s+(.*)$')
CALL_RESULT = re.compile(r'^(\w+)\((.*)\)\s+=\s+(-?\d+)(.*)$')
DESCRIPTOR = re.compile(r'^(\d+)<([^>]*)>')
OPEN_FLAGS = {"O_WRONLY": os.O_WRONLY, "O_RDWR": os.O_RDWR, "O_CREAT": os.O_CREAT, "O_TRUNC": os.O_TRUNC,
              "O_EXCL": os.O_EXCL, "O_APPEND": os.O_APPEND, "O_DIRECTORY": os.O_DIRECTORY,
              "O_NOFOLLOW": os.O_NOFOLLOW}


def replay_ops(trace, root, out_path):
    """The operations on files under root, from an `strace -f -y` log, one a line for
    io-replay.c: O fd flags path, C fd, r/w fd size, p/q fd size offset, S fd (flush),
    s fd (writeback started), M fd mode, T fd length, R from to, U path."""
    unfinished = {}
    counts = collections.Counter()
    with open(trace, errors="replace") as f, open(out_path, "w") as out:
        for line in f:
            m = TRACED_CALL.match(line.rstrip("\n"))
            if not m:
                continue
            tid, rest = m.groups()
            if rest.endswith("<unfinished ...>"):
                unfinished[tid] = rest[:-len("<unfinished ...>")]
                continue
            resumed = re.match(r'^<\.\.\. \w+ resumed>(.*)$', rest)
            if resumed:
                rest = unfinished.pop(tid, "") + resumed.group(1)
            call = CALL_RESULT.match(rest)
            if not call:
                continue
            name, args, result, tail = call.group(1), call.group(2), int(call.group(3)), call.group(4)
            if result < 0:
                continue
            paths = PATH_ARG.findall(args)
            if name == "openat":
                opened = re.search(r'<([^>]*)>', tail)
                if not opened or not opened.group(1).startswith(root):
                    continue
                words = re.search(r'", ([A-Z_|]+)', args)
                flags = 0
                for word in words.group(1).split("|") if words else []:
                    flags |= OPEN_FLAGS.get(word, 0)
                row = ["O", result, flags, opened.group(1)]
            elif name == "rename":
                if len(paths) < 2 or not paths[0].startswith(root):
                    continue
                row = ["R", paths[0], paths[1]]
            elif name == "unlink":
                if not paths or not paths[0].startswith(root):
                    continue
                row = ["U", paths[0]]
            else:
                fd = DESCRIPTOR.match(args)
                if not fd or not fd.group(2).startswith(root):
                    continue
                last = args.rsplit(",", 1)[-1].strip()
                row = {"close": ["C", fd.group(1)], "read": ["r", fd.group(1), result],
                       "pread64": ["p", fd.group(1), result, last], "write": ["w", fd.group(1), result],
                       "pwrite64": ["q", fd.group(1), result, last], "fsync": ["S", fd.group(1)],
                       "fdatasync": ["S", fd.group(1)], "sync_file_range": ["s", fd.group(1)],
                       "fchmod": ["M", fd.group(1), int(last, 8) if last.startswith("0") else last],
                       "ftruncate": ["T", fd.group(1), last]}.get(name)
                if not row:
                    continue
            counts[row[0]] += 1
            out.write("\t".join(str(x) for x in row) + "\n")
    return counts


def time_replay(replayer, ops, root, tree, workdir, mode):
    copy = fresh_copy(tree, workdir)
    started = time.perf_counter()
    subprocess.run([replayer, ops, root, copy, mode], check=True)
    return time.perf_counter() - started


def replay_section(korva, tree, manifest, workdir, progress, rounds=5):
    """The run's own file operations replayed without the run: what they cost alone,
    with flushes left out, grouped as a durable run needs them, or all at the end."""
    progress("  the run's file operations alone")
    replayer = os.path.join(workdir, "io-replay")
    subprocess.run(["cc", "-O2", "-pthread", "-o", replayer, os.path.join(HERE, "io-replay.c")], check=True)
    copy = os.path.realpath(fresh_copy(tree, workdir))  # as the run names its files
    trace = os.path.join(workdir, "replay-trace.txt")
    run_under(["strace", "-f", "-y", "-qq", "-s", "0", "-e", "trace=" + REPLAY_CALLS, "-o", trace],
              korva, copy, manifest, workdir)
    ops = os.path.join(workdir, "replay-ops.txt")
    counts = replay_ops(trace, copy, ops)
    os.remove(trace)
    modes = [("none", "no flushes"), ("grouped", "flushes grouped before each rename or deletion, as the run needs"),
             ("end", "every flush together at the end, in no order")]
    times = {mode: [] for mode, _ in modes}
    floors = []
    for i in range(rounds):
        floors.append(time_floor(tree, workdir))
        for mode, _ in modes:
            times[mode].append(time_replay(replayer, ops, copy, tree, workdir, mode))
        progress("    round %d/%d: floor %.2f s, %s" % (i + 1, rounds, floors[-1],
                                                      ", ".join("%s %.2f s" % (m, times[m][-1]) for m, _ in modes)))
    os.remove(ops)
    rows = ["| the operations replayed | median | x floor (median of rounds) |", "|---|---:|---:|",
            "| floor (copy and read the tree) | %s | 1.00 |" % fmt(statistics.median(floors))]
    for mode, text in modes:
        rows.append("| %s | %s | %.2f |" % (text, fmt(statistics.median(times[mode])),
                                             statistics.median([t / f for t, f in zip(times[mode], floors)])))
    kinds = [("O", "opens"), ("S", "flushes"), ("R", "renames"), ("U", "deletions"), ("w", "writes"),
             ("q", "writes in place"), ("r", "reads"), ("p", "reads in place")]
    made = ", ".join("%d %s" % (counts[k], w) for k, w in kinds)
    return ("### The run's file operations alone (`tools/bench/io-replay.c`, %d rounds)\n\n"
            "The opens, reads, writes, flushes, renames and deletions of one real run under `strace -f -y` (%s), "
            "replayed on fresh copies of the tree with none of the run's own work between them, alternating with "
            "the floor.\n\n" % (rounds, made) + "\n".join(rows) + "\n")


def profile(korva, tree, manifest, workdir, progress):
    sections = []
    progress("  strace -c -f -w")
    copy = fresh_copy(tree, workdir)
    summary = os.path.join(workdir, "strace-c.txt")
    run_under(["strace", "-c", "-f", "-w", "-o", summary], korva, copy, manifest, workdir)
    with open(summary) as f:
        rows = [line.rstrip() for line in f if line.strip()]
    sections.append("### System calls (`strace -c -f -w`: wall time inside each call)\n\n```\n" +
                    "\n".join(rows[:24]) + "\n```\n")

    progress("  strace -f (per step and per path)")
    copy = fresh_copy(tree, workdir)
    trace = os.path.join(workdir, "strace.txt")
    run_under(["strace", "-f", "-qq", "-s", "120", "-o", trace], korva, copy, manifest, workdir)
    per_step, paths = parse_trace(trace)
    os.remove(trace)
    kinds = ["newfstatat", "openat", "read", "pread64", "write", "pwrite64", "lseek", "fsync", "fdatasync",
             "rename", "renameat2", "fchmod", "unlink", "getdents64", "close"]
    kinds = [k for k in kinds if any(c[k] for c in per_step.values())]
    table = ["| step | all | " + " | ".join(kinds) + " |", "|---|---:|" + "---:|" * len(kinds)]
    for name, counts in per_step.items():
        table.append("| %s | %d | %s |" % (name, sum(counts.values()), " | ".join(str(counts[k]) for k in kinds)))
    sections.append("### System calls per step (`strace -f`, counted from the trace)\n\n" + "\n".join(table) + "\n")
    rows = ["| calls | call | path |", "|---:|---|---|"]
    for (name, path), n in paths.most_common(15):
        shown = "`%s`" % path.replace(copy, "<tree>") if path else "(an open file, by descriptor)"
        rows.append("| %d | %s | %s |" % (n, name, shown))
    distinct = len(paths)
    sections.append("### Paths named most often (%d distinct call and path pairs)\n\n" % distinct + "\n".join(rows) + "\n")

    if shutil.which("perf"):
        progress("  perf record")
        copy = fresh_copy(tree, workdir)
        data = os.path.join(workdir, "perf.data")
        try:
            run_under(["perf", "record", "-q", "-e", "cpu-clock", "-F", "1000", "--call-graph", "dwarf",
                       "-o", data], korva, copy, manifest, workdir)
            views = [
                ("On-CPU time by object (`perf record -e cpu-clock --call-graph dwarf`)",
                 ["--no-children", "--sort", "dso", "--percent-limit", "0.5"], 12),
                ("Hottest functions, self time", ["--no-children", "--sort", "dso,sym", "--percent-limit", "0.7"], 25),
                ("Functions of korva including what they call", ["--children", "--sort", "sym",
                                                                 "--percent-limit", "1"], 30),
            ]
            for title, options, limit in views:
                report = subprocess.run(["perf", "report", "-i", data, "--stdio", "-g", "none"] + options,
                                        capture_output=True, text=True).stdout
                lines = [re.sub(r"(\s+-)+\s*$", "", line).rstrip()[:120] for line in report.splitlines()
                         if line.strip() and not line.startswith("#")]
                if "--children" in options:
                    lines = [line for line in lines if "korva::" in line]
                sections.append("### %s\n\n```\n%s\n```\n" % (title, "\n".join(lines[:limit])))
        except (subprocess.CalledProcessError, BenchError) as error:
            sections.append("perf did not work here: %s\n" % error)
        finally:
            if os.path.exists(data):
                os.remove(data)
    sections.append(replay_section(korva, tree, manifest, workdir, progress))
    return "\n".join(sections)




# --- Report ------------------------------------------------------------------------
def machine():
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        memory = int(f.readline().split()[1]) // 1024
    return cpu, os.cpu_count(), memory, platform.release()


def filesystem(path):
    out = subprocess.run(["df", "-PT", path], capture_output=True, text=True).stdout.splitlines()
    return out[-1].split()[1] if len(out) > 1 else "unknown"


def revision(korva):
    source = os.path.dirname(os.path.dirname(os.path.abspath(korva)))
    rev = subprocess.run(["git", "-C", source, "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
    dirty = subprocess.run(["git", "-C", source, "status", "--porcelain", "--", "src"], capture_output=True, text=True)
    return (rev.stdout.strip() or "unknown") + (" (src changed)" if dirty.stdout.strip() else "")


def described(korva):
    """A binary as the tables name it: its revision when it was built in a checkout,
    else its path."""
    rev = revision(korva)
    return korva if rev.startswith("unknown") else rev


def fmt(seconds):
    return "%.2f" % seconds


# What the time of each row is compared with.
RATIO_OF = {"run": "floor", "dry": "run", "quiet": "run", "list": "floor", "check": "floor"}
RATIO_NAME = {"floor": "x floor", "run": "x the real run"}


def ratios(rows, floors, key):
    """The ratio of each round's run of the row to the floor or real run of that round."""
    if RATIO_OF[key] == "floor":
        return [o.wall / f for o, f in zip(rows[key], floors)]
    return [o.wall / r.wall for o, r in zip(rows[key], rows["run"])]


def cpu(outcome):
    return outcome.user + outcome.system


def per_doubling(scale_a, a, scale_b, b):
    """Growth of a time per doubling of the scale, from two scales that need not be
    one doubling apart; None when it cannot be told."""
    if a <= 0 or b <= 0 or scale_b <= scale_a:
        return None
    return (b / a) ** (1 / math.log2(scale_b / scale_a))


def growths(scales, rows, key, measure):
    """The growth per doubling of the row's median wall or CPU time from each scale to the next."""
    medians = [statistics.median(measure(o) for o in r[key]) for r in rows]
    return [per_doubling(scales[i], medians[i], scales[i + 1], medians[i + 1]) for i in range(len(scales) - 1)]


def shown(growth):
    return "%.2f" % growth if growth is not None else "-"


def measures(scales, floors, rows):
    """The measures the targets name, at the largest scale: {(row, measure): (value, text)}."""
    last, floor = rows[-1], floors[-1]
    found = {}
    for key in ROW:
        r = ratios(last, floor, key)
        found[(key, RATIO_OF[key])] = (statistics.median(r), "%.2f %s (%.2f-%.2f)" % (
            statistics.median(r), RATIO_NAME[RATIO_OF[key]], min(r), max(r)))
        peak = max(o.peak_kib for o in last[key]) / 1024
        found[(key, "peak")] = (peak, "%.1f MiB" % peak)
        seconds = [o.wall for o in last[key]]
        found[(key, "seconds")] = (statistics.median(seconds), "%s s (%s-%s)" % (
            fmt(statistics.median(seconds)), fmt(min(seconds)), fmt(max(seconds))))
        wall = [g for g in growths(scales, rows, key, lambda o: o.wall) if g is not None]
        cpus = [g for g in growths(scales, rows, key, cpu) if g is not None]
        if wall:
            found[(key, "growth")] = (max(wall), "%.2f per doubling (CPU %s)" % (
                max(wall), shown(max(cpus)) if cpus else "-"))
        else:
            found[(key, "growth")] = (None, "- (one scale)")
    return found


def target_text(measure, limit):
    return {"floor": "at most %s x floor", "run": "at most %s x the real run", "growth": "at most %s",
            "peak": "at most %s MiB"}[measure] % limit


def targets_table(scales, found):
    lines = ["| row | measured | target | met? |", "|---|---|---|---|"]
    previous = None
    for key, measure, limit in TARGETS:
        value, text = found[(key, measure)]
        met = "-" if value is None else ("yes" if value <= limit else "no")
        lines.append("| %s | %s | %s | %s |" % (ROW[key].name if key != previous else "", text,
                                                target_text(measure, limit), met))
        previous = key
    note = ["", "Targets at the largest scale (%g); the real run's growth is the largest over the "
            "doublings of its median wall time, beside that of its CPU time." % scales[-1]]
    if scales[-1] != 1:
        note[-1] += " The targets are set for scale 1: at a smaller scale they only show the way."
    return note + [""] + lines


def baseline_table(before, after):
    """Before and after, measure by measure, from the same rounds."""
    lines = ["| row | measure | before | after |", "|---|---|---|---|"]
    for row in ROWS:
        names = ["seconds", RATIO_OF[row.key], "peak"] + (["growth"] if row.key == "run" else [])
        for i, measure in enumerate(names):
            label = {"seconds": "median", "floor": "ratio", "run": "ratio", "peak": "peak",
                     "growth": "growth"}[measure]
            lines.append("| %s | %s | %s | %s |" % (row.name if i == 0 else "", label, before[(row.key, measure)][1],
                                                   after[(row.key, measure)][1]))
    return lines


def results_markdown(binaries, fs, load, scales, manifests, floors, series, steps):
    (name, korva), baseline = binaries[0], binaries[1:]
    rows = series[name]
    cpu_name, cores, memory, kernel = machine()
    lines = ["Measured %s on %s (%d cores, %d MiB), Linux %s, trees on %s; korva %s%s. "
             "Load average %.1f at the start, %.1f at the end." % (
                 datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), cpu_name, cores, memory, kernel, fs,
                 described(korva),
                 "".join(", in the same rounds as the baseline %s" % described(path) for _, path in baseline),
                 load, os.getloadavg()[0]), ""]
    lines += ["| scale | subs | nodes | bases | mail records | requests to apply | lists | files | MB | runs |",
              "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for scale, manifest, r in zip(scales, manifests, rows):
        c = manifest["counts"]
        lines.append("| %g | %d | %d | %d | %d | %d | %d | %d | %.1f | %d |" % (
            scale, c["subs"], c["nodes"], c["bases"], c["mail"], manifest["expect"]["applied"], c["lists"],
            manifest["files"], manifest["bytes"] / 1e6, len(r["run"])))

    lines += ["", "The real run, `korva NETWORKID=1 /AUTO /VERIFY`:", "",
              "| scale | run median s (min-max) | floor median s | ratio to floor | growth per doubling | "
              "floor growth | user s | system s | CPU growth | peak MiB |",
              "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    floor_medians = [statistics.median(f) for f in floors]
    wall_growth = growths(scales, rows, "run", lambda o: o.wall)
    cpu_growth = growths(scales, rows, "run", cpu)
    for i, (scale, r) in enumerate(zip(scales, rows)):
        runs = [o.wall for o in r["run"]]
        g = (wall_growth[i - 1], per_doubling(scales[i - 1], floor_medians[i - 1], scale, floor_medians[i]),
             cpu_growth[i - 1]) if i else (None, None, None)
        lines.append("| %g | %s (%s-%s) | %s | %.2f | %s | %s | %s | %s | %s | %.1f |" % (
            scale, fmt(statistics.median(runs)), fmt(min(runs)), fmt(max(runs)), fmt(floor_medians[i]),
            statistics.median(ratios(r, floors[i], "run")), shown(g[0]), shown(g[1]),
            fmt(statistics.median(o.user for o in r["run"])), fmt(statistics.median(o.system for o in r["run"])),
            shown(g[2]), max(o.peak_kib for o in r["run"]) / 1024))

    lines += ["", "The other rows (ratios of each round's run to that round's floor or real run):", "",
              "| scale | row | median s (min-max) | ratio (min-max) | growth per doubling | CPU s | CPU growth "
              "| peak MiB |", "|---|---|---|---|---:|---:|---:|---:|"]
    for row in ROWS[1:]:
        wall_growth = growths(scales, rows, row.key, lambda o: o.wall)
        cpu_growth = growths(scales, rows, row.key, cpu)
        for i, (scale, r) in enumerate(zip(scales, rows)):
            times, rs = [o.wall for o in r[row.key]], ratios(r, floors[i], row.key)
            lines.append("| %g | %s | %s (%s-%s) | %.2f %s (%.2f-%.2f) | %s | %s | %s | %.1f |" % (
                scale, row.name, fmt(statistics.median(times)), fmt(min(times)), fmt(max(times)),
                statistics.median(rs), RATIO_NAME[RATIO_OF[row.key]], min(rs), max(rs),
                shown(wall_growth[i - 1]) if i else "-", fmt(statistics.median(cpu(o) for o in r[row.key])),
                shown(cpu_growth[i - 1]) if i else "-", max(o.peak_kib for o in r[row.key]) / 1024))

    after = measures(scales, floors, rows)
    lines += targets_table(scales, after)
    for other, path in baseline:
        lines += ["", "Before (the baseline, %s) and after (%s), at scale %g from the same rounds:" % (
            described(path), described(korva), scales[-1]), ""]
        lines += baseline_table(measures(scales, floors, series[other]), after)
    if steps:
        table, total = steps
        lines += ["", "Steps of one run at scale %g (standard output read line by line; %.2f s in all):" % (
            scales[-1], total), "", "| step | s | share |", "|---|---:|---:|"]
        for step, seconds in table:
            lines.append("| %s | %.3f | %.0f%% |" % (step, seconds, 100 * seconds / total))
    return "\n".join(lines) + "\n"


def replace_section(path, mark, body):
    begin, end = "<!-- bench:%s:begin -->" % mark, "<!-- bench:%s:end -->" % mark
    text = open(path).read() if os.path.exists(path) else "# Benchmark\n"
    block = begin + "\n" + body.rstrip("\n") + "\n" + end
    if begin in text and end in text:
        text = text[:text.index(begin)] + block + text[text.index(end) + len(end):]
    else:
        text = text.rstrip("\n") + "\n\n" + block + "\n"
    with open(path, "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--korva", required=True)
    parser.add_argument("--baseline", help="a second binary (the one before), timed in the same rounds")
    parser.add_argument("--scales", default="0.125,0.25,0.5,1")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--runs-largest", type=int, default=0, help="runs at the largest scale (default --runs)")
    parser.add_argument("--seed", type=int, default=1993)
    parser.add_argument("--timeout", type=int, default=3600, help="seconds a run may take before it counts as hung")
    parser.add_argument("--out", help="markdown file whose results section is replaced")
    parser.add_argument("--profile", action="store_true", help="also strace and perf at the largest scale")
    parser.add_argument("--only-profile", action="store_true", help="no timing: only the profile at the largest scale")
    parser.add_argument("--no-steps", action="store_true", help="leave out the timing of the steps")
    parser.add_argument("--workdir", help="where the trees go (default: a new temporary directory)")
    parser.add_argument("--keep", action="store_true", help="keep the trees")
    parser.add_argument("--determinism", action="store_true",
                        help="first check that the smallest tree comes out the same twice")
    args = parser.parse_args()

    binaries = [("korva", os.path.abspath(args.korva))]
    if args.baseline:
        binaries.append(("baseline", os.path.abspath(args.baseline)))
    for _, path in binaries:
        if not os.path.isfile(path) or not os.access(path, os.X_OK):
            sys.exit("bench.py: %s is not an executable program" % path)
    korva = binaries[0][1]
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("bench.py: /usr/bin/time is missing (Debian package \"time\")")
    if args.profile and not shutil.which("strace"):
        sys.exit("bench.py: strace is missing (Debian package \"strace\")")
    try:
        scales = sorted(float(s) for s in args.scales.split(","))
    except ValueError:
        sys.exit("bench.py: --scales takes numbers separated by commas, not %r" % args.scales)
    if args.runs < 1 or any(s <= 0 for s in scales):
        sys.exit("bench.py: --runs and every scale must be above 0")
    if args.only_profile:
        scales, args.profile = scales[-1:], True
    workdir = args.workdir or tempfile.mkdtemp(prefix="korva-bench-")
    shutil.rmtree(temp_dir(workdir), ignore_errors=True)
    os.makedirs(temp_dir(workdir))

    def progress(message):
        print(message, file=sys.stderr, flush=True)

    fs = filesystem(workdir)
    load = os.getloadavg()[0]
    text = ""
    profile_text = None
    try:
        if args.determinism:
            check_determinism(workdir, scales[0], args.seed)
            progress("scale %g: generated twice with seed %d, the same bytes" % (scales[0], args.seed))
        trees = []
        for scale in scales:
            tree, manifest = generate(workdir, scale, args.seed)
            trees.append((scale, tree, manifest))
            progress("scale %g: %d files, %.1f MB, generated in %.1f s" % (
                scale, manifest["files"], manifest["bytes"] / 1e6, manifest["generate_seconds"]))
        _, largest, manifest = trees[-1]
        if not args.only_profile:
            runs = [args.runs] * (len(trees) - 1) + [args.runs_largest or args.runs]
            floors, series = bench_scales(binaries, trees, runs, workdir, args.timeout, progress)
            steps = None if args.no_steps else time_steps(korva, fresh_copy(largest, workdir), manifest, workdir)
            text = results_markdown(binaries, fs, load, scales, [m for _, _, m in trees], floors, series, steps)
        if args.profile:
            profile_text = profile(korva, largest, manifest, workdir, progress)
    except BenchError as error:
        sys.exit("bench.py: %s" % error)
    finally:
        if not args.keep and not args.workdir:
            shutil.rmtree(workdir, ignore_errors=True)

    if args.out:
        if text:
            replace_section(args.out, "results", text)
        if profile_text:
            replace_section(args.out, "profile", "Scale %g, korva %s.\n\n" % (scales[-1], revision(korva)) +
                            profile_text)
        progress("results written to %s" % args.out)
    else:
        print(text)
        if profile_text:
            print(profile_text)


if __name__ == "__main__":
    main()
