// The start of korva_crash, the program of the power-cut tests: korva's own main, linked
// with this file, which stacks the crash layer over the host's file system before main
// runs. Settings from the environment:
//   KORVA_CRASH_AT      cut the power just before the k-th counted operation; one more
//                       than the run's operations cuts it as the run exits
//   KORVA_CRASH_WRITES  "drop" (the default) or "tear": what a cut leaves of the writes
//                       no flush covered
//   KORVA_CRASH_NOTE    file that receives one line naming the operation cut before
//   KORVA_CRASH_COUNTS  file that receives "power N" at exit: the cut points of the run
//                       (its operations and its exit)
// A cut puts the tree back to what the disk would hold and ends the process with
// SIGKILL, as a lost power supply ends it: nothing of the program runs after it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/crash_file_system.h"

namespace {

korva::test::CrashFileSystem* layer = nullptr;
long cutAt = 0;
korva::test::CutWrites cutWrites = korva::test::CutWrites::Drop;

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void Stop(const std::string& what) {
  const std::string note = Setting("KORVA_CRASH_NOTE");
  if (!note.empty()) {
    if (FILE* out = std::fopen(note.c_str(), "w")) {
      std::fprintf(out, "power %s\n", what.c_str());
      std::fclose(out);
    }
  }
  kill(getpid(), SIGKILL);
  _exit(128 + SIGKILL);
}

void AtExit() {
  const long operations = layer->Operations();
  const std::string counts = Setting("KORVA_CRASH_COUNTS");
  if (!counts.empty()) {
    if (FILE* out = std::fopen(counts.c_str(), "w")) {
      std::fprintf(out, "power %ld\n", operations + 1);
      std::fclose(out);
    }
  }
  if (cutAt == operations + 1) {
    layer->PowerCut(cutWrites);
    Stop("exit");
  }
}

struct Start {
  Start() {
    // The host's file system is made first, so that it outlives the exit handler.
    korva::fs::FileSystem& host = korva::fs::Host();
    layer = new korva::test::CrashFileSystem(host);  // lives as long as the process
    cutAt = std::atol(Setting("KORVA_CRASH_AT").c_str());
    cutWrites = Setting("KORVA_CRASH_WRITES") == "tear" ? korva::test::CutWrites::Tear : korva::test::CutWrites::Drop;
    if (cutAt > 0) layer->CutBefore(cutAt, cutWrites, Stop);
    korva::fs::Use(layer);
    std::atexit(AtExit);
  }
} start;

}  // namespace
