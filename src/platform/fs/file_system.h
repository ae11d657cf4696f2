#pragma once
// Everything the program does to host files, behind one small interface: the file
// layer speaks only to a FileSystem, and the one in use is chosen once per run. The
// host's own (HostFileSystem) is the only code that calls the operating system for
// files; others can stand in its place below the interface (tests, previews).
//
// Every operation returns 0 or the host's error number (errno values), and never
// throws: what an error means is for the caller to say.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korva::fs {

enum class FileType { Regular, Directory, Link, Other };
// The type of a directory entry as the directory itself records it, when it does.
enum class EntryType { Unknown, Regular, Directory, Link, Other };

struct FileStatus {
  FileType type = FileType::Other;
  uint32_t permissions = 0;  // the mode bits 07777
  uint64_t links = 0;
  uint32_t user = 0, group = 0;
  int64_t size = 0;
  uint64_t device = 0, inode = 0;
  int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;

  bool IsRegular() const { return type == FileType::Regular; }
  bool IsDirectory() const { return type == FileType::Directory; }
  bool IsLink() const { return type == FileType::Link; }
};

enum class Access { Read, Write, ReadWrite };
// What CheckAccess asks: that the path exists; that a file may be written; that files
// may be made and removed in a directory; that a file may be opened for reading.
enum class AccessCheck { Exists, WriteFile, WriteDirectory, ReadFile };

// How a file is opened. Files are created with permissions (less the umask).
struct OpenMode {
  Access access = Access::Read;
  bool create = false;
  bool exclusive = false;  // with create: the file must not exist yet
  bool truncate = false;
  bool append = false;     // every write goes to the end as it is then
  bool noFollow = false;   // a last component that is a symbolic link fails (ELOOP)
  bool directory = false;  // the path must name a directory (for its flush)
  uint32_t permissions = 0666;

  bool Writes() const { return access != Access::Read; }
};

// An open file. The destructor closes a file still open, without a report.
class File {
 public:
  virtual ~File() = default;
  // One read or write at the file's position, which moves on; got/put: the bytes moved
  // (fewer than size at the end of the file, or when the disk fills).
  virtual int Read(char* data, size_t size, size_t& got) = 0;
  virtual int Write(const char* data, size_t size, size_t& put) = 0;
  // The same at an offset, leaving the position.
  virtual int ReadAt(int64_t offset, char* data, size_t size, size_t& got) = 0;
  virtual int WriteAt(int64_t offset, const char* data, size_t size, size_t& put) = 0;
  virtual int Status(FileStatus& status) = 0;
  virtual int Position(int64_t& offset) = 0;
  virtual int Truncate(int64_t size) = 0;
  virtual int Flush() = 0;           // the file's bytes are on disk
  virtual void StartWriteback() = 0; // a hint: the disk may start writing
  virtual int SetPermissions(uint32_t permissions) = 0;
  virtual int Close() = 0;           // once; the error of the last writes shows here
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int Open(const std::string& path, const OpenMode& mode, std::unique_ptr<File>& file) = 0;
  // Status through symbolic links, and of the link itself.
  virtual int Status(const std::string& path, FileStatus& status) = 0;
  virtual int LinkStatus(const std::string& path, FileStatus& status) = 0;
  // 0 when the path exists (through links) and this process may do what is asked, else
  // the host's refusal.
  virtual int CheckAccess(const std::string& path, AccessCheck check) = 0;
  // The names of a directory's entries as the host lists them ("." and ".." included).
  virtual int List(const std::string& directory, std::vector<std::string>& names) = 0;
  // The same with each entry's type, where the directory records it (Unknown where not:
  // ask for its status).
  virtual int ListTyped(const std::string& directory, std::vector<std::string>& names,
                        std::vector<EntryType>& types) {
    const int error = List(directory, names);
    types.assign(names.size(), EntryType::Unknown);
    return error;
  }
  virtual int Delete(const std::string& path) = 0;  // a link itself, never its target
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // A new file of a name of its own in the directory: pattern ends in "XXXXXX", which
  // is replaced by the name's random part. Opened for reading and writing, 0600.
  virtual int CreateTemporary(std::string& pattern, std::unique_ptr<File>& file) = 0;
  virtual int FlushDirectory(const std::string& directory) = 0;
  // The path without symbolic links, "." or ".." components.
  virtual int RealPath(const std::string& path, std::string& real) = 0;
  // An exclusive lock on the directory, held until the process ends; EWOULDBLOCK when
  // another process holds it.
  virtual int LockDirectory(const std::string& directory) = 0;
  virtual int MakeDirectory(const std::string& path, uint32_t permissions) = 0;
  // A new directory of a name of its own (pattern as for CreateTemporary).
  virtual int MakeTemporaryDirectory(std::string& pattern) = 0;
  virtual int ReadLink(const std::string& path, std::string& target) = 0;
  virtual int MakeLink(const std::string& target, const std::string& path) = 0;
  // The permission bits that new files lose (the umask).
  virtual uint32_t CreationMask() = 0;
  // The identity the process acts as.
  virtual uint32_t User() = 0;
  virtual uint32_t Group() = 0;
  virtual std::vector<uint32_t> Groups() = 0;
  // The name the run gives a file it is about to change (the DOS path), for the layers
  // that report changes; the first name given counts.
  virtual void NameFile(const std::string& path, const std::string& shownAs) {
    (void)path;
    (void)shownAs;
  }
};

// The host's file system.
FileSystem& Host();
// The file system of the run: the host's unless another was put in its place.
FileSystem& Current();
// Puts fileSystem in place for the run (nullptr: the host again). The caller keeps it
// alive while it is in place.
void Use(FileSystem* fileSystem);

// Helpers over any file system.
// Reads up to size bytes from offset, as many reads as it takes (fewer at the end).
int ReadFully(File& file, int64_t offset, size_t size, std::string& bytes);
// Writes all bytes at the position, as many writes as it takes.
int WriteFully(File& file, const char* data, size_t size);

}  // namespace korva::fs
