// Key input: the byte decoder of the plain and in-memory consoles, line input, and the
// selection screen with its creation dialog driven by the keys of the input.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "catalogue/catalogue.h"
#include "harness.h"
#include "msgbase/msgbase.h"
#include "platform/console/console.h"
#include "platform/console/console_internal.h"
#include "platform/base/record.h"
#include "requests/requests.h"
#include "state.h"
#include "ui/select_areas.h"

namespace korva::fuzz {
namespace {

bool KnownKey(const std::string& key) {
  if (key.size() == 1) return true;
  for (const std::string* known :
       {&KeyUp, &KeyDown, &KeyPageUp, &KeyPageDown, &KeyHome, &KeyEnd, &console_internal::KeyUnused})
    if (key == *known) return true;
  return false;
}

// A file descriptor closed when the run leaves, also by a fatal error.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

int NullOutput() {
  static const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

// The first byte chooses the face (in memory or plain, keys from a file) and whether
// single keys or whole lines are read; the rest are the keyboard's bytes. Every read
// takes at least one byte, so the reads end with "Keyboard input ended".
void RunKeys(const std::string& input) {
  const unsigned mode = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % 4;
  const std::string bytes = input.empty() ? std::string() : input.substr(1);
  Descriptor keys{-1};
  if (mode >= 2) {
    Put("keys.in", bytes);
    keys.fd = open(Tree().Path("keys.in").c_str(), O_RDONLY | O_CLOEXEC);
    Require(keys.fd >= 0, "cannot open the key file");
    ConsoleStart(ConsoleFace::Plain, keys.fd, NullOutput());
  } else {
    ConsoleStart(ConsoleFace::Memory);
    ConsoleFeedKeys(bytes);
  }
  const bool lines = mode % 2 == 1;
  for (size_t reads = 0;; ++reads) {
    Require(reads <= bytes.size() + 1, "a key read took no input");
    if (lines) {
      const std::string line = ConsoleInputLine();
      for (const char c : line)
        Require(static_cast<unsigned char>(c) >= 32 && c != 127, "a control byte in a typed line");
    } else {
      Require(KnownKey(ConsoleGetKey()), "a key the program does not know");
    }
  }
}

// Whole messages only: each record followed by exactly the text it announces.
void CheckPacket(const std::string& name) {
  const std::string bytes = Get("ZYNK/DATA/" + name);
  size_t at = 0;
  while (at < bytes.size()) {
    Require(bytes.size() - at >= static_cast<size_t>(MailRecordLength), name + " ends inside a record");
    const int32_t length = DecodeMail(bytes.substr(at, MailRecordLength)).textLength;
    at += MailRecordLength;
    Require(length >= 0 && bytes.size() - at >= static_cast<size_t>(length), name + " ends inside a text");
    at += static_cast<size_t>(length);
  }
}

// An interactive run from the selection screen to the changes it asked for. The input
// is the keys, optionally followed by a separator and the SUBSLIST.NET to list.
void RunScreen(const std::string& input) {
  FreshBbs("NETWORKID=1");
  const std::vector<std::string> parts = SplitParts(input, 2);
  if (input.find(PartSeparator) != std::string::npos) Put("ZYNK/NET1/SUBSLIST.NET", parts[1]);
  const std::string database = Get("ZYNK/DATABASE.CFG");
  ReadSubsList();
  LoadHistory();
  LinkMessageBases();
  FindCoordinator();
  ConsoleFeedKeys(parts[0]);
  try {
    SelectAreas();
    MakeSubscriptionChanges();
  } catch (...) {
    CheckPacket("SPOOL.NET");
    CheckPacket("LOCAL.NET");
    throw;
  }
  const std::string after = Get("ZYNK/DATABASE.CFG");
  Require(after.size() >= database.size() && after.size() % MessageBaseRecordLength == 0,
          "database.cfg lost records or holds a torn one");
  CheckPacket("SPOOL.NET");
  CheckPacket("LOCAL.NET");
  SaveHistory();
}

const Registration keys{"keys", RunKeys, 4096};
const Registration screen{"screen", RunScreen, 4096};

}  // namespace
}  // namespace korva::fuzz
