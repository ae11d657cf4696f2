#pragma once
// What korva shows the operator as a table or as JSON: --show FILE decodes one of its
// record files or packets; the table and number helpers serve --list and the report.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace korva {

struct TableColumn {
  std::string heading;
  bool rightAligned = false;  // numbers
  bool narrowable = false;    // texts that may be cut (ending in "…") so a line fits
  size_t narrowest = 8;       // ... down to this many columns at most
};

using TableRow = std::vector<std::string>;  // UTF-8 cells, one for each column

// Aligned (for a terminal): a heading line, cells padded to their column, the
// narrowable columns cut, the last one first, until a line fits maxWidth (none below
// its narrowest or its heading; when that is not enough the lines stay long). Otherwise: one line a row, cells separated by tabs, nothing cut, no heading.
std::string RenderTable(const std::vector<TableColumn>& columns, const std::vector<TableRow>& rows, bool aligned,
                        size_t maxWidth = 80);
// Columns a UTF-8 text takes on the screen (continuation bytes take none).
size_t TextWidth(const std::string& utf8);
// The text cut to at most width columns, its last one "…" when anything was cut.
std::string CutTo(const std::string& text, size_t width);

// A number for JSON: a whole one as an integer (314, not 314.0), any other as it is.
nlohmann::ordered_json JsonNumber(double value);

// --show FILE: the records of FILE (a host path) as a table on a terminal, separated
// by tabs otherwise, JSON with json; which kind of file it is comes from its name.
// Reads only: no trace file, no lock. Returns the exit status.
int RunShow(const std::string& file, bool json);

}  // namespace korva
