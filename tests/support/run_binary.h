#pragma once
// Runs the real korva binary (or another program) as a child process.
#include <map>
#include <string>
#include <vector>

namespace korva::test {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string directory;                       // working directory
  std::string input;                           // bytes on standard input (then end of input)
  std::map<std::string, std::string> setEnv;   // added to the environment
  std::vector<std::string> unsetEnv;           // removed from it
  int interruptAfterMs = -1;                   // send interruptSignal after this many milliseconds
  int interruptSignal = 2;                     // SIGINT
  std::string interruptWhenShown;              // ... and not before standard output holds this
  bool keepInputOpen = false;                  // standard input stays open (no end of input)
};

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options);
// The korva binary of this build.
RunResult RunKorva(const std::vector<std::string>& args, const RunOptions& options);
// The sample BBS of examples/ (its ZYNK folder) copied to the host directory zynk, its
// record files built; the result of the script that builds them.
RunResult MakeSampleBbs(const std::string& zynk);

}  // namespace korva::test
