// --list: the catalogue as the selection screen would show it. The preparation
// phases run through the view (they rewrite korva.nam and may unlink link entries),
// which is then thrown away.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/preview.h"
#include "app/run.h"
#include "app/show.h"
#include "catalogue/catalogue.h"
#include "config/config.h"
#include "msgbase/msgbase.h"
#include "platform/fs/changes.h"
#include "platform/console/console.h"
#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "platform/base/text.h"
#include "requests/receipts.h"
#include "state.h"

namespace korva {

namespace {

// One catalogue line, held as copies: the rows are printed after RunList has closed the files and
// dropped the view.
struct ListRow {
  int32_t sub = 0, host = 0;
  std::string kind;
  // isNew and hostChanged come from the same historyState letter, so at most one of them is true;
  // hostedHere is independent of both.
  bool isNew = false, hostChanged = false, hostedHere = false, subscribed = false;
  std::string base, title, topic;  // UTF-8
  // The latest request for the sub, if any (kept apart: most subs have none).
  std::shared_ptr<const MailedEntry> request;
};

// With --receipts, or once the network has a record of receipts: each sub's request.
bool ShowRequests() { return g.receipts || ReceiptRecordExists(); }

// Needs g.subCount and g.subscriptionTable already filled, so RunList calls it only after the
// preparation. If a read throws, the CloseFile below is skipped and RunList's handler closes the
// channel.
std::vector<ListRow> CatalogueRows(bool requests) {
  std::vector<ListRow> rows;
  // A negative count cast to size_t would become a huge reservation and throw; with 0 the loop
  // simply does not run.
  rows.reserve(static_cast<size_t>(std::max(g.subCount, 0)));
  const ReceiptRecord record = requests ? LoadReceiptRecord() : ReceiptRecord{};
  const int channel = FreeChannel();
  OpenFile(AreaNamePath(), "RANDOM", "READ", channel, AreaNameRecordLength);
  // Counted from 1: entry i of the subscription table belongs to record i of the area name file.
  for (int32_t i = 1; i <= g.subCount; ++i) {
    // Each read replaces g.areaRecord, so its texts must be copied into the row before the next
    // pass.
    ReadAreaRecord(channel, i);
    const SubscriptionEntry& e = g.subscriptionTable[i];
    ListRow row;
    row.sub = e.subNumber;
    row.host = e.hostNode;
    row.kind = SubKind(e.subNumber);
    row.isNew = e.historyState == 'N';
    row.hostChanged = e.historyState == 'C';
    // Takes the table index, unlike SubKind above, which takes the sub number.
    row.hostedHere = HostedHere(i);
    row.subscribed = e.subscribed == 'Y';
    row.base = Cp437ToUtf8(TrimRight(g.areaRecord.baseName));
    row.title = Cp437ToUtf8(TrimRight(g.areaRecord.description));
    row.topic = Cp437ToUtf8(TrimRight(g.areaRecord.topic));
    // The entry is copied because record ends with this function while the rows live on.
    if (const MailedEntry* request = LatestRequestFor(record, e.subNumber))
      row.request = std::make_shared<const MailedEntry>(*request);
    rows.push_back(std::move(row));
  }
  CloseFile(channel);
  return rows;
}

// Joins the words that apply with single blanks: a new sub hosted here gives "new host", one with
// no flag an empty cell.
std::string StatusWords(const ListRow& row) {
  std::string words;
  auto add = [&words](const char* word) { words += (words.empty() ? "" : " ") + std::string(word); };
  if (row.isNew) add("new");
  if (row.hostChanged) add("changed");
  if (row.hostedHere) add("host");
  return words;
}

// The order of the cells must match the columns in Table; a cell added here needs its column
// there.
TableRow Cells(const ListRow& row, bool requests) {
  TableRow cells = {std::to_string(row.sub), std::to_string(row.host), row.kind, StatusWords(row),
                    row.subscribed ? "yes" : "no", row.base};
  if (requests) cells.push_back(row.request ? Cp437ToUtf8(RequestStateText(*row.request)) : "none");
  cells.push_back(row.title);
  cells.push_back(row.topic);
  return cells;
}

// Numbers in full; the title (then the topic) cut when a line would pass 80 columns.
std::string Table(const std::vector<ListRow>& rows, bool aligned, bool requests) {
  std::vector<TableColumn> columns = {{"SUB", true},   {"HOST", true}, {"KIND"},
                                      {"STATUS"},      {"SUBSCR"},     {"BASE"},
                                      {"TITLE", false, true}, {"TOPIC", false, true}};
  // SUB to BASE take places 0 to 5, so REQUEST goes in at 6, before TITLE, just where Cells puts
  // its value.
  if (requests) columns.insert(columns.begin() + 6, TableColumn{"REQUEST"});
  std::vector<TableRow> cells;
  cells.reserve(rows.size());
  for (const ListRow& row : rows) cells.push_back(Cells(row, requests));
  return RenderTable(columns, cells, aligned);
}

// The sub's request as JSON: its state, and what the record says of it.
nlohmann::ordered_json RequestJson(const std::shared_ptr<const MailedEntry>& request) {
  if (!request) return {{"state", "none"}};
  const MailedEntry& e = *request;
  nlohmann::ordered_json json = {{"state", RequestStateWord(e.state)}, {"kind", e.kind}, {"node", e.node},
                                 {"mailed", e.mailed}};
  // A waiting request gets neither this key nor the reason; a refused one gets both.
  if (e.state != RequestState::Waiting) json["settled"] = e.settled;
  if (e.state == RequestState::Refused) json["reason"] = Cp437ToUtf8(RefusalSentence(e));
  return json;
}

std::string Json(const std::vector<ListRow>& rows, bool requests) {
  // Made an array explicitly, so that an empty catalogue prints as [] and not as null.
  nlohmann::ordered_json subs = nlohmann::ordered_json::array();
  for (const ListRow& row : rows) {
    subs.push_back({{"sub", row.sub},
                    {"kind", row.kind},
                    {"host", row.host},
                    {"new", row.isNew},
                    {"hostChanged", row.hostChanged},
                    {"hostedHere", row.hostedHere},
                    {"subscribed", row.subscribed},
                    {"base", row.base},
                    {"title", row.title},
                    {"topic", row.topic}});
    // The key is left out altogether when requests are not shown; "none" means they are shown and
    // this sub has none.
    if (requests) subs.back()["request"] = RequestJson(row.request);
  }
  nlohmann::ordered_json network = {{"id", g.networkId},
                                    {"name", Cp437ToUtf8(TrimRight(g.networkTable[g.networkId].name))},
                                    {"node", JsonNumber(LocalNode())},
                                    {"coordinator", g.coordinatorNode}};
  const nlohmann::ordered_json whole = {{"network", network}, {"subs", subs}};
  // dump() ends without a newline, so one is added.
  return whole.dump(2) + "\n";
}

}  // namespace

int RunList(const std::string& commandLine, bool json) {
  std::vector<ListRow> rows;
  bool requests = false;
  try {
    ConsoleStart(ConsoleFace::Memory);
    // Must come before StartRun, or the files rewritten by the preparation would be changed on
    // disk.
    StartChanges(ChangeMode::View);
    StartRun(commandLine);  // the steps of a run up to the selection screen
    PrepareAreaInformation();
    // Asked once and kept, so that the loading of the rows and the layout of the output agree.
    requests = ShowRequests();
    rows = CatalogueRows(requests);
    TraceControl(g.traceFile, "CLOSE");
    CloseAllFiles();
  } catch (const FatalError& error) {
    // The files are closed while the view still stands, and the console is stopped before the
    // message is printed.
    CloseAllFiles(true);
    StopChanges();
    ConsoleStop();
    std::fprintf(stderr, "%s\n", Cp437ToUtf8(error.what()).c_str());
    return 1;
  } catch (const std::exception& error) {
    CloseAllFiles(true);
    StopChanges();
    ConsoleStop();
    // A FatalError already carries its whole line; any other exception has only its reason, which
    // is wrapped here to look the same.
    std::fprintf(stderr, "*** Fatal Error - %s ***\n", error.what());
    return 1;
  }
  StopChanges();
  ConsoleStop();
  // Columns are aligned only when standard output is a terminal; a pipe or a file gets the
  // unaligned form.
  const std::string text = json ? Json(rows, requests) : Table(rows, isatty(STDOUT_FILENO) != 0, requests);
  return WriteReport(text) ? 0 : 1;
}

}  // namespace korva
