// The per-run trace file: every open is listed in it; it is deleted after a complete run.
#include <cerrno>
#include <cstring>

#include "app/hints.h"
#include "app/run.h"
#include "platform/base/clock.h"
#include "platform/console/console.h"
#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "platform/fs/file_system.h"
#include "platform/base/text.h"
#include "state.h"

namespace korva {

namespace {
constexpr int TraceNameAttempts = 1000;

std::string CandidateName() {
  std::string digits = LongText(ToInt32(ClockSeconds()));
  const size_t keep = 8 - ProgramShortName.size();
  if (digits.size() > keep) digits = digits.substr(digits.size() - keep);
  return ProgramShortName + digits + ".LOG";
}

bool IsFree(const std::string& name) {
  OpenFile(name, "BINARY", "READ", TraceChannel, 0);
  const bool free = FileLength(TraceChannel) == 0;
  CloseFile(TraceChannel);
  return free;
}
}  // namespace

void TraceControl(std::string& traceFile, const std::string& action) {
  if (FindNoCase(action, "OPEN") > 0) {
    std::string name = CandidateName();
    for (int attempt = 1; !IsFree(name); ++attempt) {
      if (attempt >= TraceNameAttempts) Fatal("No free trace file name");
      // A new name comes with the next whole second of the clock.
      std::string next = name;
      while (next == name) {
        ClockWaitNextSecond();
        next = CandidateName();
      }
      name = next;
    }
    OpenFile(name, "OUTPUT", "", TraceChannel, 0);
    traceFile = name;
    g.traceHostPath = HostPath(name);
    SetQuitNote(TraceLeftNote());
    ConsoleLocate(24, 1);
    return;
  }
  CloseFile(TraceChannel);
  SetQuitNote("");
  std::string mainDir = g.mainDir;
  ChangeDirectory(mainDir);
  g.mainDir = PadText(mainDir, 40);
  // Deleted by the name it was created under, wherever MainDir points. The run's work
  // is complete and on disk by now: a trace that cannot be deleted is reported, and
  // the run still counts as complete.
  if (!g.traceHostPath.empty()) fs::Current().NameFile(g.traceHostPath, g.traceFile);
  const int error = g.traceHostPath.empty() ? 0 : fs::Current().Delete(g.traceHostPath);
  if (error != 0 && error != ENOENT)
    g.warnings.push_back("korva: warning: cannot delete the trace file " + g.traceHostPath + " (" +
                         std::strerror(error) + ")");
  ConsoleLocate(24, 1);
}

}  // namespace korva
