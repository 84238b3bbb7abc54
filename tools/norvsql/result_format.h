// tools/norvsql/result_format.h -- how norvsql prints results: the aligned table of the terminal
// and the tab-separated lines of scripts.
#ifndef NORV_TOOLS_NORVSQL_RESULT_FORMAT_H
#define NORV_TOOLS_NORVSQL_RESULT_FORMAT_H

#include <stdio.h>

#include <string>
#include <vector>

#include "norv.h"

// A table to print: a header, rows of cells (a null cell is an SQL NULL) and the columns whose
// cells are numbers (set to the right).
struct TextTable {
  std::vector<std::string> header;
  std::vector<bool> numeric;
  std::vector<std::vector<const char*>> rows;
};

// The table of a result handle's fields and rows. The cells point into the handle.
TextTable tableOfResult(NorvResult* result);

// The terminal form: the header, a rule of dashes, one line per row with the columns aligned
// (NULL shown as NULL; tabs, newlines and other control bytes in values shown escaped so the
// columns stay straight), then "(N rows)".
void writeAligned(FILE* out, const TextTable& table);

// The script form: a header line of field names, then one line per row; the values are separated
// by tabs, with tab, newline and backslash written \t, \n and \\, and NULL written \N.
void writeTabSeparated(FILE* out, NorvResult* result);

#endif
