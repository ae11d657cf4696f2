#!/usr/bin/env python3
"""Writes the fixed-record files of the sample BBS into a copy of examples/sample.

Usage: make_binaries.py ZYNK-DIRECTORY

The text files of the sample are kept as they are in the repository; the record
files (syspaths.cfg, main.cfg, database.cfg, email.dat, the history korva.dat)
are built here field by field, little-endian, so that they stay readable in review.
"""
import os
import struct
import sys


def text(value, width):
    data = value.encode("cp437")[:width]
    return data + b" " * (width - len(data))


def syspaths():
    fields = ["C:\\ZYNK", "C:\\ZYNK\\GFILES", "C:\\ZYNK\\DATA", "C:\\ZYNK\\TEMP", "C:\\ZYNK\\DL",
              "C:\\ZYNK\\UL", "C:\\ZYNK\\DOORS", "C:\\ZYNK\\MSGS", "C:\\ZYNK\\QWK"]
    return b"".join(text(f, 40) for f in fields)  # 360 bytes


def main_cfg():
    return text("Nightjar BBS", 40) + text("Heath End, where the nightjars sing", 40) + b"\0" * 282


def base(name, title, group, max_messages=200, read=10, write=20, age=0, flags=0, tagline=0,
         name_mode=0, random_title=0, qwk=0, moderator=0, validate=0):
    record = (text(name, 8) + text("", 32) + text(title, 32) + struct.pack("<h", 0) + group.encode() +
              struct.pack("<hhhhihhhhhh", max_messages, read, write, age, flags, tagline, name_mode,
                          random_title, qwk, moderator, validate) +
              b"\0\0" + text("", 30))
    assert len(record) == 131
    return record


def database():
    return b"".join([
        base("GENERAL", "Network General Chat", "A"),
        base("LOCAL", "Nightjar Local Talk", "A"),
        base("BREWING", "Home Brewing", "B"),
        base("CHESS", "Chess Corner", "C", read=20, write=30),
        base("RETRO", "Retro Computing", "C"),
        base("GAMING", "Retro Gaming", "D", name_mode=0, validate=1),
        base("SCIFI", "Science Fiction Books", "D"),
        base("OLDNEWS", "Old Network News", "E", max_messages=50),
    ])


def mail(sender_name, sender, recipient, network, subject, status=1):
    record = (struct.pack("<ii", status, 1) + text(sender_name, 40) + text("Sysop", 40) + text(sender, 80) +
              text(recipient, 80) + struct.pack("<hhi", network, network, 739000000) + b"\0" * 12 +
              text(subject, 64) + b"\0\0" + text("Sat Dec 19, 2026 21:14:02", 40) + b"\0" * 8 +
              text("", 12) + text("", 64) + b"\0" * 8 + struct.pack("<i", 100) + text("EMAIL", 8) +
              struct.pack("<ii", 0, 0) + struct.pack("<h", network) + text("", 30) + text("", 64))
    assert len(record) == 582
    return record


def email():
    return b"".join([
        mail("Mira Holt", "27", "27", 1, "Welcome to Nightjar!"),
        mail("KORVA AreaFix", "51", "27", 1, "Add Node @51 to Area 100027"),
        mail("KORVA AreaFix", "12", "27", 1, "Delete Node @12 from Area 100027"),
        mail("KORVA AreaFix", "5", "27", 1, "Add Node @5 to Area 42000"),
        mail("KORVA AreaFix", "51", "27", 1, "Add Node @40 to Area 100300"),
        mail("KORVA AreaFix", "40", "27", 1, "Done Add Node @40 to Area 100300"),
        mail("KORVA AreaFix", "40", "27", 1, "Create AutoSubscription Vintage Radio"),
    ])


def history():
    # The subs known at the previous interactive run; Astronomy (100230) and the
    # Jobs Board (100310) are new since, and Science Fiction Books moved from node 12.
    known = [(1, 1), (2, 1), (10, 1), (10001, 1), (20500, 12), (20510, 12), (20520, 5), (31000, 40),
             (31010, 40), (100100, 5), (100110, 5), (100120, 12), (3000, 5), (3010, 40), (42000, 27),
             (100027, 27), (100200, 12), (100210, 40), (100220, 12), (4000, 1), (4010, 1), (55000, 40),
             (100300, 27), (31337, 40)]
    return b"".join(struct.pack("<ii", sub, host) for sub, host in known)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    zynk = sys.argv[1]
    files = {
        "SYSPATHS.CFG": syspaths(),
        "MAIN.CFG": main_cfg(),
        "DATABASE.CFG": database(),
        "MSGS/EMAIL.DAT": email(),
        "NET1/KORVA.DAT": history(),
    }
    for name, data in files.items():
        with open(os.path.join(zynk, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
