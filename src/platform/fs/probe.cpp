/*
 * Asks the host file system about single paths, run locks and directories, and gives back plain
 * values without error codes: a file query or listing that fails leaves the default or empty
 * answer.
 */
#include "platform/fs/probe.h"

#include <algorithm>

#include "platform/fs/files.h"
#include "platform/fs/file_system.h"

namespace korva {

FileProbe ProbeFile(const std::string& hostPath) {
  FileProbe probe;
  fs::FileStatus st;
  if (hostPath.empty() || fs::Host().LinkStatus(hostPath, st) != 0) return probe;
  probe.exists = true;
  probe.link = st.IsLink();
  probe.regular = st.IsRegular();
  probe.writeBit = probe.regular && (st.permissions & 0222) != 0;
  fs::FileStatus target;
  // Status follows links, unlike LinkStatus above, so a link to a directory sets both link and
  // directory, and a dangling link neither directory nor regular.
  probe.directory = fs::Host().Status(hostPath, target) == 0 && target.IsDirectory();
  return probe;
}

LockProbe ProbeRunLock(const std::string& hostDir) {
  const RunLock lock = FindRunLock(hostDir);
  return {lock.held, lock.held ? lock.pid : 0};
}

std::vector<std::string> NamesIn(const std::string& hostDir) {
  std::vector<std::string> names;
  if (fs::Host().List(hostDir, names) != 0) names.clear();
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& name) { return name == "." || name == ".."; }),
              names.end());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace korva
