#pragma once
// What the fault tests look at: a snapshot of every file of a BBS tree, and the checks
// of a tree left by a failed or killed run and of the tree after a further clean run.
//
// Three snapshots take part, all of the same scenario:
//   start  the tree before any run
//   clean  the tree after one uninterrupted run
//   probe  the tree after the run under test (interrupted), or after the recovery run
// A check returns the problems it found, each one line naming the file; none means
// the tree is sound.
#include <map>
#include <set>
#include <string>
#include <vector>

namespace korva::faults {

struct FileState {
  std::string bytes;
  unsigned mode = 0;  // permission bits
};
// Path relative to the tree's root ("ZYNK/NET1/SUBSLIST.NET") to the file.
using Snapshot = std::map<std::string, FileState>;

Snapshot TakeSnapshot(const std::string& root);

enum class FileClass {
  Trace,     // KORVAnnn.LOG in the main directory: the run's own trace
  Hidden,    // a dot file: the temporary of a copy in progress
  Work,      // work copies (*.NEW, database.new) and work files (korva.nam, korva.tmp)
  Config,    // syspaths.cfg, main.cfg: never written
  Record,    // database.cfg, email.dat, korva.dat
  Packet,    // spool.net, local.net: whole mail messages
  BaseData,  // message-base files other than the link file: only ever copied
  Log,       // network.log, feedback.net: appended lines
  SubsList,  // SUBSLIST.NET
  Journal,   // KORVA.JNL of a network: what a stopped run left half done
  Text,      // every other file: CR LF lines
};
FileClass Classify(const std::string& relative);
// Record length of a record or work file; 0 when it has none.
size_t RecordLength(const std::string& relative);

// Text split at CR LF; whole is false when some line end is torn (a lone CR or LF, or
// a last line without its end).
std::vector<std::string> SplitLines(const std::string& bytes, bool& whole);

// Mail messages (record and text) of a packet; whole is false when it ends inside one.
std::vector<std::string> PacketMessages(const std::string& bytes, bool& whole);
std::string MessageSubject(const std::string& message);

// A tree left by an interrupted run: every record file whole records, each record an
// old or a new one; each packet a prefix of the clean run's; every text file whole
// CR LF lines, each line an old or a new one; every file of the start that the clean
// run keeps still there; every message-base file under its old or its new name.
std::vector<std::string> CheckInterrupted(const Snapshot& start, const Snapshot& clean, const Snapshot& probe);

// What came before the run whose result is compared: a run that stopped before its
// work was done, or one that did it all (and the run after it is a run of its own).
enum class Before { StoppedRun, CompleteRun };

// A tree after the interrupted run and one clean run more, against the clean run's.
// A request mailed twice or a sub created twice is a problem that says "twice". After
// a complete run, the next one may mail again what the clean run mailed (a
// /RESUBSCRIBE, a choice made again on the screen): each packet may hold the clean
// run's messages followed by some of them once more, in the same order.
std::vector<std::string> CompareRecovered(const Snapshot& start, const Snapshot& clean, const Snapshot& probe,
                                          Before before = Before::StoppedRun);

// Whether the run that left stopped had done its work: no journal is left and every
// packet holds what the clean run's holds.
bool DidItsWork(const Snapshot& clean, const Snapshot& stopped);

// Files of the clean run that differ from the start (for messages).
std::set<std::string> ChangedFiles(const Snapshot& start, const Snapshot& clean);

}  // namespace korva::faults
