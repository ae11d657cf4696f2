#pragma once
// File access services: every file of the program is opened through OpenFile on a
// channel; DOS paths are mapped to host files (drives, "\" and "/", letter case).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korva {

constexpr int TraceChannel = 9;

// --- DOS paths on the host ---------------------------------------------------------
// Starts the file layer afresh (its whole state is one object): channels left open are
// closed quietly, caches, waiting lines and changes dropped, drives and current
// directories reset; the starting directory becomes the current directory and no
// drive is current yet. Called once at start (and by tests).
void ResetFileSystem(const std::string& startDirectory);
// Makes the drive of mainDir current with the starting directory as its current
// directory, after inferring the drive's host directory from the starting directory
// when no KORVA_DRIVE_X maps it. A mainDir without drive leaves host paths in force.
void AdoptMainDir(const std::string& mainDir);
// The host path of a DOS path: components matched ignoring case (an exact match
// preferred); a last component that does not exist keeps the given spelling in upper
// case. A missing directory on the way stays unresolved (its open then fails).
std::string HostPath(const std::string& dosPath);
// The directory of a host path: "." when it names none, "/" for a file in the root.
std::string ParentOf(const std::string& hostPath);
// The same, as a view into hostPath ("." and "/" as literals).
std::string_view ParentView(std::string_view hostPath);
std::string StartDirectory();

// --- Channels ----------------------------------------------------------------------
// mode: "INPUT", "OUTPUT", "APPEND", "BINARY", "RANDOM"; access "READ", "WRITE" or "".
void OpenFile(const std::string& path, const std::string& mode, const std::string& access, int channel,
              int32_t recordLength);
// Traced and used like OpenFile ("OUTPUT", "BINARY" or "RANDOM"), but the channel
// writes a new file that replaces path crash-safely when the channel is closed: until
// then the old file stays as it was. A run that stops first leaves the old file. Within
// a ChangeGroup the text of an "OUTPUT" channel waits in memory and the replacement is
// one of the group's changes (ReplaceLater).
void OpenReplacement(const std::string& path, const std::string& mode, const std::string& access, int channel,
                     int32_t recordLength);
void CloseFile(int channel);  // a channel that is not open: nothing happens
// Closes every channel; a failed close stops the run, unless the run is already
// stopping (quietly: the first error has been reported, and replacements still open
// are abandoned).
void CloseAllFiles(bool quietly = false);
int FreeChannel();
bool ChannelOpen(int channel);

// Text channels ("INPUT"): reads the next line without its end (CR LF, a lone LF or a
// lone CR; CR CR LF is a line and an empty line); false at the end of the text (end
// of file or byte 1A).
bool ReadLine(int channel, std::string& line);
// Text channels ("OUTPUT", "APPEND"): text + CR LF / text alone. The lines of an
// "APPEND" channel reach the file in one write when it is closed; a write that fails
// or comes back short is cut off again, so that the file never holds half a line.
void WriteLine(int channel, const std::string& text);
void WriteText(int channel, const std::string& text);
// A hint: about this many bytes will be written to the text output channel. A text
// kept in memory takes its room at once rather than growing (and being copied) as it
// is written; nothing else changes.
void ExpectTextLength(int channel, int64_t bytes);

// Record channels ("RANDOM"): records counted from 1; bytes past the end read
// as blanks; RecordCount ignores a partial last record.
std::string GetRecord(int channel, int64_t recordNumber);
void PutRecord(int channel, int64_t recordNumber, const std::string& record);
int64_t RecordCount(int channel);

// Byte channels ("BINARY") and any channel: length, whole contents, and a write at a
// position counted from 1, made with one system call. A write that fails or comes
// back short puts back the bytes it overwrote and the old length.
int64_t FileLength(int channel);
std::string ReadAllBytes(int channel);
void PutBytes(int channel, int64_t position, const std::string& bytes);
// The channel's file on disk now: its bytes flushed (a failure is fatal, naming it).
void FlushFile(int channel);

// --- Durability ----------------------------------------------------------------------
// A file that a later step depends on joins the pending set with its directory: every
// "APPEND" channel when it is closed, any other channel when asked. SyncPending
// flushes each pending file and directory to the disk once and empties the set; it is
// called where a step depends on those changes, and before the run ends.
void SyncLater(int channel);
void SyncPending();
// The pending files, then their directories, flushed as SyncPending does, with no
// waiting change carried out and no waiting line written: before a flush of bookkeeping
// (the journal's) makes a directory last, so that no change made in it lasts before the
// lines written before it.
void SyncPendingFiles();

// The files that a run appends to ("APPEND" channels and AppendTextLine), each told to
// watch once, before the first append of the run that a power loss could tear (one that
// crosses the end of a 512-byte sector) reaches it: its DOS path and its length then,
// where that append begins. The intent journal notes them, so that the next run can
// take a line cut short by a power loss off again. An empty watch: nobody is told.
void WatchAppends(std::function<void(const std::string& dosPath, int64_t from)> watch);
// What follows the last line end among the bytes of the file after its first from
// (the end of a line cut short) taken off, crash-safely on disk before the run ends;
// whole lines stay. Returns the number of bytes taken off: 0 when the file ends with a
// whole line, or is no longer than from.
int64_t CutUnendedLine(const std::string& dosPath, int64_t from);
// The file cut back to its first length bytes (what follows them: the end of an append
// that a power loss tore), on disk before the run ends; a file no longer is left alone.
void CutFile(const std::string& dosPath, int64_t length);

// The lines that ReadLine gives for a file of these bytes.
std::vector<std::string> TextLines(const std::string& bytes);

// --- Grouped changes ---------------------------------------------------------------------
// While a ChangeGroup lives, the changes handed to ReplaceLater and DeleteLater, and the
// network-log lines of AppendLine, wait in memory and are carried out together: every
// new content written beside its target, the new files flushed as one group, then the
// replacements and deletions made in the order given and each directory flushed once.
// Log lines reach their files (each file in one write) before any change is made, so
// that a crash never leaves a change without its line. A file with a waiting change is
// settled before anything opens, lists or deletes it, except that an "INPUT" channel
// reads the bytes a waiting replacement gives it, an "APPEND" channel adds its lines to
// them, and a new content or a deletion of the file takes the waiting change's place,
// so that a file that a step rewrites again and again is changed once. Changes are
// carried out when the outermost group ends, at FinishChanges and SyncPending, and when
// too many bytes wait; a group left without End (by a fatal error) carries out what it
// holds, quietly, since the run would have made those changes before it failed.
class ChangeGroup {
 public:
  ChangeGroup();
  ~ChangeGroup();
  ChangeGroup(const ChangeGroup&) = delete;
  ChangeGroup& operator=(const ChangeGroup&) = delete;
  void End();  // the step is complete: everything it handed over is made

 private:
  bool ended_ = false;
};
// "copy" of a work copy holding bytes over dosPath: crash-safe, and nothing at all when
// the file already holds exactly these bytes. verb begins a fatal line about the target.
void ReplaceLater(const std::string& dosPath, std::string bytes, const std::string& verb = "Cannot copy to");
// The deletion of "del" (without its trace line, which the caller lists).
void DeleteLater(const std::string& dosPath);
void FinishChanges();
// Appends one text line as an "APPEND" channel opened on path (traced on the first free
// channel), written and closed would; inside a ChangeGroup the file stays open and the
// line waits with the group's others.
void AppendTextLine(const std::string& path, const std::string& text);
// "copy A B > NUL" followed by DeleteFile(A): one rename where that gives the same
// files (A a plain file, B absent or a regular file of A's mode), otherwise the copy
// and the deletion. The trace lists the deletion's open either way.
void MoveFile(const std::string& fromDos, const std::string& toDos);

// --- Files and directories ---------------------------------------------------------
struct FindState {
  std::vector<std::string> names;  // matches found when the search began, upper case
  size_t next = 0;
};
FindState& FindBuffer();  // the program's directory search (one a run)

// "Y" for an existing non-empty normal file (a pattern: its first match, and the
// path variable becomes directory + found name); an empty file is deleted, "N".
std::string FileExists(std::string& path);
std::string FileExists(const std::string& path);
void FindFirstName(const std::string& pattern, std::string& found);
void FindNextName(std::string& found);
void DeleteFile(const std::string& path);
// Why the run may not change the file at path (rewrite, replace, append to, write in
// or delete it), in the words of a fatal line's reason, or "" when it may: a file
// without any write bit is read-only for every user, root included, as a DOS file with
// the read-only attribute; a symbolic link is read through but never written or
// replaced (deleting it removes the link). A missing file may be created.
std::string WriteRefusal(const std::string& path);

// Length of an existing regular file (through links); -1 when the path names none. A
// status query: nothing is traced.
int64_t RegularFileLength(const std::string& path);
// Carries out the program's DOS commands: "copy A B > NUL", "copy D\N.* D\M.* > NUL",
// "del P > NUL", "X: > NUL", "cd P". Any other text is a fatal error.
void RunDosCommand(const std::string& commandLine);
void ChangeDirectory(std::string& path);
void ChangeDirectory(const std::string& path);

// Takes an exclusive lock on the directory (the starting directory of a run) that is
// held until the process ends, however it ends; another process holding it is a fatal
// error. No file is created for it.
void LockRunDirectory(const std::string& hostDir);
// The same lock, waiting for another process to let it go: at most seconds (below 0:
// as long as it takes), then the fatal error of LockRunDirectory. waiting is called
// once when the wait begins, with RunLockHolder's answer.
void WaitForRunLock(const std::string& hostDir, double seconds,
                    const std::function<void(const std::string& holder)>& waiting);
// The lock on hostDir as the host's table of locks tells (nothing held where the
// host keeps no such table): held by a process, its id and command name.
struct RunLock {
  bool held = false;
  long pid = 0;
  std::string command;
};
RunLock FindRunLock(const std::string& hostDir);
// "process 1234 (korva)": the process holding the lock on hostDir; "" when the host
// does not tell.
std::string RunLockHolder(const std::string& hostDir);

// DOS wildcard match of a file name (name and extension apart, case ignored).
bool WildcardMatch(const std::string& pattern, const std::string& name);

}  // namespace korva
