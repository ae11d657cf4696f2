// The helpers over any file system.
#include "platform/fs/file_system.h"

#include <cerrno>

namespace korva::fs {

// Repeats partial transfers until the size is met, an error returns or nothing moves, which ends a
// read with success but fails a write.
int ReadFully(File& file, int64_t offset, size_t size, std::string& bytes) {
  bytes.assign(size, '\0');
  size_t got = 0;
  while (got < size) {
    size_t n = 0;
    if (const int error = file.ReadAt(offset + static_cast<int64_t>(got), bytes.data() + got, size - got, n)) {
      bytes.resize(got);
      return error;
    }
    if (n == 0) break;
    got += n;
  }
  // Cuts the zero filler: 60 bytes got of 100 asked leave 60.
  bytes.resize(got);
  return 0;
}

// On failure, bytes already taken stay written and their count is not reported.
int WriteFully(File& file, const char* data, size_t size) {
  while (size > 0) {
    size_t n = 0;
    if (const int error = file.Write(data, size, n)) return error;
    if (n == 0) return ENOSPC;  // a disk that takes nothing more
    data += n;
    size -= n;
  }
  return 0;
}

}  // namespace korva::fs
