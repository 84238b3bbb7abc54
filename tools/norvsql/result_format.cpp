// tools/norvsql/result_format.cpp -- the aligned table and the tab-separated lines.
#include "result_format.h"

#include <algorithm>

namespace {

// Prints a result in two forms. For the terminal, tableOfResult collects the fields and rows, and
// writeAligned turns each cell into its shown text, measures the columns and only then writes,
// because a width is known only after the last row. For scripts, writeTabSeparated needs no widths
// and writes straight from the result handle, passing names and values through writeEscaped.
const char* const NULL_SHOWN = "NULL";

// A value as the terminal shows it: tabs, newlines and other control bytes escaped.
std::string shownCell(const char* value) {
  if (value == nullptr) return NULL_SHOWN;
  std::string text;
  for (const char* p = value; *p; ++p) {
    // Unsigned, because with a signed char the bytes of UTF-8 text from 0x80 up would be negative
    // and pass the test for control bytes below.
    unsigned char c = (unsigned char)*p;
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      static const char hex[] = "0123456789abcdef";
      text += "\\x";
      // High half first, so the escape byte 0x1b is shown as \x1b.
      text += hex[c >> 4];
      text += hex[c & 15];
    } else {
      text += (char)c;
    }
  }
  return text;
}

// Characters a text takes on the terminal: UTF-8 continuation bytes take none.
size_t displayWidth(const std::string& text) {
  size_t width = 0;
  // The two bytes of "é", 0xc3 0xa9, count as one: the first gives 0xc0 under the mask, the second
  // 0x80.
  for (unsigned char c : text) width += (c & 0xc0) != 0x80;
  return width;
}

void appendPadded(std::string* line, const std::string& text, size_t width, bool right) {
  // `width` must be at least the width of the text, or this unsigned subtraction wraps to a huge
  // padding; writeAligned ensures it by taking the maximum over the header and all cells.
  size_t pad = width - displayWidth(text);
  if (right) line->append(pad, ' ');
  line->append(text);
  if (!right) line->append(pad, ' ');
}

// Writes a line of the table without blanks at its end.
void writeLine(FILE* out, std::string* line) {
  size_t end = line->find_last_not_of(' ');
  // Padding after a left-aligned last column goes away here; a line of nothing but blanks becomes
  // empty.
  line->resize(end == std::string::npos ? 0 : end + 1);
  line->push_back('\n');
  fputs(line->c_str(), out);
  line->clear();
}

// Writes one value of the script form with its escapes.
void writeEscaped(FILE* out, const char* value) {
  if (value == nullptr) {
    fputs("\\N", out);
    return;
  }
  // `run` marks the first byte not yet written, so plain stretches go out in one call. For a, tab,
  // b it writes "a", then the escape, moves `run` to the b and writes that at the terminating
  // zero. As backslashes are doubled, a value of the text \N comes out as \\N and can't be taken
  // for NULL.
  const char* run = value;
  for (const char* p = value;; ++p) {
    char c = *p;
    if (c != '\0' && c != '\t' && c != '\n' && c != '\\') continue;
    fwrite(run, 1, (size_t)(p - run), out);
    if (c == '\0') return;
    fputc('\\', out);
    fputc(c == '\t' ? 't' : c == '\n' ? 'n' : '\\', out);
    run = p + 1;
  }
}

}  // namespace

TextTable tableOfResult(NorvResult* result) {
  TextTable table;
  norvFieldSeek(result, 0);
  for (NorvField* field; (field = norvFetchField(result)) != nullptr;) {
    table.header.push_back(field->name);
    table.numeric.push_back(field->type == TYPE_INT || field->type == TYPE_REAL);
  }
  norvDataSeek(result, 0);
  for (char** row; (row = norvFetchRow(result)) != nullptr;)
    table.rows.emplace_back(row, row + result->numFields);
  return table;
}

void writeAligned(FILE* out, const TextTable& table) {
  const size_t columns = table.header.size();
  std::vector<std::vector<std::string>> cells;
  std::vector<size_t> widths(columns);
  for (size_t col = 0; col < columns; ++col) widths[col] = displayWidth(table.header[col]);
  for (const auto& row : table.rows) {
    cells.emplace_back();
    for (size_t col = 0; col < columns; ++col) {
      // Measured after escaping, so a tab counts as the two characters shown. A row shorter than
      // the header is filled up with NULL.
      cells.back().push_back(shownCell(col < row.size() ? row[col] : nullptr));
      widths[col] = std::max(widths[col], displayWidth(cells.back().back()));
    }
  }
  // Numbers are set to the right, everything else to the left.
  std::string line;
  // Builds up the shared `line`, which writeLine empties again for the next row. With the header
  // "id" and the values 7 and 1250 the column is 4 wide, and the 7 gets three blanks before it.
  auto addCell = [&](size_t col, const std::string& text) {
    if (col > 0) line += "  ";
    appendPadded(&line, text, widths[col], table.numeric[col]);
  };
  for (size_t col = 0; col < columns; ++col) addCell(col, table.header[col]);
  writeLine(out, &line);
  for (size_t col = 0; col < columns; ++col) {
    if (col > 0) line += "  ";
    line.append(widths[col], '-');
  }
  writeLine(out, &line);
  for (const auto& row : cells) {
    for (size_t col = 0; col < columns; ++col) addCell(col, row[col]);
    writeLine(out, &line);
  }
  fprintf(out, "(%zu rows)\n", table.rows.size());
}

void writeTabSeparated(FILE* out, NorvResult* result) {
  norvFieldSeek(result, 0);
  bool first = true;
  // `first` is cleared in the loop step, after the body has used it, so tabs stand only between
  // names.
  for (NorvField* field; (field = norvFetchField(result)) != nullptr; first = false) {
    if (!first) fputc('\t', out);
    writeEscaped(out, field->name);
  }
  fputc('\n', out);
  norvDataSeek(result, 0);
  for (char** row; (row = norvFetchRow(result)) != nullptr;) {
    for (int col = 0; col < result->numFields; ++col) {
      if (col > 0) fputc('\t', out);
      writeEscaped(out, row[col]);
    }
    fputc('\n', out);
  }
}
