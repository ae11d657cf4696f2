/*
 * Starts a program as a child process with its three standard streams on pipes, feeds it input
 * while collecting both outputs, and returns them with its exit status. One poll loop serves all
 * the pipes, so the child can fill one while the parent still has input to write to another. The
 * loop ends when both outputs reach end of file or the time limit passes; then the child is
 * reaped.
 */
#include "support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#ifndef KORVA_BINARY
#define KORVA_BINARY "korva"
#endif

namespace korva::test {

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The duplicates on 0, 1 and 2 remain. Closing in[1] matters here: a child holding its own
    // write end would not see end of input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // The child starts with the signal dispositions of a shell's foreground job,
    // whatever the test runner was started with.
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
    // A blocked signal stays blocked across fork and exec, so the mask is emptied too.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Status 126 means the directory could not be entered, 127 below that the program could not be
    // started.
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
    for (const auto& name : options.unsetEnv) unsetenv(name.c_str());
    for (const auto& [name, value] : options.setEnv) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // Reads from out[0] and err[0] report end of file only once the parent's copies of the write
  // ends are closed.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Writing to a child that has already exited now fails with EPIPE instead of ending the test
  // runner.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  RunResult result;
  bool outOpen = true, errOpen = true, inOpen = true;
  const auto start = std::chrono::steady_clock::now();
  bool interrupted = false;
  while (outOpen || errOpen) {
    // Tested before polling, so empty input (0 == 0) gives end of input in the first round.
    if (inOpen && written == options.input.size() && !options.keepInputOpen) {
      close(in[1]);
      inOpen = false;
    }
    pollfd fds[3];
    int n = 0;
    int outAt = -1, errAt = -1, inAt = -1;
    if (outOpen) fds[outAt = n++] = {out[0], POLLIN, 0};
    if (errOpen) fds[errAt = n++] = {err[0], POLLIN, 0};
    if (inOpen && written < options.input.size()) fds[inAt = n++] = {in[1], POLLOUT, 0};
    // The 50 ms timeout keeps the time checks below running while the child is silent.
    poll(fds, static_cast<nfds_t>(n), 50);
    char buffer[4096];
    auto drain = [&](int at, int fd, std::string& into, bool& open) {
      if (at >= 0 && (fds[at].revents & (POLLIN | POLLHUP))) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
          open = false;
        else
          into.append(buffer, static_cast<size_t>(got));
      }
    };
    drain(outAt, out[0], result.out, outOpen);
    drain(errAt, err[0], result.err, errOpen);
    if (inAt >= 0 && (fds[inAt].revents & (POLLOUT | POLLERR))) {
      const ssize_t put = write(in[1], options.input.data() + written, options.input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      // The child no longer reads: counting the input as delivered lets the next round close the
      // pipe.
      if (put < 0 && errno != EAGAIN) written = options.input.size();
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Searches all output so far, so a text split over two reads is still found.
    const bool shown = options.interruptWhenShown.empty() || result.out.find(options.interruptWhenShown) != std::string::npos;
    if (!interrupted && options.interruptAfterMs >= 0 && elapsed >= options.interruptAfterMs && shown) {
      kill(pid, options.interruptSignal);
      interrupted = true;
    }
    if (elapsed > 60000) {  // a hung child must not hang the suite
      kill(pid, SIGKILL);
      break;
    }
  }
  if (inOpen) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by SIGKILL, number 9, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult RunKorva(const std::vector<std::string>& args, const RunOptions& options) {
  return RunProgram(KORVA_BINARY, args, options);
}

RunResult MakeSampleBbs(const std::string& zynk) {
  std::filesystem::copy(std::string(KORVA_SOURCE_DIR) + "/examples/sample/ZYNK", zynk,
                        std::filesystem::copy_options::recursive);
  return RunProgram("/usr/bin/python3", {std::string(KORVA_SOURCE_DIR) + "/examples/make_binaries.py", zynk}, {});
}

}  // namespace korva::test
