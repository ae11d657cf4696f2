#pragma once
// The intent journal "KORVA.JNL" beside the history, one per network: what a step
// whose effect lives in two files is about to do, written crash-safe before the first
// of the two, so that a run stopped in between leaves the next run what it needs to
// finish the step without doing its effect a second time:
//   - a request mailed: the packet and the message, until the run has recorded its
//     local state (bases, markers, history) and ends;
//   - a create request applied: the record of email.dat and the SUBSLIST.NET line,
//     until the record is marked "Done " on disk;
//   - the files the run appends lines to (logs, SUBSLIST.NET, lists): each one's length
//     before the first append of the run that a power loss could tear, so that the next
//     run can take off the end of a line cut short before it appends after it (a
//     mail's place in its packet serves the same for a torn message).
// A complete run leaves no journal. The journal's own writes are bookkeeping beside
// the files, like the hidden copy of a replacement, and are not traced; a journal left
// by a stopped run is read and removed through the traced calls.
#include <cstdint>
#include <string>
#include <vector>

namespace korva {

struct RequestMail;

enum class JournalKind { Mail, Create, Append };

struct JournalEntry {
  JournalKind kind = JournalKind::Mail;
  // Mail: the packet's file name ("SPOOL.NET"), its length before the append, the key
  // of the message (MessageKey) and its subject for reports.
  // Create: the record of email.dat, the key of the request (RequestKey) and the sub
  // line appended to SUBSLIST.NET.
  // Append: the file's DOS path (text) and its length before the run appended (offset).
  std::string packet;
  int64_t offset = 0;
  int64_t record = 0;
  std::string key;
  std::string text;

  bool operator==(const JournalEntry& other) const;
};

enum class JournalState {
  None,     // no journal: the last run completed
  Whole,    // a journal as a run wrote it
  Torn,     // korva's heading, but not as a run wrote it (cut short, or changed)
  Foreign,  // not a journal of korva
};

std::string EncodeJournal(const std::vector<JournalEntry>& entries);
// The state of a journal's bytes; entries are given only for a whole one.
JournalState DecodeJournal(const std::string& bytes, std::vector<JournalEntry>* entries);

// A mail message (record and text) with what changes from one sending to the next (the
// time stamp and the date text) left out, as 16 hex digits.
std::string MessageKey(const std::string& message);
// A request record of email.dat: who sent it and what it asks, as 16 hex digits.
std::string RequestKey(const std::string& record);

std::string JournalPath();  // NetworkDir\KORVA.JNL

// --- The run's journal -------------------------------------------------------------
// At the start of a run (NetworkDir known): the journal a stopped run left, read.
// A foreign file of the journal's name stops the run naming it; a torn journal
// completes nothing (a warning on standard error says so) and is replaced.
void StartJournal();
JournalState FoundJournalState();
const std::vector<JournalEntry>& FoundJournal();

// Before a request goes to the packet: true when a stopped run mailed this message and
// the packet still holds it (each journal entry answers for one message); the caller
// then sends nothing. Otherwise the message is noted in the journal, on disk, before
// the caller appends it at offset (the packet's length now).
bool MailedBefore(const std::string& packetDos, const std::string& message);
void NoteMail(const std::string& packetDos, int64_t offset, const std::string& message);
// Requests a step is about to mail, noted in one write (nothing when there are none);
// NoteMail then finds each of them noted and writes nothing.
void NoteMails(const std::vector<RequestMail>& mails);

// Create requests about to append their lines to SUBSLIST.NET, noted in one write
// (nothing when there are none).
JournalEntry CreateEntry(int64_t record, const std::string& requestRecord, const std::string& line);
void NoteCreates(const std::vector<JournalEntry>& creates);
// Create requests of the stopped run: their records and lines.
std::vector<JournalEntry> FoundCreates();

// What this run did with the journal of a stopped run, a line each, for the reports
// of --check and --dry-run.
void RecordCompletion(const std::string& line);
const std::vector<std::string>& JournalCompletions();

// The run is complete and its local state on disk: the journal goes.
void EndJournal();

// Forgets the journal state (tests; a run starts with it).
void ResetJournal();

}  // namespace korva
