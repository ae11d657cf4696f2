// Tables and JSON numbers for what korva shows the operator.
#include "app/show.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace korva {

namespace {

constexpr size_t NarrowestCut = 8;
const std::string Ellipsis = "\u2026";

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The text cut to width columns, its last one an ellipsis when anything was cut.
std::string CutTo(const std::string& text, size_t width) {
  if (TextWidth(text) <= width) return text;
  size_t end = 0, columns = 0;
  while (end < text.size() && columns + 1 < width) {
    ++end;
    while (end < text.size() && Continuation(text[end])) ++end;
    ++columns;
  }
  return text.substr(0, end) + Ellipsis;
}

}  // namespace

size_t TextWidth(const std::string& utf8) {
  return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return !Continuation(c); }));
}

std::string RenderTable(const std::vector<TableColumn>& columns, const std::vector<TableRow>& rows, bool aligned,
                        size_t maxWidth) {
  std::string text;
  if (!aligned) {
    for (const TableRow& row : rows) {
      for (size_t c = 0; c < row.size(); ++c) text += (c ? "\t" : "") + row[c];
      text += "\n";
    }
    return text;
  }
  std::vector<size_t> widths(columns.size(), 0);
  for (size_t c = 0; c < columns.size(); ++c) widths[c] = TextWidth(columns[c].heading);
  for (const TableRow& row : rows)
    for (size_t c = 0; c < row.size() && c < widths.size(); ++c) widths[c] = std::max(widths[c], TextWidth(row[c]));
  constexpr size_t Gap = 2;
  auto total = [&widths] {
    size_t sum = 0;
    for (const size_t w : widths) sum += w;
    return sum + Gap * (widths.empty() ? 0 : widths.size() - 1);
  };
  // The last narrowable column gives way first, down to its narrowest, then the one
  // before it: the leading texts (a title before its topic) keep the most.
  for (size_t c = columns.size(); c-- > 0 && total() > maxWidth;) {
    if (!columns[c].narrowable) continue;
    const size_t narrowest = std::max(NarrowestCut, TextWidth(columns[c].heading));
    const size_t excess = total() - maxWidth;
    if (widths[c] > narrowest) widths[c] -= std::min(excess, widths[c] - narrowest);
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (size_t c = 0; c < columns.size(); ++c) {
      const std::string cell = CutTo(c < cells.size() ? cells[c] : "", widths[c]);
      const std::string pad(widths[c] - TextWidth(cell), ' ');
      if (c) out += std::string(Gap, ' ');
      out += columns[c].rightAligned ? pad + cell : cell + pad;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "\n";
  };
  std::vector<std::string> headings;
  for (const TableColumn& column : columns) headings.push_back(column.heading);
  text += line(headings);
  for (const TableRow& row : rows) text += line(row);
  return text;
}

nlohmann::ordered_json JsonNumber(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15)
    return static_cast<int64_t>(value);
  return value;
}

}  // namespace korva
