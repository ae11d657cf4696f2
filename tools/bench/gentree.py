#!/usr/bin/env python3
"""Generates a synthetic BBS tree for timing korva at network scale.

Usage: gentree.py [--scale F] [--seed N] OUTDIR

Writes OUTDIR/ZYNK (start korva there; drive C: is OUTDIR) and OUTDIR/manifest.json,
which holds the sizes of the tree and what a run of "korva NETWORKID=1 /AUTO /VERIFY"
must do in it (requests applied, log lines by kind, sub lines left in SUBSLIST.NET).
Scale 1 is a full-size network: 32767 subs, 10000 nodes, 5000 message bases with link
files, 100000 e-mail records with about 9000 Add/Delete requests for the subs hosted
here, 2000 subscriber lists of 200 nodes. Smaller scales shrink every count alike.
The same scale and seed give the same bytes.

The system is node 27 of network 1 and also its co-ordinator, so every step of a
verifying run has work: links to vanished subs, changed hosts, requests to apply,
lists to thin or set aside, stale markers, subs whose host has left the network.
"""
import argparse
import json
import os
import random
import struct
import sys

# The record writers of the sample BBS, shared: the same layouts field by field.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))
from make_binaries import base, mail, syspaths, text  # noqa: E402

ME = 27                  # this system's node number on network 1
NETWORK_NAME = "Benchnet"
FULL = {"subs": 32767, "nodes": 10000, "bases": 5000, "mail": 100000, "requests": 9000, "lists": 2000}
LIST_SIZE = 200          # nodes per subscriber list


def crlf(lines):
    return b"".join(line.encode("cp437") + b"\r\n" for line in lines)


# --- Names and titles --------------------------------------------------------------
# BBSLIST.NET node numbers are read from columns 2-10, so the system name that starts
# in column 10 must not begin with anything that continues a number (digits, ".",
# the exponent letters D and E).
NAME_WORDS = ["Amber", "Beacon", "Cobalt", "Falcon", "Granite", "Harbour", "Iris", "Juniper", "Kestrel",
              "Lantern", "Meadow", "Nimbus", "Orchard", "Pioneer", "Quarry", "Raven", "Sable", "Tidewater",
              "Umber", "Velvet", "Willow", "Yarrow", "Zephyr"]
NAME_TAILS = ["BBS", "Board", "Exchange", "Systems", "Online", "Link", "Point", "Station"]
PLACES = ["Old Mill Lane", "The Quay", "Heath End", "Market Square", "North Road", "Castle Hill",
          "Riverside", "Station Yard", "Church Street", "Harbour Town"]
TOPIC_WORDS = ["Computing", "Hobbies", "Regional", "Science", "Arts", "Games", "Sport", "Music", "Trade",
               "Network Business", "Radio", "Books", "Travel", "Food and Drink", "Languages", "History"]
TITLE_WORDS = ["Chat", "Help", "Retro", "Linux", "Modems", "Gardening", "Fishing", "Chess", "Brewing",
               "Astronomy", "Films", "Poetry", "Cycling", "Sailing", "Jazz", "Coding", "Trains", "Birds",
               "Cooking", "Photography", "Knitting", "Pascal", "Assembler", "Networks", "Wargames"]
PEOPLE = ["Mira Holt", "Tom Ashby", "Rosa Quill", "Ian Marsh", "Lena Fox", "Owen Pike", "Nora Vale",
          "Paul Reed", "Sara Lyle", "Karl Stone"]
SUBJECTS = ["Re: your upload", "Meeting on Friday", "Welcome aboard", "Modem settings", "Door game scores",
            "Network news", "Thanks!", "Question about the file area", "Callback verification",
            "Re: Re: Area Fix question"]


def system_name(rnd):
    return rnd.choice(NAME_WORDS) + " " + rnd.choice(NAME_TAILS)


def sub_title(rnd):
    words = rnd.sample(TITLE_WORDS, rnd.randint(1, 3))
    return " ".join(words) + " " + rnd.choice(["Corner", "Forum", "Echo", "Talk", "Exchange", "Group"])


# --- Fixed records -----------------------------------------------------------------
def main_cfg():
    return text("Bench Mark BBS", 40) + text("Where the load is measured", 40) + b"\0" * 282


def base_record(name, title, group, rnd):
    return base(name, title, group, max_messages=rnd.choice([50, 100, 200, 500]), read=rnd.choice([10, 20]),
                write=rnd.choice([20, 30]), name_mode=rnd.randint(0, 1))


def mail_record(status, sender_name, sender, recipient, network, subject):
    return mail(sender_name, sender, recipient, network, subject, status=status)


# --- The network -------------------------------------------------------------------
class Tree:
    """The generated network and the counts a run must reproduce."""

    def __init__(self, scale, seed):
        self.rnd = random.Random(seed)
        self.scale = scale
        self.n = {k: max(1, round(v * scale)) for k, v in FULL.items()}
        self.n["subs"] = min(self.n["subs"], 32767)  # the table has a 16-bit count
        self.expect = {"applied": 0, "creates": 0, "link_removals": 0, "resubscribes": 0, "markers_removed": 0,
                       "lists_set_aside": 0, "nodes_removed": 0, "hosts_removed": 0}
        self.files = {}  # path under ZYNK -> bytes

    def count(self, full_count, at_least=1):
        return max(at_least, round(full_count * self.scale))

    # Nodes: members listed in BBSLIST.NET and a pool of systems that have left.
    def make_nodes(self):
        rnd = self.rnd
        pool = rnd.sample(range(2, 60000), self.n["nodes"] + self.count(300, 5))
        pool = [p for p in pool if p != ME]
        self.members = [ME] + pool[:self.n["nodes"] - 1]
        self.departed = pool[self.n["nodes"] - 1:]
        rnd.shuffle(self.members)
        self.member_set = set(self.members)

    # Subs: numbers of the three kinds, hosts, a share hosted here, a few hosted by
    # systems that left, all grouped under headings.
    def make_subs(self):
        rnd = self.rnd
        total = self.n["subs"]
        auto_req = total * 4 // 100
        secured = total * 26 // 100
        numbers = (rnd.sample([s for s in range(1, 10000) if not 100 <= s <= 199], auto_req) +
                   rnd.sample(range(10000, 100000), secured) +
                   rnd.sample(range(100000, 1000000), total - auto_req - secured))
        rnd.shuffle(numbers)
        self.host = {}
        for number in numbers:
            self.host[number] = rnd.choice(self.members)
        autosubs = [s for s in numbers if s >= 100000]
        secureds = [s for s in numbers if 10000 <= s < 100000]
        self.hosted_auto = rnd.sample(autosubs, self.count(1100, 3))
        self.hosted_secured = rnd.sample(secureds, self.count(100, 1))
        for s in self.hosted_auto + self.hosted_secured + rnd.sample([s for s in numbers if s < 10000], 3):
            self.host[s] = ME
        hosted = set(self.hosted_auto) | set(self.hosted_secured)
        for s in rnd.sample([s for s in numbers if s not in hosted], self.count(160, 3)):
            self.host[s] = rnd.choice(self.departed)
            if s >= 10000:
                self.expect["hosts_removed"] += 1
        self.vanished = rnd.sample([s for s in range(100000, 1000000) if s not in self.host],
                                   self.count(500, 10))

        self.order = []  # table order
        lines = ["                     %s Network - Sub List" % NETWORK_NAME,
                 "                     Distributed by the co-ordinator, node %d" % ME, "",
                 "    Sub #    Host # Title",
                 "--------- --------- ----------------------------------------"]
        self.title = {}
        i = 0
        heading = 0
        while i < len(numbers):
            size = rnd.randint(100, 900)
            group = sorted(numbers[i:i + size])
            i += size
            heading += 1
            lines.append("   Area #           %s %d" % (rnd.choice(TOPIC_WORDS), heading))
            for s in group:
                self.title[s] = sub_title(rnd)
                lines.append("%9d %9d %s" % (s, self.host[s], self.title[s]))
                self.order.append(s)
            if heading % 7 == 1:  # sub numbers 100-199 are kept off the table
                lines.append("%9d %9d %s" % (100 + heading % 100, ME, "Co-ordinator Internal"))
            lines.append("")
        lines.append("                     End of list")
        self.files["NET1/SUBSLIST.NET"] = crlf(lines)
        self.expect["sub_lines_before"] = sum(1 for line in lines if is_sub_line(line))

    def make_bbslist(self):
        rnd = self.rnd
        lines = ["; %s Network - member systems" % NETWORK_NAME, "; node     system                        location"]
        for node in self.members:
            line = ("@%d" % node).ljust(9) + system_name(rnd).ljust(30) + rnd.choice(PLACES).ljust(33)
            if node == ME:
                line += "SC"
            lines.append(line.rstrip())
            if rnd.random() < 0.02:
                lines.append("         (continued) open weekends only")
        self.files["NET1/BBSLIST.NET"] = crlf(lines)

    # History: most subs known with the same host, a few with another host, a few
    # new, and records of subs that have left the list.
    def make_history(self):
        rnd = self.rnd
        self.state = {}
        records = []
        vanished = list(self.vanished)
        for s in self.order:
            r = rnd.random()
            if r < 0.02:
                self.state[s] = "N"
                continue
            if r < 0.03:
                old = rnd.choice([m for m in rnd.sample(self.members, 3) if m != self.host[s]])
                self.state[s] = "C"
            else:
                old = self.host[s]
                self.state[s] = "E"
            records.append(struct.pack("<ii", s, old))
            if vanished and rnd.random() < 0.01:
                records.append(struct.pack("<ii", vanished.pop(), rnd.choice(self.members)))
        self.old_host = {}
        for rec in records:
            s, h = struct.unpack("<ii", rec)
            self.old_host[s] = h
        self.files["NET1/KORVA.DAT"] = b"".join(records)

    # Message bases, each with its link file: most link a listed sub, a few link a
    # sub that has left the list (the link is removed), some carry other networks.
    def make_bases(self):
        rnd = self.rnd
        count = self.n["bases"]
        hosted = self.hosted_auto + self.hosted_secured
        linked_hosted = rnd.sample(hosted, len(hosted) * 9 // 10)
        n_vanished = self.count(133, 2)
        n_other_only = self.count(50, 1)
        n_plain = max(0, count - len(linked_hosted) - n_vanished - n_other_only)
        plain = rnd.sample([s for s in self.order if self.host[s] != ME], n_plain)
        self.linked = set(linked_hosted) | set(plain)
        links = [("1", s) for s in linked_hosted + plain]
        links += [("1v", s) for s in rnd.sample(self.vanished, min(n_vanished, len(self.vanished)))]
        links += [("2", 10000 + i) for i in range(n_other_only)]
        rnd.shuffle(links)

        records = []
        names = set()
        for kind, s in links:
            title = self.title.get(s) or sub_title(rnd)
            name = ("02%06d" if kind == "2" else "01%06d") % (s % 1000000)
            assert name not in names
            names.add(name)
            lines = ["1=%d" % s] if kind in ("1", "1v") else ["2=%d" % s]
            if kind != "2" and rnd.random() < 0.1:
                lines.insert(rnd.randint(0, 1), "2=%d" % rnd.randint(10000, 999999))
            self.files["MSGS/%s.NET" % name] = crlf(lines)
            group = rnd.choice("ABCDEFG")
            records.append((group, base_record(name, title, group, rnd)))
            if kind == "1v":
                self.expect["link_removals"] += 1
        records.sort(key=lambda r: r[0])  # the database is kept in group order
        self.files["DATABASE.CFG"] = b"".join(record for _, record in records)

        for s in self.linked:
            if s >= 10000 and self.host[s] != ME and self.state[s] == "C":
                self.expect["resubscribes"] += 1

    # Subscription markers of the subs taken from other hosts (naming the host of
    # the last run), a few missing, and stale ones that verification removes.
    def make_markers(self):
        rnd = self.rnd
        for s in self.linked:
            if s >= 10000 and self.host[s] != ME and rnd.random() < 0.95:
                self.files["NET1/KK%d.NET" % s] = crlf([str(self.old_host.get(s, self.host[s]))])
        unsubscribed = [s for s in self.order if s >= 10000 and self.host[s] != ME and s not in self.linked]
        for s in rnd.sample(unsubscribed, self.count(20, 1)):  # listed elsewhere: they stay
            self.files["NET1/KK%d.NET" % s] = crlf([str(self.host[s])])
        stale = rnd.sample(self.vanished, self.count(60, 1)) + rnd.sample(self.hosted_auto, self.count(20, 1))
        for s in stale:
            self.files["NET1/KK%d.NET" % s] = crlf([str(rnd.choice(self.members))])
            self.expect["markers_removed"] += 1

    # Subscriber lists: those of subs hosted here are thinned of departed nodes; the
    # others (hosted elsewhere now, or gone) are set aside as .OLD.
    def make_lists(self):
        rnd = self.rnd
        total = self.n["lists"]
        size = min(LIST_SIZE, len(self.members) - 1)
        hosted_with_list = rnd.sample(self.hosted_auto, min(len(self.hosted_auto), total * 43 // 100))
        hosted_with_list += rnd.sample(self.hosted_secured, min(len(self.hosted_secured), total * 2 // 100))
        others = [s for s in self.order if self.host[s] != ME and s >= 10000]
        n_other = max(1, total - len(hosted_with_list))
        away = rnd.sample(others, n_other * 7 // 10)
        gone = [s for s in self.vanished if s not in away][:n_other - len(away)]
        self.lists = {}
        for s in hosted_with_list:
            nodes = rnd.sample([m for m in rnd.sample(self.members, size + 1) if m != ME], size - 1)
            if rnd.random() < 0.7:
                for d in rnd.sample(self.departed, rnd.randint(1, 2)):
                    nodes.insert(rnd.randrange(len(nodes) + 1), d)
                    self.expect["nodes_removed"] += 1
            self.lists[s] = nodes
            self.files["NET1/K%d.NET" % s] = crlf([str(x) for x in nodes])
        for s in away + gone:
            nodes = rnd.sample(self.members, size)
            self.files["NET1/K%d.NET" % s] = crlf([str(x) for x in nodes])
            self.expect["lists_set_aside"] += 1

    # The e-mail store: Add and Delete requests for the subs hosted here (applied),
    # request-like mail that must be left alone, Create requests, ordinary mail.
    def make_mail(self):
        rnd = self.rnd
        records = []
        members = [m for m in self.members if m != ME]
        # Requests come from member systems only, so the departed nodes of a list
        # are left for verification to remove.
        membership = {s: set(n for n in nodes if n in self.member_set) for s, nodes in self.lists.items()}
        for _ in range(self.n["requests"]):
            s = rnd.choice(self.hosted_auto)
            present = membership.setdefault(s, set())
            if rnd.random() < 0.55:
                node = rnd.choice(members)
                if present and rnd.random() < 0.1:
                    node = rnd.choice(sorted(present))
                present.add(node)
                subject = "Add Node @%d to Area %d" % (node, s)
            else:
                if present and rnd.random() < 0.8:
                    node = rnd.choice(sorted(present))
                else:
                    node = rnd.choice(members)
                present.discard(node)
                subject = "Delete Node @%d from Area %d" % (node, s)
            records.append(mail_record(1, "KORVA AreaFix", str(node), str(ME), 1, subject))
            self.expect["applied"] += 1
        for i in range(self.count(40, 2)):
            node = rnd.choice(members)
            kind = "Secured" if i % 2 else "AutoSubscription"
            subject = "Create %s New Area %d" % (kind, i + 1)
            records.append(mail_record(1, "KORVA AreaFix", str(node), str(ME), 1, subject))
            self.expect["applied"] += 1
            self.expect["creates"] += 1
        # Looks like a request, is not applied: secured sub, node not the sender,
        # another network, already done, not new, sender name spelt otherwise.
        for _ in range(self.count(450, 6)):
            node = rnd.choice(members)
            s = rnd.choice(self.hosted_auto)
            status, name, sender, network = 1, "KORVA AreaFix", str(node), 1
            subject = "Add Node @%d to Area %d" % (node, s)
            way = rnd.randrange(6)
            if way == 0:
                subject = "Add Node @%d to Area %d" % (node, rnd.choice(self.hosted_secured))
            elif way == 1:
                sender = str(rnd.choice(members))
                if sender == str(node):
                    sender = str(ME)
            elif way == 2:
                network = 2
            elif way == 3:
                subject = "Done " + subject
            elif way == 4:
                status = 2
            else:
                name = "Korva AreaFix"
            records.append(mail_record(status, name, sender, str(ME), network, subject))
        while len(records) < self.n["mail"]:
            node = rnd.choice(members)
            records.append(mail_record(rnd.choice([1, 1, 1, 2]), rnd.choice(PEOPLE), str(node), str(ME),
                                       rnd.choice([1, 1, 2]), rnd.choice(SUBJECTS)))
        rnd.shuffle(records)
        self.files["MSGS/EMAIL.DAT"] = b"".join(records)

    def make_config(self):
        self.files["SYSPATHS.CFG"] = syspaths()
        self.files["MAIN.CFG"] = main_cfg()
        self.files["DATA/NETWORKS.LST"] = crlf(["1,1,%s" % NETWORK_NAME, '2, 1, "Farline"'])
        self.files["DATA/NET.1"] = crlf(["systemid=%d" % ME, "netdir=C:\\ZYNK\\NET1"])
        self.files["DATA/NET.2"] = crlf(["systemid=5", "netdir=C:\\ZYNK\\NET2"])

    def build(self):
        self.make_config()
        self.make_nodes()
        self.make_subs()
        self.make_bbslist()
        self.make_history()
        self.make_bases()
        self.make_markers()
        self.make_lists()
        self.make_mail()
        e = self.expect
        e["sub_lines_after"] = e["sub_lines_before"] + e["creates"] - e["hosts_removed"]

    def write(self, outdir):
        root = os.path.join(outdir, "ZYNK")
        for sub in ("DATA", "MSGS", "NET1"):
            os.makedirs(os.path.join(root, sub), exist_ok=True)
        for path, data in self.files.items():
            with open(os.path.join(root, path), "wb") as out:
                out.write(data)
        manifest = {"scale": self.scale, "counts": self.n, "files": len(self.files),
                    "bytes": sum(len(d) for d in self.files.values()), "expect": self.expect}
        with open(os.path.join(outdir, "manifest.json"), "w") as out:
            json.dump(manifest, out, indent=1, sort_keys=True)
            out.write("\n")
        return manifest


def is_sub_line(line):
    return len(line) >= 10 and line[8].isdigit() and line[9] == " "


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir")
    parser.add_argument("--scale", type=float, default=1.0, help="1 is full size, 0.5 half, ...")
    parser.add_argument("--seed", type=int, default=1993)
    args = parser.parse_args()
    if not 0 < args.scale <= 1:
        sys.exit("gentree.py: --scale must be above 0 and at most 1")
    tree = Tree(args.scale, args.seed)
    tree.build()
    manifest = tree.write(args.outdir)
    print(json.dumps(manifest, sort_keys=True))


if __name__ == "__main__":
    main()
