// --list: the catalogue as the selection screen would show it. The preparation
// phases run through the view (they rewrite korva.nam and may unlink link entries),
// which is then thrown away.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/preview.h"
#include "app/run.h"
#include "catalogue/catalogue.h"
#include "config/config.h"
#include "msgbase/msgbase.h"
#include "platform/changes.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/text.h"
#include "state.h"

namespace korva {

namespace {

struct ListRow {
  int32_t sub = 0, host = 0;
  std::string kind;
  bool isNew = false, hostChanged = false, hostedHere = false, subscribed = false;
  std::string base, title, topic;  // UTF-8
};

std::vector<ListRow> CatalogueRows() {
  std::vector<ListRow> rows;
  const int channel = FreeChannel();
  OpenFile(AreaNamePath(), "RANDOM", "READ", channel, AreaNameRecordLength);
  for (int32_t i = 1; i <= g.subCount; ++i) {
    ReadAreaRecord(channel, i);
    const SubscriptionEntry& e = g.subscriptionTable[i];
    ListRow row;
    row.sub = e.subNumber;
    row.host = e.hostNode;
    row.kind = SubKind(e.subNumber);
    row.isNew = e.historyState == 'N';
    row.hostChanged = e.historyState == 'C';
    row.hostedHere = HostedHere(i);
    row.subscribed = e.subscribed == 'Y';
    row.base = Cp437ToUtf8(TrimRight(g.areaRecord.baseName));
    row.title = Cp437ToUtf8(TrimRight(g.areaRecord.description));
    row.topic = Cp437ToUtf8(TrimRight(g.areaRecord.topic));
    rows.push_back(row);
  }
  CloseFile(channel);
  return rows;
}

std::string StatusWords(const ListRow& row) {
  std::string words;
  auto add = [&words](const char* word) { words += (words.empty() ? "" : " ") + std::string(word); };
  if (row.isNew) add("new");
  if (row.hostChanged) add("changed");
  if (row.hostedHere) add("host");
  return words;
}

std::vector<std::string> Cells(const ListRow& row) {
  return {std::to_string(row.sub), row.kind, StatusWords(row), row.subscribed ? "yes" : "no", row.base, row.title,
          row.topic};
}

// Columns on the screen: UTF-8 continuation bytes take none.
size_t Width(const std::string& text) {
  size_t width = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  return width;
}

std::string Table(const std::vector<ListRow>& rows, bool aligned) {
  std::vector<std::vector<std::string>> lines;
  if (aligned) lines.push_back({"SUB", "KIND", "STATUS", "SUBSCRIBED", "BASE", "TITLE", "TOPIC"});
  for (const ListRow& row : rows) lines.push_back(Cells(row));
  std::vector<size_t> widths(7, 0);
  for (const auto& line : lines)
    for (size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], Width(line[c]));
  std::string text;
  for (const auto& line : lines) {
    std::string out;
    for (size_t c = 0; c < line.size(); ++c) {
      if (!aligned) {
        out += (c ? "\t" : "") + line[c];
        continue;
      }
      if (c) out += "  ";
      const size_t pad = widths[c] - Width(line[c]);
      if (c == 0) out += std::string(pad, ' ') + line[c];  // numbers to the right
      else out += line[c] + (c + 1 < line.size() ? std::string(pad, ' ') : "");
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    text += out + "\n";
  }
  return text;
}

std::string Json(const std::vector<ListRow>& rows) {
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
  }
  nlohmann::ordered_json network = {{"id", g.networkId},
                                    {"name", Cp437ToUtf8(TrimRight(g.networkTable[g.networkId].name))},
                                    {"node", LocalNode()},
                                    {"coordinator", g.coordinatorNode}};
  const nlohmann::ordered_json whole = {{"network", network}, {"subs", subs}};
  return whole.dump(2) + "\n";
}

}  // namespace

int RunList(const std::string& commandLine, bool json) {
  std::vector<ListRow> rows;
  try {
    ConsoleStart(ConsoleFace::Memory);
    StartChanges(ChangeMode::View);
    StartRun(commandLine);  // the steps of a run up to the selection screen
    PrepareAreaInformation();
    rows = CatalogueRows();
    TraceControl(g.traceFile, "CLOSE");
    CloseAllFiles();
  } catch (const FatalError& error) {
    CloseAllFiles(true);
    StopChanges();
    ConsoleStop();
    std::fprintf(stderr, "%s\n", Cp437ToUtf8(error.what()).c_str());
    return 1;
  } catch (const std::exception& error) {
    CloseAllFiles(true);
    StopChanges();
    ConsoleStop();
    std::fprintf(stderr, "*** Fatal Error - %s ***\n", error.what());
    return 1;
  }
  StopChanges();
  ConsoleStop();
  const std::string text = json ? Json(rows) : Table(rows, isatty(STDOUT_FILENO) != 0);
  return WriteReport(text) ? 0 : 1;
}

}  // namespace korva
