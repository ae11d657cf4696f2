/*
 * Answers questions about the host's files without changing them: what a path is, whether a
 * directory is flocked and by whom, which names it holds. Failures yield default or empty results,
 * never an error. The lock question goes to /proc/locks first, matched by device and inode; only
 * without that list is a lock tried.
 */
#include "platform/probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace korva {

FileProbe ProbeFile(const std::string& hostPath) {
  FileProbe probe;
  struct stat st {};
  // lstat looks at a link itself, so a dangling link still exists; the stat below follows it, so a
  // link to a directory sets both link and directory.
  if (hostPath.empty() || lstat(hostPath.c_str(), &st) != 0) return probe;
  probe.exists = true;
  probe.link = S_ISLNK(st.st_mode);
  probe.regular = S_ISREG(st.st_mode);
  probe.writeBit = probe.regular && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  struct stat target {};
  probe.directory = stat(hostPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  return probe;
}

namespace {

// The flock holders of the file (device, inode) that /proc/locks lists: lines such as
// "1: FLOCK  ADVISORY  WRITE 4711 fe:00:10954505 0 EOF". False when the host has no
// such list.
bool ListedLockHolder(dev_t device, ino_t inode, long& pid) {
  std::ifstream locks("/proc/locks");
  if (!locks) return false;
  char wanted[64];
  // Device numbers in hex, padded to two digits, and the inode in decimal: major 254, minor 0 give
  // "fe:00:".
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(device), minor(device),
                static_cast<unsigned long long>(inode));
  std::string line;
  pid = -1;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, file;
    long holder = 0;
    if (!(fields >> number >> kind)) continue;
    if (kind == "->") fields >> kind;  // a waiting request
    if (!(fields >> advisory >> access >> holder >> file)) continue;
    if (kind == "FLOCK" && file == wanted) pid = holder;
  }
  return true;
}

}  // namespace

LockProbe ProbeRunLock(const std::string& hostDir) {
  LockProbe probe;
  struct stat st {};
  if (stat(hostDir.c_str(), &st) != 0) return probe;
  long pid = -1;
  if (ListedLockHolder(st.st_dev, st.st_ino, pid)) {
    probe.held = pid >= 0;
    // A holder listed as process 0 still counts as held, with pid 0.
    probe.pid = pid > 0 ? pid : 0;
    return probe;
  }
  // No list: a shared lock that cannot be had means someone holds it exclusively.
  const int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return probe;
  // LOCK_NB keeps the probe from waiting; a shared lock it gets is released at once.
  if (flock(fd, LOCK_SH | LOCK_NB) != 0)
    probe.held = true;
  else
    flock(fd, LOCK_UN);
  close(fd);
  return probe;
}

std::vector<std::string> NamesIn(const std::string& hostDir) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(hostDir.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace korva
