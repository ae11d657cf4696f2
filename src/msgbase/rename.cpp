// "/RENAME": every base linked to a sub of the current network gets the standard
// name of that sub; its files are copied to the new name before the old go.
#include <string>
#include <unordered_map>
#include <vector>

#include "msgbase/msgbase.h"
#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "platform/base/text.h"
#include "state.h"

namespace korva {

namespace {

const char* const DeletedExtensions[] = {".DAT", ".BIN", ".NET", ".QSC"};

// The standard name that the base's AreaLinkFile calls for; empty when it has no
// line of the current network (the last such line wins).
std::string StandardNameOf(const std::string& name) {
  const std::string linkPath = MessagePath(name + ".net");
  if (FileExists(linkPath) != "Y") return std::string();
  const int channel = FreeChannel();
  OpenFile(linkPath, "INPUT", "READ", channel, 0);
  std::string standard;
  std::string line;
  while (ReadLine(channel, line)) {
    if (NumericValue(TextBefore(line, "=")) != g.networkId) continue;
    standard = CanonicalBaseName(g.networkId, LongValue(TextAfter(line, "=")));
  }
  CloseFile(channel);
  return standard;
}

// The names of the files name.* in the message directory, as the directory search
// gives them.
std::vector<std::string> FilesOfBase(const std::string& name) {
  std::vector<std::string> files;
  std::string found;
  FindFirstName(MessagePath(name + ".*"), found);
  while (!found.empty()) {
    files.push_back(found);
    FindNextName(found);
  }
  return files;
}

// A status query, not an open: the trace keeps to the opens of the renaming itself.
int64_t LengthOf(const std::string& path) { return RegularFileLength(path); }

// Every file of the old name must stand under the new name with its length before
// anything of the old name is deleted.
void CheckCopies(const std::vector<std::string>& files, const std::string& oldName, const std::string& newName) {
  for (const std::string& file : files) {
    const std::string source = MessagePath(file);
    const std::string target = MessagePath(newName + file.substr(oldName.size()));
    const int64_t length = LengthOf(target);
    if (length < 0) Fatal("Cannot copy " + source + " to " + target + " (copy missing)");
    if (length != LengthOf(source)) Fatal("Cannot copy " + source + " to " + target + " (copy incomplete)");
  }
}

void RenameBase(const std::string& oldName, const std::string& newName) {
  const std::vector<std::string> files = FilesOfBase(oldName);
  RunDosCommand("copy " + MessagePath(oldName + ".*") + " " + MessagePath(newName + ".*") + " > NUL");
  CheckCopies(files, oldName, newName);
}

}  // namespace

void RenameAreaFiles() {
  const int channel = FreeChannel();
  OpenFile(DatabasePath(), "RANDOM", "", channel, MessageBaseRecordLength);
  const int64_t count = RecordCount(channel);
  // How many records carry each base name, kept current as bases are renamed.
  std::unordered_map<std::string, int64_t> names;
  for (int64_t r = 1; r <= count; ++r) ++names[DecodeMessageBase(GetRecord(channel, r)).baseName];

  for (int64_t r = 1; r <= count; ++r) {
    MessageBaseRecord record = DecodeMessageBase(GetRecord(channel, r));
    const std::string oldName = TrimRight(record.baseName);
    const std::string newName = StandardNameOf(oldName);
    if (newName.empty() || newName == record.baseName) continue;
    // Another base already carries the name: renaming would put both on one set of
    // files and overwrite that base's messages, so this one keeps its name.
    if (auto it = names.find(newName); it != names.end() && it->second > 0) continue;
    RenameBase(oldName, newName);
    // The record names the new files before the old ones go, so that an interruption
    // leaves a base that still has all its files.
    --names[record.baseName];
    ++names[newName];
    record.baseName = newName;
    PutRecord(channel, r, EncodeMessageBase(record));
    SyncLater(channel);
    SyncPending();  // database.cfg names the new files on disk before the old ones go
    for (const char* extension : DeletedExtensions) DeleteFile(MessagePath(oldName + extension));
  }
  CloseFile(channel);
}

}  // namespace korva
