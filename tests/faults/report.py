#!/usr/bin/env python3
"""Writes the table of fault cases into docs/reliability.md from the fault tests' summaries.

Usage: report.py SUMMARY-DIRECTORY DOCUMENT

Each summary file (one per scenario and fault mode, written by test_faults) holds one
line per error tried: scenario, mode, error, calls of that kind in a clean run, spread,
cases, passed, failed, passed after a power cut tore an append, then the failed cases. The
table replaces what stands between the two marker lines of the document.
"""
import glob
import os
import sys

BEGIN = "<!-- fault table: begin (made by tests/faults/report.py) -->"
END = "<!-- fault table: end -->"

SCENARIOS = ["requests", "verify", "resubscribe", "rename", "dialog"]
MODES = ["kill", "power", "open", "read", "read-short", "write", "write-short", "sync", "rename", "unlink", "stat",
         "opendir", "readdir", "chmod", "truncate", "close", "lock"]


def order(row):
    scenario, mode = row[0], row[1]
    return (SCENARIOS.index(scenario) if scenario in SCENARIOS else 99,
            MODES.index(mode) if mode in MODES else 99, row[2])


def table(rows):
    lines = ["| scenario | fault | error | calls in a clean run | k tried | cases | passed | outcome |",
             "|---|---|---|---:|---|---:|---:|---|"]
    total = passed = with_torn = 0
    for row in sorted(rows, key=order):
        scenario, mode, error, calls, spread, cases, ok, failed, torn = row[:9]
        failures = row[9:]
        total += int(cases)
        passed += int(ok)
        with_torn += int(torn)
        if int(calls) == 0:
            outcome = "no such call"
        elif int(failed) == 0:
            outcome = "all sound" if int(torn) == 0 else "all sound, %s after a torn append" % torn
        else:
            outcome = "%s failed, e.g. %s" % (failed, failures[0].replace("|", "/")[:160])
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
            scenario, mode, error, calls, spread, cases, ok, outcome))
    lines.append("")
    lines.append("%d cases, %d sound, %d failed." % (total, passed, total - passed) +
                 ("" if with_torn == 0 else
                  " In %d of the sound cases the power cut tore an append, and the next run mended it." % with_torn))
    return lines


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    rows = []
    for path in glob.glob(os.path.join(sys.argv[1], "*.tsv")):
        with open(path, encoding="utf-8") as summary:
            rows += [line.rstrip("\n").split("\t") for line in summary if line.strip()]
    if not rows:
        sys.exit("no summaries in %s: run the fault tests first" % sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as doc:
        text = doc.read()
    if BEGIN not in text or END not in text:
        sys.exit("%s has no table markers" % sys.argv[2])
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    with open(sys.argv[2], "w", encoding="utf-8") as doc:
        doc.write(head + BEGIN + "\n" + "\n".join(table(rows)) + "\n" + END + tail)


if __name__ == "__main__":
    main()
