#pragma once
// Status queries of host files for korva --check: what a file is, whether another
// process holds the run lock of a directory, and every name in a directory. Nothing
// here opens a file for writing or takes a lock.
#include <string>
#include <vector>

namespace korva {

struct FileProbe {
  bool exists = false;     // the entry itself (a link counts, whether or not it leads anywhere)
  bool link = false;       // a symbolic link
  bool regular = false;    // a regular file (not through a link)
  bool directory = false;  // a directory, following links
  bool writeBit = false;   // any of the three write bits of a regular file
};
FileProbe ProbeFile(const std::string& hostPath);

// The lock LockRunDirectory takes on hostDir: held by another process or not, and the
// holder's process id where the host tells it (0 where it does not).
struct LockProbe {
  bool held = false;
  long pid = 0;
};
LockProbe ProbeRunLock(const std::string& hostDir);

// Every name in hostDir as the host spells it, "." and ".." left out, in name order;
// none when it cannot be read.
std::vector<std::string> NamesIn(const std::string& hostDir);

}  // namespace korva
