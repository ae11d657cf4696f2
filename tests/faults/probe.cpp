// A fixed sequence of file system calls in one directory, for the tests of the fault
// library: each call's failure is printed as "CALL: reason" and ends the probe with
// status 1; a short write is printed as "write: N of M". Calls outside the directory
// (on /dev/null) are made too: they must never be counted.
//
// Usage: fault_probe DIRECTORY [--sleep]   (--sleep: a second's sleep, then the time)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void Fail(const char* call) {
  std::printf("%s: %s\n", call, std::strerror(errno));
  std::exit(1);
}

void WriteAll(int fd, const std::string& bytes) {
  const ssize_t n = write(fd, bytes.data(), bytes.size());
  if (n < 0) Fail("write");
  if (static_cast<size_t>(n) != bytes.size()) std::printf("write: %zd of %zu\n", n, bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return 2;
  const std::string dir = argv[1];
  const std::string a = dir + "/a", b = dir + "/b";

  const int outside = open("/dev/null", O_WRONLY);
  if (outside >= 0) {
    (void)!write(outside, "x", 1);
    close(outside);
  }

  const int fd = open(a.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Fail("open");
  WriteAll(fd, "0123456789");
  WriteAll(fd, "abcdef");
  if (fsync(fd) != 0) Fail("fsync");
  if (close(fd) != 0) Fail("close");

  struct stat st {};
  if (stat(a.c_str(), &st) != 0) Fail("stat");
  if (chmod(a.c_str(), 0600) != 0) Fail("chmod");
  if (rename(a.c_str(), b.c_str()) != 0) Fail("rename");

  DIR* d = opendir(dir.c_str());
  if (!d) Fail("opendir");
  int entries = 0;
  errno = 0;
  while (readdir(d)) ++entries;
  if (errno != 0) Fail("readdir");
  if (closedir(d) != 0) Fail("closedir");

  const int in = open(b.c_str(), O_RDONLY);
  if (in < 0) Fail("open");
  char buffer[16];
  const ssize_t got = read(in, buffer, sizeof buffer);
  if (got < 0) Fail("read");
  close(in);
  if (unlink(b.c_str()) != 0) Fail("unlink");

  std::printf("entries %d, read %zd, time %lld\n", entries, got, static_cast<long long>(time(nullptr)));
  if (argc < 3) return 0;
  const struct timespec second = {1, 0};
  nanosleep(&second, nullptr);
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::printf("after a second %lld\n", static_cast<long long>(now.tv_sec));
  return 0;
}
