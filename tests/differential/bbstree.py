#!/usr/bin/env python3
"""Generates a small random BBS tree for the differential test.

Usage: bbstree.py --seed N OUTDIR

Writes OUTDIR/ZYNK (start korva there; drive C: is OUTDIR) and OUTDIR/OUTSIDE (files
outside the BBS that links may point to). The same seed gives the same tree, byte
for byte, with the same modes and links.

A tree is built like the sample BBS (node ME of network 1), with random variation in
every file a run reads or writes: subs hosted here, elsewhere and by departed
systems, subscriber lists, markers, link files, requests in email.dat, the history,
BBSLIST.NET, leftover work files, odd text and names in lower case. About half the
trees also carry one or two faults: a file the run writes made a directory, a
symbolic link (to a file inside or outside the tree, or to none) or read-only, a
missing or truncated file, a missing directory, NUL padding in syspaths.cfg.
"""
import argparse
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "examples"))
from make_binaries import base, mail, main_cfg, syspaths, text  # noqa: E402

NETWORK = "Marrowlink"
BASE_RECORD = 131

TITLES = ["Network Chat", "Sysop Help", "Retro Computing", "Home Brewing", "Chess Corner", "Amateur Radio",
          "Gardening", "Science Fiction", "Marketplace", "Jobs Board", "Astronomy", "Film Club", "Modems",
          "Fishing Stories", "Pascal Corner", "Weather Watch", "Local Talk", "Trains", "Birds"]
TOPICS = ["Network Business", "Computing", "Hobbies & Interests", "Regional", "Science", "Games"]
BASE_NAMES = ["GENERAL", "LOCAL", "BREWING", "CHESS", "RETRO", "GAMING", "SCIFI", "OLDNEWS", "RADIO", "GARDEN",
              "MARKET", "JOBS", "STARS", "FILMS"]
PLACES = ["Harbour Town", "Old Mill Lane", "Chess Club Cellar", "Heath End", "Quarry Road", "The Quay"]


class Tree:
    def __init__(self, seed):
        self.seed = seed
        self.rnd = random.Random(seed)
        self.files = {}      # path under OUTDIR ("ZYNK/NET1/K100027.NET") -> bytes
        self.dirs = []       # paths made directories instead of files
        self.links = {}      # path -> relative link target
        self.modes = {}      # path -> permission bits
        self.faults = []     # what was done to the tree, for the runner's messages
        self.missing_dirs = []
        self.lower = set()   # paths whose file name is written in lower case
        self.line_end = b"\r\n"

    # --- text -------------------------------------------------------------------
    def lines(self, lines, odd=True):
        """Text lines with the tree's usual line end; now and then a lone LF or CR,
        a missing last line end or an end mark with bytes after it."""
        rnd = self.rnd
        out = b""
        for i, line in enumerate(lines):
            end = self.line_end
            if odd and rnd.random() < 0.04:
                end = rnd.choice([b"\n", b"\r", b"\r\r\n"])
            if odd and i == len(lines) - 1 and rnd.random() < 0.1:
                end = b""
            out += line.encode("cp437") + end
        if odd and rnd.random() < 0.05:
            out += b"\x1a" + b"left after the end mark\r\n"
        return out

    # --- the network ------------------------------------------------------------
    def make_nodes(self):
        rnd = self.rnd
        pool = rnd.sample(range(1, 90), rnd.randint(4, 9))
        self.me = pool[0]
        self.members = pool[:len(pool) - 2]
        self.departed = pool[len(pool) - 2:]
        self.others = [m for m in self.members if m != self.me]
        self.coordinator = self.me if rnd.random() < 0.2 else rnd.choice(self.others)

    def make_subs(self):
        rnd = self.rnd
        self.host, self.title = {}, {}
        for _ in range(rnd.randint(4, 12)):
            kind = rnd.choice(["AutoReq", "Secured", "Secured", "AutoSub", "AutoSub", "AutoSub"])
            if kind == "AutoReq":
                number = rnd.choice([rnd.randint(1, 99), rnd.randint(200, 9999)])
            elif kind == "Secured":
                number = rnd.randint(10000, 99999)
            else:
                number = rnd.choice([100000, rnd.randint(100001, 999999)])
            r = rnd.random()
            host = self.me if r < 0.3 else rnd.choice(self.departed) if r < 0.4 else rnd.choice(self.others)
            self.host[number] = host
            self.title[number] = rnd.choice(TITLES)
        self.subs = sorted(self.host)
        self.hosted = [s for s in self.subs if s >= 10000 and self.host[s] == self.me]
        self.hosted_auto = [s for s in self.hosted if s >= 100000]
        self.vanished = [rnd.randint(100000, 999999) for _ in range(rnd.randint(0, 2))]
        self.vanished = [s for s in self.vanished if s not in self.host]

        if rnd.random() < 0.15:
            self.line_end = rnd.choice([b"\n", b"\r"])
        lines = ["                     %s Network - Sub List" % NETWORK,
                 "                     Distributed by the co-ordinator, node %d" % self.coordinator, "",
                 "    Sub #    Host # Title", "--------- --------- " + "-" * 40]
        if rnd.random() < 0.1:  # sub lines before the first heading
            lines.append("%9d %9d %s" % (self.subs[0], self.host[self.subs[0]], self.title[self.subs[0]]))
            rest = self.subs[1:]
        else:
            rest = self.subs
        cut = sorted(rnd.sample(range(len(rest) + 1), min(len(rest) + 1, rnd.randint(1, 3))))
        groups = [rest[a:b] for a, b in zip([0] + cut, cut + [len(rest)]) if b > a]
        for group in groups:
            lines.append("   Area #           %s" % rnd.choice(TOPICS))
            for s in group:
                lines.append("%9d %9d %s" % (s, self.host[s], self.title[s]))
                if rnd.random() < 0.08:
                    lines.append("%9d %9d %s" % (rnd.randint(100, 199), self.coordinator, "Co-ordinator Internal"))
            if rnd.random() < 0.1:
                lines.append("\t100400\t%d\tTabbed Area" % rnd.choice(self.members))
            if rnd.random() < 0.1:
                lines.append("100700 %d Weather Watch" % rnd.choice(self.members))
            lines.append("")
        lines.append("                     End of list")
        self.files["ZYNK/NET1/SUBSLIST.NET"] = self.lines(lines)

    def make_bbslist(self):
        rnd = self.rnd
        lines = ["; %s Network - member systems" % NETWORK, "; node     system                        location"]
        marked = rnd.random() < 0.9
        for node in self.members:
            line = ("@%d" % node).ljust(9) + ("System %d" % node).ljust(30) + rnd.choice(PLACES).ljust(33)
            if marked and node == self.coordinator:
                line += "SC"
            lines.append(line.rstrip())
            if rnd.random() < 0.1:
                lines.append("         (continued) open weekends only")
        if rnd.random() < 0.1:  # a second line marked as co-ordinator: the last one counts
            lines.append("@%d" % rnd.choice(self.members) + " " * 70 + "SC")
        self.files["ZYNK/NET1/BBSLIST.NET"] = self.lines(lines)

    # --- configuration ----------------------------------------------------------
    def make_config(self):
        rnd = self.rnd
        self.files["ZYNK/SYSPATHS.CFG"] = syspaths()
        self.files["ZYNK/MAIN.CFG"] = main_cfg()
        networks = ["1,1,%s" % NETWORK, '2, 1, "Fenwire"']
        if rnd.random() < 0.15:
            networks.append(rnd.choice(['"3",1,Quoted', '"1",1,"Quoted One"', "4,\"1\",Kind Quoted"]))
        rnd.shuffle(networks)
        self.files["ZYNK/DATA/NETWORKS.LST"] = self.lines(networks)
        netdir = rnd.choice(["netdir=C:\\ZYNK\\NET1", "netdir=C:\\ZYNK\\NET1\\", "NETDIR=c:\\zynk\\net1"])
        self.files["ZYNK/DATA/NET.1"] = self.lines(["systemid=%d" % self.me, netdir], odd=False)
        self.files["ZYNK/DATA/NET.2"] = self.lines(["systemid=9", "netdir=C:\\ZYNK\\NET2"], odd=False)
        self.files["ZYNK/NET2/SUBSLIST.NET"] = self.lines(["   Area #           Other", "     5001         1 Other"])

    # --- history ----------------------------------------------------------------
    def make_history(self):
        rnd = self.rnd
        self.old_host = {}
        if rnd.random() < 0.1:
            return  # a first run: every sub is new
        records = []
        for s in self.subs:
            r = rnd.random()
            if r < 0.15:
                continue  # new since the last run
            old = self.host[s] if r < 0.8 else rnd.choice(self.members + self.departed)
            self.old_host[s] = old
            records.append(struct.pack("<ii", s, old))
        for s in self.vanished:
            records.append(struct.pack("<ii", s, rnd.choice(self.members)))
        self.files["ZYNK/NET1/KORVA.DAT"] = b"".join(records)

    # --- message bases, links, markers, subscriber lists ---------------------------
    def make_bases(self):
        rnd = self.rnd
        names = rnd.sample(BASE_NAMES, rnd.randint(0, 7))
        candidates = self.subs + self.vanished
        records = []
        self.linked = set()
        for name in names:
            group = rnd.choice("ABCD")
            title = rnd.choice(TITLES)
            records.append((group, base(name, title, group, max_messages=rnd.choice([50, 200]))))
            for ext in ("DAT", "BIN", "QSC"):
                self.files["ZYNK/MSGS/%s.%s" % (name, ext)] = bytes(rnd.randrange(256) for _ in range(rnd.randint(0, 40)))
            r = rnd.random()
            if r < 0.15 or not candidates:
                continue  # a local base without a link file
            path = "ZYNK/MSGS/%s.NET" % name
            if r < 0.2:
                self.files[path] = b""
                continue
            sub = rnd.choice(candidates)
            links = ["1=%d" % sub]
            self.linked.add(sub)
            if rnd.random() < 0.2:
                links.insert(rnd.randint(0, 1), "2=5001")
            if rnd.random() < 0.05:
                links.append("odd line without equals")
            self.files[path] = self.lines(links)
        records.sort(key=lambda r: r[0])
        self.files["ZYNK/DATABASE.CFG"] = b"".join(r for _, r in records)

    def make_markers_and_lists(self):
        rnd = self.rnd
        for s in sorted(self.linked):
            if s >= 10000 and self.host.get(s) != self.me and rnd.random() < 0.85:
                host = self.old_host.get(s, self.host.get(s))
                self.files["ZYNK/NET1/KK%d.NET" % s] = self.lines([str(host)])
        for s in rnd.sample(self.subs + self.vanished, min(2, len(self.subs))):
            if rnd.random() < 0.4 and s >= 10000:  # stale or unsubscribed markers
                self.files["ZYNK/NET1/KK%d.NET" % s] = self.lines([str(rnd.choice(self.members))])
        for s in self.hosted:
            if rnd.random() < 0.8:
                nodes = rnd.sample(self.others, rnd.randint(0, len(self.others)))
                if rnd.random() < 0.4:
                    nodes.insert(rnd.randint(0, len(nodes)), rnd.choice(self.departed))
                self.files["ZYNK/NET1/K%d.NET" % s] = self.lines([str(n) for n in nodes])
        for s in self.subs:
            if s >= 10000 and self.host[s] != self.me and rnd.random() < 0.15:  # hosted elsewhere now
                self.files["ZYNK/NET1/K%d.NET" % s] = self.lines([str(rnd.choice(self.others))])
                if rnd.random() < 0.3:
                    self.files["ZYNK/NET1/K%d.OLD" % s] = self.lines(["kept"])

    # --- the e-mail store -------------------------------------------------------
    def request(self, subject, sender, status=1, name="KORVA AreaFix", network=1):
        return mail(name, str(sender), str(self.me), network, subject, status=status)

    def make_mail(self):
        rnd = self.rnd
        records = [mail("Mira Holt", str(rnd.choice(self.others)), str(self.me), 1, "Welcome aboard")]
        targets = self.hosted + [s for s in self.subs if s >= 10000] + self.vanished + [rnd.randint(1, 9999)]
        for _ in range(rnd.randint(0, 7)):
            sub = rnd.choice(targets)
            node = rnd.choice(self.others + self.departed)
            sender = node if rnd.random() < 0.8 else rnd.choice(self.others)
            if rnd.random() < 0.6:
                subject = "Add Node @%d to Area %d" % (node, sub)
            else:
                subject = "Delete Node @%d from Area %d" % (node, sub)
            way = rnd.random()
            if way < 0.75:
                records.append(self.request(subject, sender))
            elif way < 0.85:
                records.append(self.request("Done " + subject, sender))
            elif way < 0.9:
                records.append(self.request(subject, sender, network=2))
            elif way < 0.95:
                records.append(self.request(subject, sender, status=2))
            else:
                records.append(self.request(subject, sender, name="Korva AreaFix"))
        for _ in range(rnd.choice([0, 0, 1, 2])):
            kind = rnd.choice(["AutoSubscription", "Secured", "Other"])
            records.append(self.request("Create %s %s" % (kind, rnd.choice(TITLES)), rnd.choice(self.others)))
        rnd.shuffle(records)
        self.files["ZYNK/MSGS/EMAIL.DAT"] = b"".join(records)

    # --- files left by earlier runs and by the BBS -----------------------------
    def make_leftovers(self):
        rnd = self.rnd
        if rnd.random() < 0.3:
            self.files["ZYNK/DATA/NETWORK.LOG"] = self.lines(["CH 0 ZYNK Marrowlink Packet tossed"])
        if rnd.random() < 0.2:
            self.files["ZYNK/DATA/FEEDBACK.NET"] = self.lines(["KORVA Marrowlink Removing 31337 Old News"])
        if rnd.random() < 0.2:
            text_ = b"Old request\r\nSignature\r\nBBS\r\n"
            record = bytearray(mail("KORVA AreaFix", str(self.me), "1", 1, "Add Node @%d to Area 100100" % self.me))
            record[482:486] = struct.pack("<i", len(text_))
            self.files["ZYNK/DATA/SPOOL.NET"] = bytes(record) + text_
        if rnd.random() < 0.2:
            self.files["ZYNK/NET1/KORVA.NAM"] = text("Left by a stopped run", 64) * rnd.randint(0, 3)
        if rnd.random() < 0.1:
            self.files["ZYNK/NET1/KORVA.TMP"] = struct.pack("<i", 5)
        if rnd.random() < 0.1:
            self.files["ZYNK/NET1/.korva-copy-Ab12Cd"] = b"half a copy"
        if rnd.random() < 0.1 and self.hosted:
            self.files["ZYNK/NET1/K%d.NEW" % rnd.choice(self.hosted)] = b"12\r\n"
        if rnd.random() < 0.05:
            self.files["ZYNK/DATABASE.NEW"] = b"\0" * BASE_RECORD

    # --- faults -----------------------------------------------------------------
    def written_files(self):
        """Files of the tree that a run usually writes."""
        names = ["ZYNK/MSGS/EMAIL.DAT", "ZYNK/NET1/KORVA.DAT", "ZYNK/DATABASE.CFG", "ZYNK/NET1/SUBSLIST.NET",
                 "ZYNK/DATA/NETWORK.LOG", "ZYNK/DATA/FEEDBACK.NET", "ZYNK/DATA/SPOOL.NET"]
        names += [p for p in self.files if "/NET1/K" in p and p.endswith(".NET")]
        names += [p for p in self.files if p.startswith("ZYNK/MSGS/") and p.endswith(".NET")]
        return sorted(p for p in set(names) if p in self.files)

    def add_request_for(self, sub):
        node = self.rnd.choice(self.others)
        self.files["ZYNK/MSGS/EMAIL.DAT"] = self.files.get("ZYNK/MSGS/EMAIL.DAT", b"") + \
            self.request("Add Node @%d to Area %d" % (node, sub), node)

    def fault_directory(self):
        rnd = self.rnd
        choices = ["ZYNK/NET1/KORVA.NAM", "ZYNK/DATA/NETWORK.LOG", "ZYNK/DATA/SPOOL.NET"] * 3 + \
            ["ZYNK/DATA/FEEDBACK.NET", "ZYNK/NET1/KORVA.DAT", "ZYNK/NET1/KORVA.TMP"]
        choices += [p for p in self.files if "/NET1/KK" in p]
        choices += [p[:-4] + ".NEW" for p in self.files if p.startswith("ZYNK/MSGS/") and p.endswith(".NET")]
        if self.hosted_auto:
            choices += ["list"] * 3
        what = rnd.choice(choices)
        if what == "list":
            sub = rnd.choice(self.hosted_auto)
            what = "ZYNK/NET1/K%d.NET" % sub
            self.add_request_for(sub)
        self.files.pop(what, None)
        self.dirs.append(what)
        return "%s is a directory" % what

    def fault_no_directory(self):
        gone = self.rnd.choice(["ZYNK/MSGS", "ZYNK/DATA", "ZYNK/NET1"])
        for path in [p for p in self.files if p.startswith(gone + "/")]:
            del self.files[path]
        self.missing_dirs.append(gone)
        return "the directory %s is missing" % gone

    def fault_link(self):
        rnd = self.rnd
        path = rnd.choice(self.written_files())
        name = os.path.basename(path)
        depth = path.count("/")  # levels below OUTDIR of the link's directory
        if rnd.random() < 0.5:
            target = "ZYNK/TEMP/" + name
            where = "inside"
        else:
            target = "OUTSIDE/" + name
            where = "outside"
        data = self.files.pop(path)
        if rnd.random() < 0.15:
            where = "that does not exist, " + where
        else:
            self.files[target] = data
        self.links[path] = "../" * depth + target
        return "%s is a symbolic link to a file %s the tree" % (path, where)

    def fault_read_only(self):
        path = self.rnd.choice(self.written_files())
        self.modes[path] = 0o444
        return "%s has no write bits" % path

    def fault_missing(self):
        path = self.rnd.choice(["ZYNK/NET1/BBSLIST.NET", "ZYNK/NET1/SUBSLIST.NET", "ZYNK/DATA/NETWORKS.LST",
                                "ZYNK/DATA/NET.1", "ZYNK/MSGS/EMAIL.DAT", "ZYNK/DATABASE.CFG", "ZYNK/NET1/KORVA.DAT",
                                "ZYNK/MAIN.CFG", "ZYNK/SYSPATHS.CFG"])
        if self.rnd.random() < 0.3 and path in self.files:
            self.files[path] = b""
            return "%s is empty" % path
        self.files.pop(path, None)
        return "%s is missing" % path

    def fault_truncated(self):
        rnd = self.rnd
        path = rnd.choice(["ZYNK/MSGS/EMAIL.DAT", "ZYNK/DATABASE.CFG", "ZYNK/NET1/KORVA.DAT", "ZYNK/MAIN.CFG",
                           "ZYNK/SYSPATHS.CFG"])
        data = self.files.get(path, b"")
        if len(data) < 2:
            return None
        self.files[path] = data[:rnd.randrange(1, len(data))]
        return "%s is cut to %d bytes" % (path, len(self.files[path]))

    def fault_nul_padding(self):
        data = bytearray(self.files["ZYNK/SYSPATHS.CFG"])
        fields = self.rnd.sample([0, 2, 7], self.rnd.randint(1, 3))  # MainDir, DataDir, MessageDir
        for field in fields:
            at = field * 40
            value = bytes(data[at:at + 40]).rstrip(b" ")
            data[at:at + 40] = value + b"\0" * (40 - len(value))
        self.files["ZYNK/SYSPATHS.CFG"] = bytes(data)
        return "syspaths.cfg fields %s padded with NUL bytes" % ",".join(str(f + 1) for f in sorted(fields))

    def make_faults(self):
        rnd = self.rnd
        if rnd.random() < 0.45:
            return
        kinds = [self.fault_directory] * 3 + [self.fault_link] * 3 + [self.fault_read_only] * 3 + \
            [self.fault_missing] * 2 + [self.fault_truncated] * 2 + [self.fault_nul_padding, self.fault_no_directory]
        for _ in range(rnd.choice([1, 1, 1, 2])):
            if "ZYNK/SYSPATHS.CFG" not in self.files:
                break
            fault = rnd.choice(kinds)
            if fault in (self.fault_link, self.fault_read_only) and not self.written_files():
                continue
            done = fault()
            if done:
                self.faults.append(done)

    # --- names as DOS programs and sysops leave them -------------------------------
    def make_letter_case(self):
        """Now and then files in lower case (names are matched ignoring case), and a
        second file whose name differs only in case (the exact match counts)."""
        rnd = self.rnd
        names = sorted(p for p in self.files if p.split("/")[1] in ("DATA", "MSGS", "NET1"))
        if rnd.random() < 0.15 and names:
            self.lower = set(rnd.sample(names, rnd.randint(1, min(4, len(names)))))
            self.faults.append("in lower case: " + ", ".join(sorted(self.lower)))
        if rnd.random() < 0.05 and names:
            path = rnd.choice(names)
            head, name = path.rsplit("/", 1)
            self.files[head + "/" + name.lower()] = b"1\r\n"
            self.faults.append("%s also as %s" % (path, name.lower()))

    def build(self):
        self.make_nodes()
        self.make_config()
        self.make_subs()
        self.make_bbslist()
        self.make_history()
        self.make_bases()
        self.make_markers_and_lists()
        self.make_mail()
        self.make_leftovers()
        self.make_faults()
        self.make_letter_case()
        return self

    def write(self, outdir):
        def kept(path):  # nothing is written into a directory that a fault took away
            return not any(path == gone or path.startswith(gone + "/") for gone in self.missing_dirs)

        for sub in ("ZYNK/DATA", "ZYNK/MSGS", "ZYNK/NET1", "ZYNK/NET2", "ZYNK/TEMP", "OUTSIDE"):
            if kept(sub):
                os.makedirs(os.path.join(outdir, sub), exist_ok=True)
        for path in sorted(filter(kept, self.files)):
            head, name = path.rsplit("/", 1)
            with open(os.path.join(outdir, head, name.lower() if path in self.lower else name), "wb") as out:
                out.write(self.files[path])
        for path in filter(kept, self.dirs):
            os.makedirs(os.path.join(outdir, path), exist_ok=True)
        for path, target in sorted(self.links.items()):
            if kept(path):
                os.symlink(target, os.path.join(outdir, path))
        for path, mode in sorted(self.modes.items()):
            head, name = path.rsplit("/", 1)
            written = os.path.join(outdir, head, name.lower() if path in self.lower else name)
            if kept(path) and os.path.exists(written):
                os.chmod(written, mode)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    tree = Tree(args.seed).build()
    tree.write(args.outdir)
    for fault in tree.faults:
        print(fault)


if __name__ == "__main__":
    main()
