#pragma once
// Three BBS trees of one network on this host, run by the real korva binary, with
// korva-mail carrying the mail between them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "requests/requests.h"
#include "support/run_binary.h"
#include "support/test_support.h"

namespace korva::test {

inline const std::string MailTool = std::string(KORVA_TOOLS_DIR) + "/korva-mail";

// Keys on standard input in plain mode.
inline const std::string Down = "\x1b[B";
// Answers to the message-base creation dialog: group A, 200 messages, levels 10 and
// 20, no minimum age, no access flag, no tagline, Handle, no random title, no QWK
// conference, no moderator, no net validation.
inline const std::string NewBaseAnswers = "A200\n10\n20\n0\n\n0\nH0\n0\n0\nN";

inline RunResult Korva(const TempTree& tree, const std::string& switches, const std::string& keys = "") {
  RunOptions options;
  options.directory = tree.Path("ZYNK");
  options.setEnv = {{"KORVA_DRIVE_C", tree.Root()}};
  options.input = keys;
  std::vector<std::string> args = {"NETWORKID=1"};
  if (!switches.empty()) args.push_back(switches);
  RunResult run = RunKorva(args, options);
  EXPECT_EQ(run.status, 0) << "korva " << switches << " in " << tree.Root() << "\n" << run.out << run.err;
  return run;
}

inline RunResult MailCommand(const std::vector<std::string>& args) { return RunProgram(MailTool, args, RunOptions{}); }

// The messages of a mail packet; a missing packet holds none.
inline std::vector<MailRecord> PacketMessages(const TempTree& tree, const std::string& relative) {
  std::vector<MailRecord> messages;
  if (!tree.Exists(relative)) return messages;
  const std::string bytes = tree.Read(relative);
  for (size_t at = 0; at + MailRecordLength <= bytes.size();) {
    messages.push_back(DecodeMail(bytes.substr(at, MailRecordLength)));
    at += MailRecordLength + static_cast<size_t>(messages.back().textLength);
  }
  return messages;
}

// The subjects of an e-mail store, trailing blanks removed.
inline std::vector<std::string> StoreSubjects(const TempTree& tree, const std::string& relative) {
  std::vector<std::string> subjects;
  const std::string bytes = tree.Read(relative);
  for (size_t at = 0; at + MailRecordLength <= bytes.size(); at += MailRecordLength) {
    std::string subject = DecodeMail(bytes.substr(at, MailRecordLength)).subject;
    subject.erase(subject.find_last_not_of(' ') + 1);
    subjects.push_back(subject);
  }
  return subjects;
}

inline size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace korva::test
