#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz harnesses into corpus/<harness>/.

Usage: make_corpus.py

The seeds are the sample BBS's own files (examples/sample, with the record files
built by examples/make_binaries.py) and small cases of the unit tests' kind: line
ends, end-of-file marks, torn records, odd numbers. Multi-part inputs join their
parts with the separator line of harness.h.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SAMPLE = os.path.join(ROOT, "examples", "sample", "ZYNK")
sys.path.insert(0, os.path.join(ROOT, "examples"))
import make_binaries as bins  # noqa: E402

SEPARATOR = b"\n--8<--\n"


def sample(*path):
    with open(os.path.join(SAMPLE, *path), "rb") as f:
        return f.read()


def dos(*lines):
    return b"".join(line.encode("cp437") + b"\r\n" for line in lines)


def sub(number, host, title):
    return "%9d %9d %s" % (number, host, title)


def text(value, width):
    return bins.text(value, width)


# The answers of one base creation dialog: group, four numbers, access flag, tagline
# file, name mode, three numbers, net validation.
DIALOG = b"A200\r10\r20\r0\rC\r0\rH0\r0\r0\rY"

def journal(*entries):
    """An intent journal as a run writes it: the heading, the entries, the end line."""
    body = b"KORVA JOURNAL 1\r\n" + b"".join(e.encode("latin-1") + b"\r\n" for e in entries)
    checksum = 14695981039346656037
    for byte in body:
        checksum = ((checksum ^ byte) * 1099511628211) % (1 << 64)
    return body + b"END %d %016x\r\n" % (len(entries), checksum)


SEEDS = {
    "subslist": {
        "sample-net1": sample("NET1", "SUBSLIST.NET"),
        "sample-net2": sample("NET2", "SUBSLIST.NET"),
        "line-rules": dos("   Area #           Headings", sub(1, 1, "First"), "      150         1 Reserved",
                          "  10001.5        27 Fraction", "        7x        1 Not a sub line",
                          "   Area #", sub(100027, 27, "  Padded title  ")),
        "lf-and-mark": b"   Area #           Lone LF\n" + sub(20500, 12, "Chess").encode() + b"\n" +
                       sub(20510, 12, "After mark").encode() + b"\x1a" + sub(30000, 1, "Never").encode(),
        "no-last-end": dos(sub(10, 1, "General")) + sub(-5, -1, "Negative").encode(),
    },
    "journal": {
        "mail-and-create": journal("MAIL SPOOL.NET 1164 a32a3e4558729c00 Add Node @27 to Area 100200",
                                   "CREATE 7 5712ef9cfe8730a6 " + sub(612345, 40, "Vintage Radio")),
        "empty": journal(),
        "appends": journal("APPEND 0 C:\\ZYNK\\DATA\\network.log", "APPEND 812 C:\\ZYNK\\NET1\\k100027.net",
                           "APPEND 3 C:\\ZYNK\\DATABASE.CFG"),
        "cut-short": journal("MAIL LOCAL.NET 0 0123456789abcdef Delete Node @27 from Area 100320")[:-9],
        "foreign": b"KORVA JOURNAL 2\r\nEND 0 0\r\n",
    },
    "history": {
        "sample": bins.history(),
        "torn-tail": bins.history()[:21],
        "repeated-sub": b"".join(struct.pack("<ii", s, h) for s, h in [(20500, 12), (20500, 5), (-1, 0)]),
    },
    "bbslist": {
        "sample-net1": sample("NET1", "BBSLIST.NET"),
        "sample-net2": sample("NET2", "BBSLIST.NET"),
        "line-rules": dos("; heading", "@10 First", "x@7 not a node line", "@ 2000 Blank before",
                          "@123456789012 Long", "@10 Again", "@-5 Negative", "@2.5 Fraction", "@", "",
                          "%-72sSC" % "@27 Marked here", "%-72sSCX" % "@40 Marked, longer line"),
    },
    "syspaths": {
        "sample": bins.syspaths(),
        "short": b"C:\\ZYNK" + b" " * 73 + b"C:\\ZYNK\\DATA",
        "lower-case-trailing": b"".join(text(f, 40) for f in
                                        ["c:\\zynk\\", "", "c:\\zynk\\data\\", "", "", "", "", "c:\\zynk\\msgs\\", ""]),
    },
    "maincfg": {
        "sample": bins.main_cfg(),
        "short": b"Tiny BBS",
    },
    "networks": {
        "sample": sample("DATA", "NETWORKS.LST"),
        "field-rules": dos('1,1,Marrowlink', ' 2 , 3 , "Quoted, with comma" , x', '"4",1,"Open quote',
                           '-3,1,Negative', '0,0,Zero', '5', '', '6,2'),
    },
    "netfile": {
        "sample-net1": sample("DATA", "NET.1"),
        "sample-net2": sample("DATA", "NET.2"),
        "lf-and-mark": b"systemid=27\nnetdir=C:\\ZYNK\\NET1\\\n\x1anetdir=C:\\OTHER\r\n",
        "no-netdir": b"systemid = 27.6\r\nname=Marrowlink\r\n",
    },
    "cmdline": {
        "auto": b"NETWORKID=1\0/AUTO",
        "verify": b"NETWORKID=1 /AUTO /VERIFY",
        "rename-joined": b"networkid=1/auto/rename",
        "resubscribe": b"NETWORKID=1 /AUTO /RESUBSCRIBE /VERIFY",
        "interactive": b"NETWORKID=1",
        "help": b"--help",
        "no-network": b"NETWORKID=7 /AUTO",
    },
    "database": {
        "sample": bins.database(),
        "torn-last": bins.database()[:131 * 2 + 40],
        "wildcard-and-blank-names": bins.base("GEN*", "Wildcard", "A") + bins.base("CHESS X", "Blank", "B") +
                                    bins.base("CHESS", "Chess Corner", "C"),
    },
    "arealink": {
        "sample-general": sample("MSGS", "GENERAL.NET"),
        "sample-oldnews": sample("MSGS", "OLDNEWS.NET"),
        "line-rules": dos("1=10", "1=99999", "2=5", " 1 = 20500.4", "1=", "=1", "1=1") + b"1=100027",
        "mark-and-lf": b"1=10\n2=5\n\x1a1=99999\r\n",
    },
    "email": {
        "sample": bins.email(),
        "torn-last": bins.email()[:582 * 2 + 300],
        "other-network": bins.mail("KORVA AreaFix", "51", "27", 2, "Add Node @51 to Area 100027"),
    },
    "subject": {
        "add-delete": b"51\nAdd Node @51 to Area 100027\nDelete Node @51 from Area 100300\nAdd Node @51 to Area 42",
        "create": b"40\nCreate Secured Vintage Radio\nCreate AutoSubscription Title\twith tab\nCreate Secured",
        "done": b"12\nDone Delete Node @12 from Area 100027\nDelete Node @12 from Area 100027",
    },
    "sublist": {
        "sample-100027": sample("NET1", "K100027.NET"),
        "line-rules": dos("51", "12", "", "12", " 40", "99", "1.5") + b"12",
        "mark": b"12\r\n51\r\n\x1a77\r\n",
    },
    "verify": {
        "sample-names": SEPARATOR.join([
            sample("NET1", "BBSLIST.NET"), b"K100027.NET\n" + dos("51", "12", "99"),
            b"KK20500.NET\n" + dos("12"), b"k100300.net\n" + dos("5", "77"), b"K42 X.NET\n" + dos("1"),
            b"KK99.NET\n" + dos("40")]),
        "coordinator-here": SEPARATOR.join([
            dos("%-72sSC" % "@27 Nightjar BBS", "@12 Gambit Board"), b"K100300.NET\n" + dos("12", "5")]),
    },
    "keys": {
        "memory-keys": b"\x00\x1b[A\x1b[B\x1b[5~\x1b[6~\x1bOA\x1bOBq\x1b[1;5C\x1b\x1b[[A\r\n\n\x7f",
        "memory-lines": b"\x01hello\r\nworld\x08\x08\x08ld\n\x1b[Aup\r\r\n",
        "plain-keys": b"\x02\x1b[A\x1b[15~x\x1bO\x1b[",
        "plain-lines": b"\x03line one\rline two\nthree\x1b[Bfour\n",
    },
    "screen": {
        "subscribe-and-quit": b" \x1b[B\x1b[B \x1b[6~\x1b[5~Q" + DIALOG * 3,
        "create-base": b" Q" + b"A\r200\r10\r20\r0\rC\r0\rH\r0\r0\r0\rY" + b"B\rx\r-5\r1e2\r\rAB\r0\rR\r\r\r\rN" + DIALOG,
        "create-request": b"\x1b[BCSNew Radio Talk\rCQ\x1b[BCA\r\x08\x08Two\rQ" + DIALOG * 2,
        "drop-and-redo": b"\x1b[B Q" + DIALOG * 2,
        "empty-list": b"\x1b[B\x1b[6~ C" + b"SEmpty Table Sub\r" + b"Q" + SEPARATOR + dos("   Area #           Nothing"),
        "own-list": b" \x1b[B \x1b[B Q" + DIALOG * 3 + SEPARATOR + dos(sub(5, 1, "Five"), sub(10001, 27, "Mine"),
                                                                       sub(100027, 12, "Moved host")),
    },
    "number": {
        "plain": b"42",
        "signed-exponent": b" -3.5e2 ",
        "d-exponent": b"1D3",
        "fraction": b"+.5",
        "too-large": b"99999",
        "huge-exponent": b"1e400",
        "trailing-letters": b"12abc",
        "inner-blank": b"1 2",
    },
    "dospath": {
        "standard": b"C:\\ZYNK\nC:\\ZYNK\\DATA\\net.1\nc:/zynk/net1/../data\n\\ZYNK\\NET1\\SUBSLIST.NET\nD:\\x",
        "above-root": b"C:\\ZYNK\n..\\..\\..\\x\nC:\\..\\..\nC:ZYNK\\MSGS\ncd C:\\ZYNK\\MSGS\nGENERAL.NET\n..\\NET1",
        "host-paths": b"\nZYNK\\DATA\n./ZYNK/MSGS\ncd ..\\ZYNK\\DATA\nNET.1\n/",
    },
    "receipts": {
        "sample": b"KORVA receipts 1\r\n"
        b"mailed\tAdd\t100000\t5\t2026-12-20\tconfirmed\t2026-12-21\t\t\r\n"
        b"answer\t30\t739000000\tAdd Node @30 to Area 100000\towed\tReceipt: Add 100000: added\t"
        b"Added: node 30 receives sub 100000 \"Chat\" from node 27\r\n"
        b"taken\t5\t1797933600\tReceipt: Add 100000: added\r\n",
        "control-bytes": b"KORVA receipts 1\r\n"
        b"mailed\tCreate\t0\t1\t2026-12-20\twaiting\t\t\tSecured Ch\x07ess\r\n"
        b"answer\t30\t1\tx\tmailed\ty\tz\x1b[2J\r\nnote\r\n",
    },
    "wildcard": {
        "network": b"k*.net\nK100027.NET\nKK20500.NET\nkorva.nam\nk.net\nK100027",
        "star-star": b"*.*\nA\nA.B.C\n.hidden\n",
        "question": b"?K*.?E?\nKK20500.NET\nK.NE\nkK1.nEt",
        "base": b"general.*\nGENERAL.NET\nGENERAL\nGENERAL.\n",
    },
}


def main():
    for harness, seeds in SEEDS.items():
        folder = os.path.join(HERE, "corpus", harness)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
