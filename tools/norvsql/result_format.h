// tools/norvsql/result_format.h -- how norvsql prints results: the aligned table of the terminal
// (or its expanded form, one block per row), the tab-separated lines of scripts, and the
// unaligned, CSV and JSON forms that -A, --csv, --json and \format choose.
#ifndef NORV_TOOLS_NORVSQL_RESULT_FORMAT_H
#define NORV_TOOLS_NORVSQL_RESULT_FORMAT_H

#include <stdio.h>

#include <string>
#include <vector>

#include "norv.h"

// A table to print: a header, rows of cells (a null cell is an SQL NULL) and the columns whose
// cells are numbers (set to the right, and bare numbers in JSON).
struct TextTable {
  std::vector<std::string> header;
  std::vector<bool> numeric;
  std::vector<std::vector<const char*>> rows;
};

enum OutputFormat {
  FORMAT_ALIGNED,    // the terminal's table
  FORMAT_TAB,        // the script form: tab-separated with escapes, NULL as \N
  FORMAT_UNALIGNED,  // values joined by a separator ("|" unless -F gives one), NULL empty
  FORMAT_CSV,        // RFC 4180: CRLF line ends, fields quoted where they must be, NULL empty
  FORMAT_JSON,       // one array of objects per result, numbers bare, NULL as null
};

struct OutputSettings {
  OutputFormat format = FORMAT_ALIGNED;
  bool tuplesOnly = false;  // -t: no header and no row count
  bool expanded = false;    // \x: the aligned form as one block per row
  std::string separator = "|";
};

// The format named `name` (aligned, unaligned, csv, json, tab). False for any other name.
bool formatByName(const std::string& name, OutputFormat* format);
const char* formatName(OutputFormat format);

// The table of a result handle's fields and rows. The cells point into the handle.
TextTable tableOfResult(NorvResult* result);

// Columns a text takes on the terminal: UTF-8 decoded, wide East Asian characters and emoji
// count two, combining marks and other zero-width characters none, a stray byte one.
size_t displayWidth(const std::string& text);

// Writes `table` as `settings` say. The aligned form: the header, a rule of dashes, one line per
// row with the columns aligned by display width (NULL shown as NULL; control bytes in values shown
// escaped so the columns stay straight), then "(1 row)" or "(N rows)".
void writeTable(FILE* out, const TextTable& table, const OutputSettings& settings);

// The script form straight from a result handle: a header line of field names (unless
// `tuplesOnly`), then one line per row; the values are separated by tabs, with tab, newline and
// backslash written \t, \n and \\, and NULL written \N.
void writeTabSeparated(FILE* out, NorvResult* result, bool tuplesOnly);

// One CSV field as RFC 4180 writes it: quoted (with its quotes doubled) when it holds a comma, a
// quote, a line end or is empty; an SQL NULL is the empty unquoted field.
void appendCsvField(std::string* line, const char* value);

#endif
