#!/usr/bin/env python3
"""Times "korva NETWORKID=1 /AUTO /VERIFY" on generated BBS trees of growing size.

Usage: bench.py --korva PATH [--scales 0.125,0.25,0.5,1] [--runs 5] [--runs-largest 3]
                [--out docs/bench.md] [--profile] [--workdir DIR] [--seed N]

For each scale a tree is generated once (gentree.py); then, several times over, the
floor (copying the tree and reading every file once) and a run of korva on a fresh
copy are timed one after the other. Each run must exit 0 and do exactly the work
the generator's manifest names (requests applied, log lines by kind, sub lines left),
so that a tree korva cannot work on never gives a fast table. Peak memory is the
child's own, from /usr/bin/time (Debian package "time").

The results replace the part of --out between its "bench:results" marks; with
--profile, a run at the largest scale under strace and perf replaces the part
between the "bench:profile" marks. Without --out the tables go to standard output.
"""
import argparse
import collections
import datetime
import hashlib
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
COMMAND = ["NETWORKID=1", "/AUTO", "/VERIFY"]
RECORD = 582
SUBJECT = 268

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


def korva_env(copy):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KORVA_DRIVE_")}
    env["KORVA_DRIVE_C"] = copy
    return env


def time_run(korva, copy, manifest, workdir):
    """One timed run in a fresh copy: wall seconds, peak KiB, user and system seconds."""
    zynk = os.path.join(copy, "ZYNK")
    stats = os.path.join(workdir, "time.txt")
    stdout = os.path.join(workdir, "stdout.txt")
    with open(stdout, "wb") as out:
        started = time.perf_counter()
        status = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", stats, korva] + COMMAND,
                                cwd=zynk, env=korva_env(copy), stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL).returncode
        seconds = time.perf_counter() - started
    with open(stdout, "rb") as f:
        output = f.read().decode("utf-8", "replace").splitlines()
    check_run(zynk, manifest, status, output)
    with open(stats) as f:
        peak, user, system = f.read().split()[-3:]
    return seconds, int(peak), float(user), float(system)


def time_steps(korva, copy, manifest):
    """One run with its standard output read line by line: seconds per step."""
    zynk = os.path.join(copy, "ZYNK")
    marks = []
    output = []
    started = time.perf_counter()
    child = subprocess.Popen([korva] + COMMAND, cwd=zynk, env=korva_env(copy), stdout=subprocess.PIPE,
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


def bench_scales(korva, trees, runs, workdir, progress):
    """Floor and run, taken in rounds over the scales: a spell of load on a shared
    machine then falls on every scale alike instead of on one of them."""
    results = [{"floor": [], "wall": [], "peak_kib": [], "user": [], "system": []} for _ in trees]
    for i in range(max(runs)):
        for (scale, tree, manifest), r, count in zip(trees, results, runs):
            if i >= count:
                continue
            r["floor"].append(time_floor(tree, workdir))
            copy = fresh_copy(tree, workdir)
            wall, peak, user, system = time_run(korva, copy, manifest, workdir)
            for key, value in zip(("wall", "peak_kib", "user", "system"), (wall, peak, user, system)):
                r[key].append(value)
            progress("scale %g, run %d/%d: %.2f s (floor %.2f s), %d KiB" % (
                scale, i + 1, count, wall, r["floor"][-1], peak))
    return results


# --- Profile at the largest scale ----------------------------------------------------
def run_under(prefix, korva, copy, manifest, workdir):
    zynk = os.path.join(copy, "ZYNK")
    stdout = os.path.join(workdir, "stdout.txt")
    with open(stdout, "wb") as out:
        status = subprocess.run(prefix + [korva] + COMMAND, cwd=zynk, env=korva_env(copy), stdout=out,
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


def fmt(seconds):
    return "%.2f" % seconds


def results_markdown(korva, fs, load, scales, results, steps):
    cpu, cores, memory, kernel = machine()
    lines = ["Measured %s on %s (%d cores, %d MiB), Linux %s, trees on %s; korva %s. "
             "Load average %.1f at the start, %.1f at the end." % (
                 datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), cpu, cores, memory, kernel, fs,
                 revision(korva), load, os.getloadavg()[0]), ""]
    lines += ["| scale | subs | nodes | bases | mail records | requests to apply | lists | files | MB | runs |",
              "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for scale, (manifest, r) in zip(scales, results):
        c = manifest["counts"]
        lines.append("| %g | %d | %d | %d | %d | %d | %d | %d | %.1f | %d |" % (
            scale, c["subs"], c["nodes"], c["bases"], c["mail"], manifest["expect"]["applied"], c["lists"],
            manifest["files"], manifest["bytes"] / 1e6, len(r["wall"])))
    lines += ["", "| scale | run median s (min-max) | floor median s | ratio to floor | growth per doubling | "
              "floor growth | user s | system s | CPU growth | peak MiB |",
              "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    previous = None
    for scale, (manifest, r) in zip(scales, results):
        wall, floor = statistics.median(r["wall"]), statistics.median(r["floor"])
        cpu = statistics.median([u + s for u, s in zip(r["user"], r["system"])])
        growth = fgrowth = cgrowth = "-"
        if previous:
            growth = "%.2f" % (wall / previous[0])
            fgrowth = "%.2f" % (floor / previous[1])
            cgrowth = "%.2f" % (cpu / previous[2]) if previous[2] else "-"
        lines.append("| %g | %s (%s-%s) | %s | %.2f | %s | %s | %s | %s | %s | %.1f |" % (
            scale, fmt(wall), fmt(min(r["wall"])), fmt(max(r["wall"])), fmt(floor), wall / floor, growth,
            fgrowth, fmt(statistics.median(r["user"])), fmt(statistics.median(r["system"])), cgrowth,
            max(r["peak_kib"]) / 1024))
        previous = (wall, floor, cpu)
    wall, floor = statistics.median(results[-1][1]["wall"]), statistics.median(results[-1][1]["floor"])
    growths = [statistics.median(b[1]["wall"]) / statistics.median(a[1]["wall"])
               for a, b in zip(results, results[1:])]
    peak = max(results[-1][1]["peak_kib"]) / 1024
    lines += ["", "Targets at the largest scale (%g): ratio to floor %.2f (at most 1.5: %s); "
              "largest growth per doubling %s (at most 2.2: %s); peak memory %.1f MiB (under 16: %s)." % (
                  scales[-1], wall / floor, "met" if wall / floor <= 1.5 else "not met",
                  "%.2f" % max(growths) if growths else "-",
                  ("met" if max(growths) <= 2.2 else "not met") if growths else "-",
                  peak, "met" if peak < 16 else "not met")]
    if steps:
        table, total = steps
        lines += ["", "Steps of one run at scale %g (standard output read line by line; %.2f s in all):" % (
            scales[-1], total), "", "| step | s | share |", "|---|---:|---:|"]
        for name, seconds in table:
            lines.append("| %s | %.3f | %.0f%% |" % (name, seconds, 100 * seconds / total))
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
    parser.add_argument("--scales", default="0.125,0.25,0.5,1")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--runs-largest", type=int, default=0, help="runs at the largest scale (default --runs)")
    parser.add_argument("--seed", type=int, default=1993)
    parser.add_argument("--out", help="markdown file whose results section is replaced")
    parser.add_argument("--profile", action="store_true", help="also strace and perf at the largest scale")
    parser.add_argument("--only-profile", action="store_true", help="no timing: only the profile at the largest scale")
    parser.add_argument("--no-steps", action="store_true", help="leave out the timing of the steps")
    parser.add_argument("--workdir", help="where the trees go (default: a new temporary directory)")
    parser.add_argument("--keep", action="store_true", help="keep the trees")
    parser.add_argument("--determinism", action="store_true",
                        help="first check that the smallest tree comes out the same twice")
    args = parser.parse_args()

    korva = os.path.abspath(args.korva)
    if not os.access(korva, os.X_OK):
        sys.exit("bench.py: %s is not an executable program" % korva)
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("bench.py: /usr/bin/time is missing (Debian package \"time\")")
    if args.profile and not shutil.which("strace"):
        sys.exit("bench.py: strace is missing (Debian package \"strace\")")
    scales = [float(s) for s in args.scales.split(",")]
    if args.only_profile:
        scales, args.profile = scales[-1:], True
    workdir = args.workdir or tempfile.mkdtemp(prefix="korva-bench-")
    os.makedirs(workdir, exist_ok=True)

    def progress(message):
        print(message, file=sys.stderr, flush=True)

    fs = filesystem(workdir)
    load = os.getloadavg()[0]
    results = []
    steps = None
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
            results = list(zip([m for _, _, m in trees], bench_scales(korva, trees, runs, workdir, progress)))
            if not args.no_steps:
                steps = time_steps(korva, fresh_copy(largest, workdir), manifest)
        if args.profile:
            profile_text = profile(korva, largest, manifest, workdir, progress)
    except BenchError as error:
        sys.exit("bench.py: %s" % error)
    finally:
        if not args.keep and not args.workdir:
            shutil.rmtree(workdir, ignore_errors=True)

    text = results_markdown(korva, fs, load, scales, results, steps) if results else ""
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
