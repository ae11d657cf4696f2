// Replays a run's file operations, as bench.py took them from strace, on a fresh copy
// of the tree: the same opens, reads, writes, flushes, renames and deletions, with
// nothing of the run's own work between them. It tells what the operations alone
// cost, whatever program makes them.
//
// Usage: io-replay OPS TRACED-ROOT COPY-ROOT MODE
//   OPS: one operation a line, fields split by tabs (see bench.py, replay_ops).
//   Paths under TRACED-ROOT are taken under COPY-ROOT.
//   MODE "none": no flushes. "grouped": the flushes met since the last rename or
//   deletion made together, on 16 threads, before the next one (the order a durable
//   run keeps). "end": every flush together at the end (no order kept at all).
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { MaxDescriptors = 65536, Threads = 16 };

static char data[64 << 20];
static int descriptors[MaxDescriptors];  // the traced run's descriptor -> ours
static int* waiting;                      // flushes put off, by duplicated descriptor
static size_t waitingCount, waitingRoom;

static void* FlushShare(void* first) {
  for (size_t i = (size_t)first; i < waitingCount; i += Threads) fsync(waiting[i]);
  return NULL;
}

static void FlushWaiting(void) {
  if (waitingCount == 0) return;
  pthread_t threads[Threads];
  const size_t n = waitingCount < Threads ? waitingCount : Threads;
  for (size_t i = 0; i < n; ++i) pthread_create(&threads[i], NULL, FlushShare, (void*)i);
  for (size_t i = 0; i < n; ++i) pthread_join(threads[i], NULL);
  for (size_t i = 0; i < waitingCount; ++i) close(waiting[i]);
  waitingCount = 0;
}

static void PutOff(int fd) {
  const int kept = dup(fd);
  if (kept < 0) {  // out of descriptors: what waits goes now, this one with it
    FlushWaiting();
    fsync(fd);
    return;
  }
  if (waitingCount == waitingRoom) {
    waitingRoom = waitingRoom ? 2 * waitingRoom : 1024;
    waiting = realloc(waiting, waitingRoom * sizeof *waiting);
    if (!waiting) abort();
  }
  waiting[waitingCount++] = kept;
}

static int Ours(long traced) { return traced >= 0 && traced < MaxDescriptors ? descriptors[traced] : -1; }

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: io-replay OPS TRACED-ROOT COPY-ROOT none|grouped|end\n");
    return 2;
  }
  FILE* ops = fopen(argv[1], "r");
  if (!ops) {
    perror(argv[1]);
    return 2;
  }
  const char *traced = argv[2], *copy = argv[3], *mode = argv[4];
  const int none = strcmp(mode, "none") == 0, grouped = strcmp(mode, "grouped") == 0;
  const size_t tracedLength = strlen(traced);
  memset(data, 'x', sizeof data);
  for (int i = 0; i < MaxDescriptors; ++i) descriptors[i] = -1;
  char line[16384], from[8192], to[8192];
  int failures = 0;
  while (fgets(line, sizeof line, ops)) {
    line[strcspn(line, "\n")] = '\0';
    char* fields[5] = {0};
    int count = 0;
    for (char* field = strtok(line, "\t"); field && count < 5; field = strtok(NULL, "\t")) fields[count++] = field;
    if (count == 0) continue;
#define PATH(out, in) \
  snprintf(out, sizeof out, "%s%s", copy, strncmp(in, traced, tracedLength) ? in : in + tracedLength)
    const char op = fields[0][0];
    const long a = count > 1 ? atol(fields[1]) : 0, b = count > 2 ? atol(fields[2]) : 0;
    const long c = count > 3 ? atol(fields[3]) : 0;
    const int fd = Ours(a);
    if (op == 'O' && count == 4) {  // descriptor, flags, path
      PATH(from, fields[3]);
      const int opened = open(from, (int)b | O_CLOEXEC, 0644);
      if (opened < 0) ++failures;
      if (a >= 0 && a < MaxDescriptors) descriptors[a] = opened;
    } else if (op == 'C') {
      if (fd >= 0) close(fd);
      if (a >= 0 && a < MaxDescriptors) descriptors[a] = -1;
    } else if (fd >= 0 && (op == 'r' || op == 'p' || op == 'w' || op == 'q')) {
      const size_t size = (size_t)b < sizeof data ? (size_t)b : sizeof data;
      ssize_t done = op == 'r' ? read(fd, data, size)
                     : op == 'p' ? pread(fd, data, size, c)
                     : op == 'w' ? write(fd, data, size)
                                 : pwrite(fd, data, size, c);
      if (done < 0) ++failures;
    } else if (op == 'S' && fd >= 0) {
      if (none) continue;
      if (strcmp(mode, "end") == 0 || grouped)
        PutOff(fd);
      else
        fsync(fd);
    } else if (op == 's' && fd >= 0 && !none) {
      sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    } else if (op == 'M' && fd >= 0) {
      fchmod(fd, (mode_t)b);
    } else if (op == 'T' && fd >= 0) {
      if (ftruncate(fd, b) != 0) ++failures;
    } else if (op == 'R' && count == 3) {
      if (grouped) FlushWaiting();
      PATH(from, fields[1]);
      PATH(to, fields[2]);
      if (rename(from, to) != 0) ++failures;
    } else if (op == 'U' && count == 2) {
      if (grouped) FlushWaiting();
      PATH(from, fields[1]);
      if (unlink(from) != 0) ++failures;
    }
  }
  FlushWaiting();
  fclose(ops);
  if (failures) fprintf(stderr, "io-replay: %d operations failed\n", failures);
  return failures ? 1 : 0;
}
