#!/usr/bin/env python3
"""Differential test: a dry run and a check against the real run, on random BBS trees.

Usage: differ.py --korva BINARY [--trees N] [--seed S] [--jobs J] [--workdir DIR]

For each seed S, S+1, ... a tree of bbstree.py and one of the command lines below are
taken. Three copies of the tree are made. The real run on the first and the dry run
(--dry-run) on the second must agree: the same exit status and fatal line, the files
the real run created, changed or deleted (bytes, kind, mode, link target) are those
the dry run's report names with the same verb, and the dry run leaves its copy and
its temporary directory as they were. Where the real run stops with a fatal error,
korva --check on the third copy must report a problem naming the same file. A real
run must also leave read-only files, symbolic links and what they point to alone.

Every disagreement is printed with the seed, the command line and what differs, and
the case's directory is kept (the tree as generated, both runs' copies, their
output); the end is a table of the kinds of disagreement, most frequent first.
Exit status 0 when every tree agrees, 1 otherwise, 77 (skipped) when --enabled-by
names an environment variable that is not 1.
"""
import argparse
import collections
import concurrent.futures
import glob
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bbstree  # noqa: E402

COMMAND_LINES = ["NETWORKID=1 /AUTO", "NETWORKID=1 /AUTO /VERIFY", "NETWORKID=1 /AUTO /RENAME",
                 "NETWORKID=1 /AUTO /RESUBSCRIBE"]
CLOCK = "2026-01-02 03:04:05"   # faketime's absolute form: the clock stands still
TIMEOUT = 30                    # seconds; a run that takes longer is taken as hung
FATAL = re.compile(r"^\*\*\* Fatal Error - (.*) \*\*\*$")
REPORT_ENTRY = re.compile(r"^    (created|changed|deleted)  (.*)$")
REPORT_LINE = re.compile(r"^ {15}[-+] ")
REPORT_RECORD = re.compile(r"^ {15}record (\d+) (changed|added|removed)$")
REPORT_MORE = re.compile(r"^ {15}\.\.\. and \d+ more$")
# The record files the report shows record by record, by name: their record lengths.
RECORD_LENGTHS = {"EMAIL.DAT": 582, "DATABASE.CFG": 131, "DATABASE.NEW": 131, "KORVA.DAT": 8, "KORVA.NAM": 64,
                  "KORVA.TMP": 4}


def command_line(seed):
    return random.Random("command line %d" % seed).choice(COMMAND_LINES)


# --- trees as sets of entries ------------------------------------------------------
def snapshot(root):
    """Every entry under root: relative path -> (kind, mode, bytes or link target)."""
    entries = {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(top, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            mode = st.st_mode & 0o7777
            if os.path.islink(path):
                entries[rel] = ("link", mode, os.readlink(path))
            elif os.path.isdir(path):
                entries[rel] = ("directory", mode, None)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    entries[rel] = ("file", mode, f.read())
            else:
                entries[rel] = ("other", mode, None)
    return entries


def changes(before, after):
    """The created, changed and deleted entries: relative path -> verb."""
    verbs = {}
    for path in before.keys() | after.keys():
        if path not in after:
            verbs[path] = "deleted"
        elif path not in before:
            verbs[path] = "created"
        elif before[path] != after[path]:
            verbs[path] = "changed"
    return verbs


def copy_tree(source, target):
    shutil.copytree(source, target, symlinks=True)


# --- korva -------------------------------------------------------------------------
def libfaketime():
    found = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))
    if not found:
        sys.exit("differ.py: libfaketime not found (apt-get install faketime)")
    return found[0]


class Run:
    def __init__(self, status, stdout, stderr):
        self.status, self.stdout, self.stderr = status, stdout, stderr

    def fatal(self):
        for line in self.stderr.splitlines():
            m = FATAL.match(line)
            if m:
                return m.group(1)
        return None


def run_korva(korva, faketime, copy, words, tmpdir):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KORVA_DRIVE_")}
    env.update(LD_PRELOAD=faketime, FAKETIME=CLOCK, TZ="UTC", TMPDIR=tmpdir, LC_ALL="C.UTF-8")
    env.pop("TERM", None)
    try:
        p = subprocess.run([korva] + words, cwd=os.path.join(copy, "ZYNK"), env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    except subprocess.TimeoutExpired as e:
        return Run("hung", (e.stdout or b"").decode("utf-8", "replace"), (e.stderr or b"").decode("utf-8", "replace"))
    return Run(p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"))


class Entry:
    def __init__(self, verb):
        self.verb = verb
        self.lines = []    # (sign, text) of the lines it shows added ("+") and removed ("-")
        self.records = {}  # record number -> changed, added or removed
        self.cut = False   # the details end with "... and N more"


def report_files(stdout, root):
    """The Files section of a dry run's report: relative host path -> Entry, or None
    when the output holds no report."""
    lines = stdout.splitlines()
    starts = [i for i, line in enumerate(lines) if line.startswith("Dry run: ")]
    if not starts:
        return None
    files = {}
    entry = None
    in_files = False
    lines = lines[starts[-1]:]
    for i, line in enumerate(lines):
        if line and not line.startswith(" "):
            in_files = line == "Files:"
            entry = None
            continue
        if not in_files:
            continue
        m = REPORT_ENTRY.match(line)
        if m and i + 1 < len(lines):
            host = lines[i + 1].strip()
            rel = os.path.relpath(host, root) if host.startswith(root + "/") else host
            entry = files[rel] = Entry(m.group(1))
        elif entry and REPORT_LINE.match(line):
            entry.lines.append((line[15], line[17:]))
        elif entry and REPORT_RECORD.match(line):
            number, what = REPORT_RECORD.match(line).groups()
            entry.records[int(number)] = what
        elif entry and REPORT_MORE.match(line):
            entry.cut = True
    return files


# --- what a fatal line names and what the check reports -----------------------------
def named_file(what):
    """The file a fatal line names: a DOS path, a host path, a bare file name, or None."""
    for pattern in (r"[A-Za-z]:\\[^ ()]*", r"(?<![^ ])/[^ ()]+", r"[A-Za-z0-9_]+\.[A-Za-z0-9]{1,3}\b"):
        found = re.findall(pattern, what)
        if found:
            return found[0].rstrip(":;,.")
    return None


def normal(path):
    return re.sub(r"\\+", "\\\\", path.replace("/", "\\")).rstrip("\\").upper()


def check_problems(stdout):
    """The problems of a check's JSON output: (DOS path, host path, what)."""
    try:
        found = json.loads(stdout)
    except ValueError:
        return []
    return [(p.get("path", ""), p.get("host", ""), p.get("what", "")) for p in found.get("problems", [])]


def names_same_file(problem, named, fatal):
    """A problem names the fatal line's file: by its paths, or by quoting the fatal line."""
    heading, host, what = problem
    if fatal and fatal in what:
        return True
    if named.startswith("/"):
        return host == named
    if "\\" in named or ":" in named:
        return normal(heading) == normal(named)
    return normal(heading).rsplit("\\", 1)[-1] == normal(named)


# --- one case ----------------------------------------------------------------------
class Case:
    def __init__(self, seed, korva, faketime, workdir):
        self.seed, self.korva, self.faketime = seed, korva, faketime
        self.dir = os.path.join(workdir, "seed-%d" % seed)
        self.line = command_line(seed)
        self.found = []   # (kind, shape, detail, counted in the table)
        self.files_compared, self.stopped = 0, False

    def differ(self, kind, detail="", shape=None, counted=True):
        """One disagreement; its class is the kind and the shape of what it names."""
        if shape is None and "/" in detail and " " not in detail:
            shape = general(detail.upper())
        self.found.append((kind, shape, shown(detail), counted))

    def copy(self, name):
        path = os.path.join(self.dir, name)
        copy_tree(os.path.join(self.dir, "tree"), path)
        os.makedirs(path + "-tmp")
        return path

    def keep_output(self, name, run):
        for part in ("stdout", "stderr"):
            with open(os.path.join(self.dir, "%s.%s" % (name, part)), "w") as f:
                f.write(getattr(run, part))

    def run(self, words, name):
        copy = self.copy(name)
        before = snapshot(copy)
        run = run_korva(self.korva, self.faketime, copy, words, copy + "-tmp")
        self.keep_output(name, run)
        return copy, before, snapshot(copy), run

    def compare(self):
        shutil.rmtree(self.dir, ignore_errors=True)  # left by an earlier run in the same --workdir
        os.makedirs(self.dir)
        tree = bbstree.Tree(self.seed).build()
        tree.write(os.path.join(self.dir, "tree"))
        self.faults = tree.faults
        words = self.line.split()

        real_copy, real_before, real_after, real = self.run(words, "real")
        dry_copy, dry_before, dry_after, dry = self.run(words + ["--dry-run"], "dry")
        real_changes = changes(real_before, real_after)
        self.files_compared, self.stopped = len(real_changes), real.status == 1

        agreed = self.same_ending(real, dry)
        self.same_output(real, real_copy, dry, dry_copy, agreed)
        self.rules(real_before, real_changes)
        for path, verb in sorted(changes(dry_before, dry_after).items()):
            self.differ("dry run touched the tree: %s" % verb, path)
        if os.listdir(dry_copy + "-tmp"):
            self.differ("dry run left files in its temporary directory", " ".join(os.listdir(dry_copy + "-tmp")))
        reported = report_files(dry.stdout, dry_copy)
        if reported is not None:
            self.same_files(real_changes, reported, real_before, real_after, agreed)
        elif dry.status != "hung":
            self.differ("dry run printed no report")
        if real.status == 1 and real.fatal() is not None:
            self.check(words, real.fatal(), real_copy)
        return self

    def same_ending(self, real, dry):
        """The exit status and the fatal line. Once the runs end differently, what the
        files show follows from that: it is printed, but only the ending is counted."""
        if real.status not in (0, 1):
            self.differ("real run exit status %s" % real.status, (real.stderr.splitlines() or [""])[0], "")
        if real.status != dry.status:
            self.differ("exit status real %s, dry run %s" % (real.status, dry.status), real.fatal() or dry.fatal() or "",
                        fatal_shape(real.fatal() or dry.fatal()))
            return False
        if real.fatal() != dry.fatal():
            self.differ("fatal line differs", "real %r, dry run %r" % (real.fatal(), dry.fatal()),
                        "real %s, dry run %s" % (fatal_shape(real.fatal()), fatal_shape(dry.fatal())))
            return False
        return True

    def same_files(self, real_changes, reported, before, after, counted):
        """The files the real run created, changed and deleted are those the report
        names, with the same verb, and what it shows of them is what the run did."""
        for path in sorted(real_changes.keys() | reported.keys()):
            was, said = real_changes.get(path), reported[path].verb if path in reported else None
            if was == said:
                self.lines_shown(path, reported[path], before, after, counted)
                if said == "changed":
                    self.records_shown(path, reported[path], before, after, counted)
            elif said is None:
                self.differ("report misses a file the real run %s" % was, path, counted=counted)
            elif was is None:
                self.differ("report names a file the real run left alone (%s)" % said, path, counted=counted)
            else:
                self.differ("report says %s, the real run %s" % (said, was), path, counted=counted)

    def same_output(self, real, real_copy, dry, dry_copy, counted):
        """The dry run shows what the real run shows, up to its report: the same road.
        Only the line telling where the trace file was left is the real run's alone
        (the dry run's trace goes with its temporary directory)."""
        lines = dry.stdout.splitlines()
        starts = [i for i, line in enumerate(lines) if line.startswith("Dry run: ")]
        if starts:
            end = starts[-1] - 1 if starts[-1] > 0 and lines[starts[-1] - 1] == "" else starts[-1]
            lines = lines[:end]
        trace_left = re.compile(r"^  The trace file KORVA\d+\.LOG is left in ")
        pairs = [("standard output", real.stdout.splitlines(), lines),
                 ("standard error", [line for line in real.stderr.splitlines() if not trace_left.match(line)],
                  dry.stderr.splitlines())]
        for what, a, b in pairs:
            a = [line.replace(real_copy, "TREE") for line in a]
            b = [line.replace(dry_copy, "TREE") for line in b]
            if a != b:
                at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
                self.differ("%s differs" % what, "line %d: real %r, dry run %r" %
                            (at + 1, a[at] if at < len(a) else None, b[at] if at < len(b) else None), "", counted)

    def lines_shown(self, path, entry, before, after, counted):
        """The lines the report shows added are in the real run's file, and those it
        shows removed were in the file before."""
        for sign, line in entry.lines:
            side = after if sign == "+" else before
            kind, _, data = side.get(path, (None, None, None))
            if kind == "file" and line not in data.decode("cp437"):
                self.differ("report shows a line %s that the real run's file %s" %
                            (("added", "lacks") if sign == "+" else ("removed", "did not hold")),
                            "%s: %s" % (path, line), general(path.upper()), counted)

    def records_shown(self, path, entry, before, after, counted):
        """The records the report shows changed, added or removed are those that the
        real run changed, added or removed, place by place (all of them unless the
        list is cut short; a file that was empty gets no list)."""
        length = RECORD_LENGTHS.get(os.path.basename(path))
        if not length or before[path][0] != "file" or after[path][0] != "file" or not before[path][2]:
            return
        old, new = before[path][2], after[path][2]
        real = {}
        for i in range(max(len(old), len(new)) // length):
            a, b = old[i * length:(i + 1) * length], new[i * length:(i + 1) * length]
            whole_a, whole_b = len(a) == length, len(b) == length
            if whole_a and whole_b and a != b:
                real[i + 1] = "changed"
            elif whole_b and not whole_a:
                real[i + 1] = "added"
            elif whole_a and not whole_b:
                real[i + 1] = "removed"
        shown_wrong = {n: w for n, w in entry.records.items() if real.get(n) != w}
        missing = {} if entry.cut else {n: w for n, w in real.items() if n not in entry.records}
        if shown_wrong or missing:
            self.differ("report's records differ from the real run's", "%s: report %s, real run %s" %
                        (path, sorted(entry.records.items()), sorted(real.items())), general(path.upper()), counted)

    def rules(self, before, real_changes):
        """Read-only files and symbolic links stay as they are, and so does every file
        outside the BBS."""
        for path, verb in sorted(real_changes.items()):
            old = before.get(path)
            if path.startswith("OUTSIDE/"):
                self.differ("real run changed a file outside the BBS (%s)" % verb, path)
            elif old and old[0] == "link" and verb == "changed":
                self.differ("real run replaced a symbolic link", path)
            elif old and old[0] == "file" and not old[1] & 0o222:
                self.differ("real run %s a file without write bits" % verb, path)

    def check(self, words, fatal, real_copy):
        copy, before, after, run = self.run(["--check", "--json"] + words, "check")
        for path, verb in sorted(changes(before, after).items()):
            self.differ("check touched the tree: %s" % verb, path)
        named = named_file(fatal)
        if named and named.startswith(real_copy + "/"):
            named = copy + named[len(real_copy):]
        problems = check_problems(run.stdout)
        if run.status != 1:
            self.differ("check passes where the real run stops", "check exit %s; fatal: %s" % (run.status, fatal),
                        fatal_shape(fatal))
        elif named and not any(names_same_file(p, named, fatal) for p in problems):
            self.differ("check names no problem with the fatal file",
                        "%s; problems: %s" % (fatal, ", ".join(heading or what for heading, _, what in problems) or "none"),
                        fatal_shape(fatal))


def shown(text):
    """Text with its control characters (NUL padding) made visible."""
    return re.sub(r"[\x00-\x1f]+", lambda m: "<%d x %02X>" % (len(m.group(0)), ord(m.group(0)[0])), text)


def general(text):
    """A path or a line made general for the table: numbers as N, the names of
    message bases as <base>."""
    text = re.sub(r"\d+", "N", text)
    return re.sub(r"(MSGS(?:\^@\.\.\.)?[\\/])(?!EMAIL\.DAT)[A-Z0-9_]+\.", r"\1<base>.", text)


def fatal_shape(fatal):
    """A fatal line made general: DOS paths in upper case, a run of NUL bytes (which
    korva shows as ^@) as one, numbers and base names as by general()."""
    if not fatal:
        return ""
    shape = re.sub(r"[A-Za-z]:\\[^ ()]*", lambda m: m.group(0).upper(), shown(fatal))
    return general(re.sub(r"(\^@)+", "^@...", shape))


def one_case(args):
    seed, korva, faketime, workdir = args
    try:
        case = Case(seed, korva, faketime, workdir).compare()
    except Exception as e:  # a fault of the harness itself is reported like a disagreement
        case = Case(seed, korva, faketime, workdir)
        case.faults = []
        case.differ("harness error", repr(e), "")
    if not case.found:
        shutil.rmtree(case.dir, ignore_errors=True)
    return case.seed, case.line, case.faults, case.found, case.dir, case.files_compared, case.stopped


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--korva", required=True)
    parser.add_argument("--trees", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--workdir")
    parser.add_argument("--enabled-by", metavar="VARIABLE",
                        help="skip (exit 77) unless this environment variable is 1")
    args = parser.parse_args()
    if args.enabled_by and os.environ.get(args.enabled_by) != "1":
        print("differential test skipped: set %s=1 to run it" % args.enabled_by)
        return 77
    korva = os.path.abspath(args.korva)
    faketime = libfaketime()
    workdir = os.path.realpath(args.workdir or tempfile.mkdtemp(prefix="korva-differential-"))
    os.makedirs(workdir, exist_ok=True)

    classes = collections.OrderedDict()
    failed = files = stopped = 0
    jobs = [(seed, korva, faketime, workdir) for seed in range(args.seed, args.seed + args.trees)]
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for seed, line, faults, found, kept, compared, fatal in pool.map(one_case, jobs):
            files += compared
            stopped += fatal
            if not found:
                continue
            failed += 1
            print("DIFFER seed %d (korva %s)%s" % (seed, line, "; tree: " + "; ".join(faults) if faults else ""))
            for kind, shape, detail, counted in found:
                print("    %s%s%s" % ("" if counted else "(follows) ", kind, ": " + detail if detail else ""))
                if counted:
                    entry = classes.setdefault(kind + (": " + shape if shape else ""), [0, seed])
                    entry[0] += 1
            print("    kept in %s" % kept)
    print("\n%d trees from seed %d: %d agree, %d disagree (%d real runs stopped with a fatal error; "
          "%d changed files compared)" % (args.trees, args.seed, args.trees - failed, failed, stopped, files))
    if classes:
        print("\n count  first seed  disagreement")
        for name, (count, seed) in sorted(classes.items(), key=lambda kv: -kv[1][0]):
            print("%6d  %10d  %s" % (count, seed, name))
        print("\nRepeat one case: %s --korva %s --seed SEED --trees 1" % (sys.argv[0], args.korva))
    else:
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
