// The file systems below the file layer answer alike: the host's, the copy-on-write
// overlay over it (which leaves the tree as it was), and the one in memory.
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs/host_file_system.h"
#include "platform/fs/overlay_file_system.h"
#include "support/test_support.h"

namespace korva::fs {
namespace {

std::string ErrorName(int error) { return error == 0 ? "ok" : std::strerror(error); }

// Only a regular file's size is noted. The size a host reports for a directory depends on its disk
// format, so noting it could make equal trees look different.
std::string TypeName(const FileStatus& st) {
  switch (st.type) {
    case FileType::Regular:
      return "file of " + std::to_string(st.size);
    case FileType::Directory:
      return "directory";
    case FileType::Link:
      return "link";
    case FileType::Other:
      break;
  }
  return "other";
}

// Opens for reading and writing without following a link in the last part of the path, so a write
// aimed at a link must fail rather than reach its target. Writing(false, false, true) appends to a
// file that has to be there already.
OpenMode Writing(bool create, bool exclusive = false, bool append = false) {
  OpenMode mode;
  mode.access = Access::ReadWrite;
  mode.create = create;
  mode.exclusive = exclusive;
  mode.append = append;
  mode.noFollow = true;
  return mode;
}

// Observations of one file system, rooted at root: what each step answered.
class Script {
 public:
  Script(FileSystem& files, std::string root) : files_(files), root_(std::move(root)) {}

  // Steps name files relative to the root and the notes keep that short name, so transcripts taken
  // under different roots can be compared word for word.
  std::string P(const std::string& relative) const { return root_ + "/" + relative; }
  void Note(const std::string& what, const std::string& answer) { seen_.push_back(what + ": " + answer); }

  // Each step runs only if the one before it succeeded, so the note holds the first failure and
  // file is not used after a failed open. The close counts as part of the write, since an error
  // may first show there.
  void Write(const std::string& relative, const std::string& bytes, const OpenMode& mode) {
    std::unique_ptr<File> file;
    int error = files_.Open(P(relative), mode, file);
    if (error == 0) error = WriteFully(*file, bytes.data(), bytes.size());
    if (error == 0) error = file->Close();
    Note("write " + relative, ErrorName(error));
  }
  void Read(const std::string& relative) {
    std::unique_ptr<File> file;
    int error = files_.Open(P(relative), OpenMode{}, file);
    std::string bytes;
    if (error == 0) error = ReadFully(*file, 0, 1 << 20, bytes);
    Note("read " + relative, error == 0 ? "\"" + bytes + "\"" : ErrorName(error));
  }
  void Stat(const std::string& relative, bool follow) {
    FileStatus st;
    const int error = follow ? files_.Status(P(relative), st) : files_.LinkStatus(P(relative), st);
    Note(std::string(follow ? "stat " : "lstat ") + relative, error == 0 ? TypeName(st) : ErrorName(error));
  }
  void List(const std::string& relative) {
    std::vector<std::string> names;
    const int error = files_.List(P(relative), names);
    // Directory order is up to the file system, so the names are sorted before they are noted.
    std::sort(names.begin(), names.end());
    std::string listed;
    for (const std::string& name : names)
      if (name != "." && name != "..") listed += name + " ";
    Note("list " + relative, error == 0 ? listed : ErrorName(error));
  }
  void Call(const std::string& what, int error) { Note(what, ErrorName(error)); }
  FileSystem& Files() { return files_; }
  const std::vector<std::string>& Seen() const { return seen_; }

 private:
  FileSystem& files_;
  std::string root_;
  std::vector<std::string> seen_;
};

// A directory d with a file, a link to it and a link to d itself.
void MakeTree(FileSystem& files, const std::string& root) {
  ASSERT_EQ(files.MakeDirectory(root + "/d", 0755), 0);
  std::unique_ptr<File> file;
  ASSERT_EQ(files.Open(root + "/d/a", Writing(true), file), 0);
  ASSERT_EQ(WriteFully(*file, "hello", 5), 0);
  ASSERT_EQ(file->Close(), 0);
  // This link's text is relative and resolves inside d, whereas the one to d holds the full root
  // path.
  ASSERT_EQ(files.MakeLink("a", root + "/d/l"), 0);
  ASSERT_EQ(files.MakeLink(root + "/d", root + "/dl"), 0);
}

// The order matters, as each step works on what the earlier ones left. Failures are noted as
// answers and not asserted, because a refusal has to match between the file systems just as a
// success does.
void RunSteps(Script& s) {
  FileSystem& files = s.Files();
  s.Write("d/l", "x", Writing(true));  // not through a link
  s.Write("d", "x", Writing(false));   // not a directory
  // The file held hello, so with the appended byte the reads and the stat through the links below
  // should show 6 bytes.
  s.Write("d/a", "!", Writing(false, false, true));
  s.Read("d/l");  // reads follow links
  s.Stat("d/l", false);
  s.Stat("d/l", true);
  s.Read("dl/a");  // and directories on the way may be links
  // dl leads back to d, so this renames within one directory. The link d/l still says a, which no
  // longer exists, and so dangles from here on.
  s.Call("rename a b", files.Rename(s.P("d/a"), s.P("dl/b")));
  s.List("d");
  s.Stat("d/l", true);  // dangling now
  s.Read("d/l");
  s.Write("d/l", "x", Writing(true, true));  // a new file where a link is: it exists
  s.Call("delete l", files.Delete(s.P("d/l")));
  s.Stat("d/l", false);
  // Later steps go on working inside d, so this deletion has to be refused.
  s.Call("delete d", files.Delete(s.P("d")));
  s.Call("delete missing", files.Delete(s.P("d/nothing")));
  // The name made from the pattern comes back in temp and is what the rename below uses. It is
  // random, so it stays out of the notes.
  std::string temp = s.P("d/.tmpXXXXXX");
  std::unique_ptr<File> file;
  int error = files.CreateTemporary(temp, file);
  if (error == 0) error = WriteFully(*file, "new", 3);
  if (error == 0) error = file->Close();
  if (error == 0) error = files.Rename(temp, s.P("d/b"));
  s.Call("replace b", error);
  s.Read("d/b");
  s.List("d");
  s.Write("d/none/x", "x", Writing(true));  // a missing directory on the way
  s.Write("d/b/x", "x", Writing(true));     // a file on the way
  s.Write("d/c", "", Writing(true, true));
  s.Write("d/c", "", Writing(true, true));  // exists already
  error = files.Open(s.P("d/c"), Writing(false), file);
  size_t put = 0;
  // The file is empty, so writing 2 bytes at offset 4 makes it 6 long with four zero bytes in
  // front. The cut to 5 then keeps the zeros and the x.
  if (error == 0) error = file->WriteAt(4, "xy", 2, put);
  if (error == 0) error = file->Truncate(5);
  if (error == 0) error = file->Close();
  s.Call("write past the end and cut", error);
  s.Stat("d/c", true);
  s.Read("d/c");
  std::string real;
  error = files.RealPath(s.P("dl/b"), real);
  // Roots differ between the file systems, so just the last four characters are noted: /d/b, with
  // dl resolved to d.
  s.Note("real path", error == 0 ? real.substr(real.size() - 4) : ErrorName(error));
  s.Call("may write b", files.CheckAccess(s.P("d/b"), AccessCheck::WriteFile));
  s.Call("may write in d", files.CheckAccess(s.P("dl"), AccessCheck::WriteDirectory));
  s.Call("l exists", files.CheckAccess(s.P("d/l"), AccessCheck::Exists));
  s.Call("may read b", files.CheckAccess(s.P("d/b"), AccessCheck::ReadFile));
  s.Call("may read a missing file", files.CheckAccess(s.P("d/none"), AccessCheck::ReadFile));
  s.Call("flush a file as a directory", files.FlushDirectory(s.P("d/b")));
  s.Call("flush a directory", files.FlushDirectory(s.P("dl")));
}

// The host's transcript is the expected one. The script changes its tree, so the host run and the
// overlay run each start from a tree of their own.
TEST(FileSystems, OverlayAndMemoryAnswerAsTheHost) {
  test::TempTree tree;
  tree.MakeDir("host");
  tree.MakeDir("base");
  MakeTree(Host(), tree.Path("host"));
  Script host(Host(), tree.Path("host"));
  RunSteps(host);

  // The base tree is built through the host and not the overlay, so the overlay starts with real
  // files below it and the snapshot has something to protect.
  MakeTree(Host(), tree.Path("base"));
  const auto before = test::TreeSnapshot(tree.Path("base"));
  OverlayFileSystem overlay(Host());
  Script over(overlay, tree.Path("base"));
  RunSteps(over);
  EXPECT_EQ(over.Seen(), host.Seen());
  EXPECT_EQ(test::TreeSnapshot(tree.Path("base")), before) << "the overlay wrote to its base";

  MemoryFileSystem memory;
  // The directory above the test tree must exist first, as MakeTree creates d directly under its
  // root.
  ASSERT_EQ(memory.Files().MakeDirectory("/bbs", 0755), 0);
  MakeTree(memory.Files(), "/bbs");
  Script inMemory(memory.Files(), "/bbs");
  RunSteps(inMemory);
  EXPECT_EQ(inMemory.Seen(), host.Seen());
}

// Handles see the file's bytes as they are now, also those written through another
// handle; a handle open on a file that is replaced keeps the old bytes.
TEST(FileSystems, OverlayHandlesShareTheFileTheyOpened) {
  test::TempTree tree;
  tree.Write("f", "one");
  tree.Write("g", "two");
  OverlayFileSystem overlay(Host());
  std::unique_ptr<File> reader, writer;
  ASSERT_EQ(overlay.Open(tree.Path("f"), OpenMode{}, reader), 0);
  // The reader is opened before the writer, so the change has to reach a handle that was already
  // there.
  ASSERT_EQ(overlay.Open(tree.Path("f"), Writing(false), writer), 0);
  size_t put = 0;
  ASSERT_EQ(writer->WriteAt(0, "O", 1, put), 0);
  std::string bytes;
  ASSERT_EQ(ReadFully(*reader, 0, 10, bytes), 0);
  EXPECT_EQ(bytes, "One");
  // From here the path f names the file that was g. The old reader stays on the replaced file and
  // still gives One, while a new open gives two.
  ASSERT_EQ(overlay.Rename(tree.Path("g"), tree.Path("f")), 0);
  ASSERT_EQ(ReadFully(*reader, 0, 10, bytes), 0);
  EXPECT_EQ(bytes, "One");
  std::unique_ptr<File> again;
  ASSERT_EQ(overlay.Open(tree.Path("f"), OpenMode{}, again), 0);
  ASSERT_EQ(ReadFully(*again, 0, 10, bytes), 0);
  EXPECT_EQ(bytes, "two");
  EXPECT_EQ(tree.Read("f"), "one");
}

// A base file only read, then changed through a reading handle, deleted under one, or
// opened again to be written: the overlay answers each step as the host does.
TEST(FileSystems, OverlayReadHandlesAnswerAsTheHost) {
  auto steps = [](FileSystem& files, const std::string& root) {
    std::vector<std::string> seen;
    auto read = [&](std::unique_ptr<File>& file) {
      std::string bytes;
      // A handle that failed to open is noted as EBADF instead of being dereferenced, so the
      // remaining steps can still run and be compared.
      const int error = file ? ReadFully(*file, 0, 64, bytes) : EBADF;
      return error == 0 ? bytes : ErrorName(error);
    };
    auto openAndRead = [&](const std::string& path) {
      std::unique_ptr<File> file;
      const int error = files.Open(path, OpenMode{}, file);
      return error == 0 ? read(file) : ErrorName(error);
    };
    std::unique_ptr<File> file;
    FileStatus st;
    if (files.Open(root + "/f", OpenMode{}, file) != 0) return seen;
    seen.push_back("chmod through a reader: " + ErrorName(file->SetPermissions(0640)));
    // The handle goes first, so the status below shows whether the new permissions stayed with the
    // file. They are noted in decimal: 0640 reads 416.
    file.reset();
    seen.push_back(files.Status(root + "/f", st) == 0 ? std::to_string(st.permissions) : "gone");

    std::unique_ptr<File> reader;
    seen.push_back("open: " + ErrorName(files.Open(root + "/f", OpenMode{}, reader)));
    seen.push_back("delete: " + ErrorName(files.Delete(root + "/f")));
    // A POSIX host keeps a deleted file's bytes until its last handle closes, so the reader still
    // gets one although the path is gone.
    seen.push_back("read after delete: " + read(reader));
    seen.push_back("open again: " + ErrorName(files.Open(root + "/f", OpenMode{}, file)));

    // Reading g before it is opened for writing makes the overlay go from a file merely read to a
    // changed one. The last read should then give Gwo.
    seen.push_back("read g: " + openAndRead(root + "/g"));
    seen.push_back("write g: " + ErrorName(files.Open(root + "/g", Writing(false), file)));
    size_t put = 0;
    if (file) seen.push_back("put: " + ErrorName(file->WriteAt(0, "G", 1, put)));
    file.reset();
    seen.push_back("read g: " + openAndRead(root + "/g"));
    return seen;
  };
  test::TempTree tree;
  for (const char* dir : {"host", "base"}) {
    tree.Write(std::string(dir) + "/f", "one");
    tree.Write(std::string(dir) + "/g", "two");
  }
  const std::vector<std::string> host = steps(Host(), tree.Path("host"));
  const auto before = test::TreeSnapshot(tree.Path("base"));
  OverlayFileSystem overlay(Host());
  EXPECT_EQ(steps(overlay, tree.Path("base")), host);
  // Nine notes are unconditional once f opens and the tenth needs the writing open of g to
  // succeed. Without this count, two runs that both stopped early would compare equal.
  EXPECT_EQ(host.size(), 10u);  // every step ran
  EXPECT_EQ(test::TreeSnapshot(tree.Path("base")), before) << "the overlay wrote to its base";
}

}  // namespace
}  // namespace korva::fs
