// Requests received as host or co-ordinator (email.dat records and their subjects)
// and the subscriber lists they change.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "harness.h"
#include "platform/base/text.h"
#include "requests/requests.h"
#include "state.h"
#include "verify/verify.h"

namespace fs = std::filesystem;

namespace korva::fuzz {
namespace {

constexpr size_t RecordLength = MailRecordLength;
constexpr size_t SubjectAt = 268;
constexpr size_t SubjectWidth = 64;

// The members of the standard BBS's BBSLIST.NET.
const std::set<int32_t>& MemberNodes() {
  static const std::set<int32_t> members{1, 5, 12, 27, 40, 51};
  return members;
}

bool IsNodeLine(const std::string& line) { return !line.empty() && LongText(LongValue(line)) == line; }

// A request is marked by "Done " before its subject, in place; nothing else of the
// store changes, and SUBSLIST.NET and the subscriber lists only gain whole lines.
void CheckRequestsApplied(const std::string& store, const std::string& subsList) {
  const std::string after = Get("ZYNK/MSGS/EMAIL.DAT");
  Require(after.size() == store.size(), "email.dat changed its length");
  for (size_t at = 0; at < store.size(); at += RecordLength) {
    const size_t length = std::min(RecordLength, store.size() - at);
    const std::string before = store.substr(at, length), now = after.substr(at, length);
    if (before == now) continue;
    Require(length == RecordLength, "a partial record was written to");
    Require(before.compare(0, SubjectAt, now, 0, SubjectAt) == 0 &&
                before.compare(SubjectAt + SubjectWidth, std::string::npos, now, SubjectAt + SubjectWidth,
                               std::string::npos) == 0,
            "a request was changed outside its subject");
    Require(now.substr(SubjectAt, SubjectWidth) == PadText("Done " + before.substr(SubjectAt, SubjectWidth), 64),
            "a request's subject was not marked done as it was");
  }
  const std::string list = Get("ZYNK/NET1/SUBSLIST.NET");
  Require(list.compare(0, subsList.size(), subsList) == 0, "SUBSLIST.NET lost lines");
  for (const std::string& line : TextLines(list.substr(subsList.size())))
    Require(IsSubLine(line), "a created sub's line is not a sub line");
  for (const auto& entry : fs::directory_iterator(Tree().Path("ZYNK/NET1"))) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 2 || name[0] != 'K' || name[1] < '1' || name[1] > '9') continue;
    for (const std::string& line : TextLines(Get("ZYNK/NET1/" + name)))
      Require(IsNodeLine(line), "subscriber list " + name + " holds a line that is no node: " + line);
  }
}

void ApplyRequests(const std::string& store) {
  Put("ZYNK/MSGS/EMAIL.DAT", store);
  const std::string subsList = Get("ZYNK/NET1/SUBSLIST.NET");
  ReadSubsList();
  ProcessRemoteRequests();
  CheckRequestsApplied(store, subsList);
}

void RunEmail(const std::string& input) {
  FreshBbs();
  ApplyRequests(input);
}

// First line: the sender's address; each further line the subject of one request.
void RunSubject(const std::string& input) {
  FreshBbs();
  const size_t end = input.find('\n');
  const std::string sender = input.substr(0, end);
  std::string store;
  if (end != std::string::npos) {
    size_t at = end + 1;
    while (at <= input.size()) {
      const size_t next = std::min(input.find('\n', at), input.size());
      store += MailBytes("KORVA AreaFix", sender, 1, input.substr(at, next - at), 1);
      at = next + 1;
    }
  }
  ApplyRequests(store);
}

// Lines as ReadLine gives them: up to LF, one CR before it dropped, 1A ends the text.
// Only used on inputs without lone CRs, where both line readers agree.
bool HasLoneCr(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) return true;
  return false;
}

std::vector<std::string> Without(std::vector<std::string> lines, const std::string& node) {
  std::erase(lines, node);
  return lines;
}

// The hosted sub 100027's list: a node is removed wherever it stands, added once at
// the end; other lines stay as they are, in order.
void RunSubscriberList(const std::string& input) {
  FreshBbs("NETWORKID=1 /AUTO /VERIFY");
  const std::string path = "ZYNK/NET1/K100027.NET";
  Put(path, input);
  const bool exact = !HasLoneCr(input.substr(0, input.find('\x1a')));
  const std::vector<std::string> before = TextLines(input);

  RemoveSubscriber(100027, 12);
  if (exact) Require(TextLines(Get(path)) == Without(before, "12"), "removing node 12 changed other lines");
  AddSubscriber(100027, 51);
  std::vector<std::string> want = Without(Without(before, "12"), "51");
  want.push_back("51");
  if (exact) Require(TextLines(Get(path)) == want, "adding node 51 did not add exactly its line");

  // Verification keeps the members of BBSLIST.NET only (the list is rewritten only
  // when a node is dropped, so a kept line keeps its spelling).
  ReadSubsList();
  VerifySubscribers();
  if (exact)
    for (const std::string& line : TextLines(Get(path)))
      Require(MemberNodes().count(LongValue(line)) != 0, "verified subscriber list holds a line that is no member: " + line);
}

const Registration email{"email", RunEmail, RecordLength * 16};
const Registration subject{"subject", RunSubject, 2048};
const Registration sublist{"sublist", RunSubscriberList, 1 << 14};

}  // namespace
}  // namespace korva::fuzz
