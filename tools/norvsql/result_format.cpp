// tools/norvsql/result_format.cpp -- the aligned table and its expanded form, and the
// tab-separated, unaligned, CSV and JSON forms.
#include "result_format.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

namespace {

// Used by the aligned and expanded forms. The other forms write an SQL NULL in their own way: \N,
// an empty field or null.
const char* const NULL_SHOWN = "NULL";

// A run of code points, both ends included. The tables of these must be sorted and free of
// overlaps, because inRanges() searches them by halves; a new range has to go in at its place.
struct CodeRange {
  uint32_t first, last;
};

// Characters that take no column: combining marks, zero-width spaces and joiners, variation
// selectors.
const CodeRange ZERO_WIDTH[] = {
    {0x0300, 0x036f}, {0x0483, 0x0489}, {0x0591, 0x05bd},   {0x0610, 0x061a}, {0x064b, 0x065f},
    {0x0e31, 0x0e31}, {0x0e34, 0x0e3a}, {0x0e47, 0x0e4e},   {0x1ab0, 0x1aff}, {0x1dc0, 0x1dff},
    {0x200b, 0x200f}, {0x202a, 0x202e}, {0x2060, 0x2064},   {0x20d0, 0x20ff}, {0xfe00, 0xfe0f},
    {0xfe20, 0xfe2f}, {0xfeff, 0xfeff}, {0xe0100, 0xe01ef},
};

// Characters that take two columns: East Asian wide and full-width forms, and emoji.
const CodeRange DOUBLE_WIDTH[] = {
    {0x1100, 0x115f},   {0x231a, 0x231b},   {0x2329, 0x232a},   {0x23e9, 0x23ec},
    {0x23f0, 0x23f0},   {0x23f3, 0x23f3},   {0x25fd, 0x25fe},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267f, 0x267f},   {0x2693, 0x2693},   {0x26a1, 0x26a1},
    {0x26aa, 0x26ab},   {0x26bd, 0x26be},   {0x26c4, 0x26c5},   {0x26ce, 0x26ce},
    {0x26d4, 0x26d4},   {0x26ea, 0x26ea},   {0x26f2, 0x26f3},   {0x26f5, 0x26f5},
    {0x26fa, 0x26fa},   {0x26fd, 0x26fd},   {0x2705, 0x2705},   {0x270a, 0x270b},
    {0x2728, 0x2728},   {0x274c, 0x274c},   {0x274e, 0x274e},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27b0, 0x27b0},   {0x27bf, 0x27bf},
    {0x2b1b, 0x2b1c},   {0x2b50, 0x2b50},   {0x2b55, 0x2b55},   {0x2e80, 0x303e},
    {0x3041, 0x33ff},   {0x3400, 0x4dbf},   {0x4e00, 0x9fff},   {0xa000, 0xa4cf},
    {0xa960, 0xa97f},   {0xac00, 0xd7a3},   {0xf900, 0xfaff},   {0xfe10, 0xfe19},
    {0xfe30, 0xfe6f},   {0xff00, 0xff60},   {0xffe0, 0xffe6},   {0x1f004, 0x1f004},
    {0x1f0cf, 0x1f0cf}, {0x1f18e, 0x1f18e}, {0x1f191, 0x1f19a}, {0x1f200, 0x1f251},
    {0x1f300, 0x1f64f}, {0x1f680, 0x1f6ff}, {0x1f7e0, 0x1f7eb}, {0x1f90c, 0x1f9ff},
    {0x1fa70, 0x1faff}, {0x20000, 0x2fffd}, {0x30000, 0x3fffd},
};

// Finds the first range that does not end before `code`, the only one that can hold it, then
// checks that it has begun. In ZERO_WIDTH, 0x0301 lands on 0x0300-0x036f and is inside; 0x0400
// lands on 0x0483-0x0489, which starts later, so it is not.
template <size_t N>
bool inRanges(const CodeRange (&ranges)[N], uint32_t code) {
  const CodeRange* end = ranges + N;
  const CodeRange* found = std::lower_bound(
      ranges, end, code, [](const CodeRange& range, uint32_t c) { return range.last < c; });
  return found != end && found->first <= code;
}

// Decodes the UTF-8 sequence at `text[*pos]` and moves past it. A byte that starts no valid
// sequence is taken alone and gives -1.
long nextCodePoint(const std::string& text, size_t* pos) {
  unsigned char lead = (unsigned char)text[*pos];
  if (lead < 0x80) {
    ++*pos;
    return lead;
  }
  // The high bits of the lead byte tell how many bytes follow: 110 one, 1110 two, 11110 three.
  // Anything else, such as a continuation byte with no lead, gives -1.
  int more = (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
  // *pos + more is the index of the sequence's last byte, so a sequence cut off by the end of the
  // text is refused before any byte past the end is read.
  if (more < 0 || *pos + (size_t)more >= text.size()) {
    ++*pos;
    return -1;
  }
  // Keeps the payload bits of the lead: five, four or three of them for one, two or three
  // following bytes. For C3 A9 that is 3, and the loop makes it 3 << 6 | 0x29 = 0xE9.
  uint32_t code = lead & (0x3f >> more);
  for (int idx = 1; idx <= more; ++idx) {
    unsigned char c = (unsigned char)text[*pos + (size_t)idx];
    if ((c & 0xc0) != 0x80) {
      // Only the lead byte is given up. The byte that broke the sequence is decoded afresh by the
      // next call, so C3 followed by "A" gives -1 and then the letter.
      ++*pos;
      return -1;
    }
    code = (code << 6) | (c & 0x3f);
  }
  *pos += (size_t)more + 1;
  return code;
}

// A value as the terminal shows it: tabs, newlines and other control bytes escaped.
std::string shownCell(const char* value) {
  if (value == nullptr) return NULL_SHOWN;
  std::string text;
  for (const char* p = value; *p; ++p) {
    // The cast matters: where char is signed, the bytes of UTF-8 characters would be negative,
    // pass the c < 0x20 test and be escaped.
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
      text += hex[c >> 4];
      text += hex[c & 15];
    } else {
      text += (char)c;
    }
  }
  return text;
}

// Pads by columns on the terminal, not by bytes: two wide characters of three bytes each fill 4
// columns, so a width of 6 adds two blanks. Text wider than `width` is added whole.
void appendPadded(std::string* line, const std::string& text, size_t width, bool right) {
  size_t shown = displayWidth(text);
  size_t pad = width > shown ? width - shown : 0;
  if (right) line->append(pad, ' ');
  line->append(text);
  if (!right) line->append(pad, ' ');
}

// Writes a line of the table without blanks at its end.
void writeLine(FILE* out, std::string* line) {
  size_t end = line->find_last_not_of(' ');
  // A line of nothing but blanks becomes an empty one. The buffer is cleared at the end so that
  // the caller can build its next line in it.
  line->resize(end == std::string::npos ? 0 : end + 1);
  line->push_back('\n');
  fputs(line->c_str(), out);
  line->clear();
}

void writeRowCount(FILE* out, size_t rows) {
  fprintf(out, rows == 1 ? "(%zu row)\n" : "(%zu rows)\n", rows);
}

// Writes one value of the script form with its escapes.
void writeEscaped(FILE* out, const char* value) {
  if (value == nullptr) {
    fputs("\\N", out);
    return;
  }
  const char* run = value;
  // `run` marks the start of the text not yet written, so plain stretches go out in one fwrite.
  // For a, tab, b: "a" is written, then \t, and "b" goes out when the final zero byte is met. That
  // byte ends the loop, which has no condition of its own.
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

// Works in two passes, since a column's width is known only after every cell was seen. With a
// numeric id (7, 12) and a name (Ann, Bo) the widths are 2 and 4, and the rows come out as " 7
// Ann" and "12  Bo".
void writeAligned(FILE* out, const TextTable& table, bool tuplesOnly) {
  const size_t columns = table.header.size();
  std::vector<std::vector<std::string>> cells;
  std::vector<size_t> widths(columns);
  // Without a header line the names must not widen the columns, so the widths then start at 0.
  for (size_t col = 0; col < columns; ++col)
    widths[col] = tuplesOnly ? 0 : displayWidth(table.header[col]);
  for (const auto& row : table.rows) {
    cells.emplace_back();
    for (size_t col = 0; col < columns; ++col) {
      cells.back().push_back(shownCell(col < row.size() ? row[col] : nullptr));
      widths[col] = std::max(widths[col], displayWidth(cells.back().back()));
    }
  }
  // Numbers are set to the right, everything else to the left.
  std::string line;
  auto addCell = [&](size_t col, const std::string& text) {
    if (col > 0) line += "  ";
    appendPadded(&line, text, widths[col], table.numeric[col]);
  };
  if (!tuplesOnly) {
    for (size_t col = 0; col < columns; ++col) addCell(col, table.header[col]);
    writeLine(out, &line);
    for (size_t col = 0; col < columns; ++col) {
      if (col > 0) line += "  ";
      line.append(widths[col], '-');
    }
    writeLine(out, &line);
  }
  for (const auto& row : cells) {
    for (size_t col = 0; col < columns; ++col) addCell(col, row[col]);
    writeLine(out, &line);
  }
  if (!tuplesOnly) writeRowCount(out, table.rows.size());
}

// One block per row: "-[ RECORD n ]", then a line per field, its name padded to the widest.
void writeExpanded(FILE* out, const TextTable& table, bool tuplesOnly) {
  size_t nameWidth = 0;
  for (const std::string& name : table.header) nameWidth = std::max(nameWidth, displayWidth(name));
  std::string line;
  for (size_t rowNo = 0; rowNo < table.rows.size(); ++rowNo) {
    if (!tuplesOnly) fprintf(out, "-[ RECORD %zu ]\n", rowNo + 1);
    for (size_t col = 0; col < table.header.size(); ++col) {
      appendPadded(&line, table.header[col], nameWidth, false);
      line += " | ";
      const auto& row = table.rows[rowNo];
      line += shownCell(col < row.size() ? row[col] : nullptr);
      // writeLine() drops blanks at the end, so a field with an empty value ends right after its
      // "|".
      writeLine(out, &line);
    }
  }
  if (!tuplesOnly) writeRowCount(out, table.rows.size());
}

// Values go out as they are, with no quoting or escaping, and a NULL looks the same as an empty
// string. The separator may be longer than one character.
void writeUnaligned(FILE* out, const TextTable& table, const OutputSettings& settings) {
  std::string line;
  auto put = [&](const std::vector<const char*>& values) {
    for (size_t col = 0; col < values.size(); ++col) {
      if (col > 0) line += settings.separator;
      if (values[col] != nullptr) line += values[col];
    }
    line += '\n';
    fputs(line.c_str(), out);
    line.clear();
  };
  if (!settings.tuplesOnly) {
    std::vector<const char*> names;
    for (const std::string& name : table.header) names.push_back(name.c_str());
    put(names);
  }
  for (const auto& row : table.rows) put(row);
}

// Header names go through the same quoting as values. appendCsvField() adds nothing for a NULL,
// which leaves the field empty between its commas.
void writeCsv(FILE* out, const TextTable& table, bool tuplesOnly) {
  std::string line;
  auto put = [&](const std::vector<const char*>& values) {
    for (size_t col = 0; col < values.size(); ++col) {
      if (col > 0) line += ',';
      appendCsvField(&line, values[col]);
    }
    line += "\r\n";
    fwrite(line.data(), 1, line.size(), out);
    line.clear();
  };
  if (!tuplesOnly) {
    std::vector<const char*> names;
    for (const std::string& name : table.header) names.push_back(name.c_str());
    put(names);
  }
  for (const auto& row : table.rows) put(row);
}

void appendJsonString(std::string* out, const char* text) {
  static const char hex[] = "0123456789abcdef";
  out->push_back('"');
  for (const char* p = text; *p; ++p) {
    unsigned char c = (unsigned char)*p;
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back((char)c);
    } else if (c == '\n') {
      *out += "\\n";
    } else if (c == '\t') {
      *out += "\\t";
    } else if (c == '\r') {
      *out += "\\r";
    } else if (c < 0x20) {
      *out += "\\u00";
      out->push_back(hex[c >> 4]);
      out->push_back(hex[c & 15]);
    } else {
      out->push_back((char)c);
    }
  }
  out->push_back('"');
}

// True for a text that JSON reads as a number (the server writes "inf" and "nan" otherwise).
bool isJsonNumber(const char* text) {
  const char* p = text;
  if (*p == '-') ++p;
  // Nothing but a point or an exponent may follow a leading zero, so "007" stops at its second
  // digit and fails the test for the end of the text.
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    while (*p >= '0' && *p <= '9') ++p;
  } else {
    return false;
  }
  if (*p == '.') {
    // ++p steps over the point inside the test; at least one digit must follow, so "1." is
    // refused.
    if (!(*++p >= '0' && *p <= '9')) return false;
    while (*p >= '0' && *p <= '9') ++p;
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!(*p >= '0' && *p <= '9')) return false;
    while (*p >= '0' && *p <= '9') ++p;
  }
  return *p == '\0';
}

// "[" then one object per row, a row a line, then "]".
void writeJson(FILE* out, const TextTable& table) {
  // The "[" waits in the buffer and goes out with the first row. With no rows it is never written,
  // and the last line of the function prints the whole "[]" instead.
  std::string line = "[";
  for (size_t rowNo = 0; rowNo < table.rows.size(); ++rowNo) {
    line += rowNo == 0 ? "\n{" : ",\n{";
    const auto& row = table.rows[rowNo];
    for (size_t col = 0; col < table.header.size(); ++col) {
      if (col > 0) line += ',';
      appendJsonString(&line, table.header[col].c_str());
      line += ':';
      const char* value = col < row.size() ? row[col] : nullptr;
      // A value goes out bare only when its column is numeric and JSON can read the text. "inf" in
      // a numeric column becomes a string, and so does "42" in a text column.
      if (value == nullptr)
        line += "null";
      else if (table.numeric[col] && isJsonNumber(value))
        line += value;
      else
        appendJsonString(&line, value);
    }
    line += '}';
    fwrite(line.data(), 1, line.size(), out);
    line.clear();
  }
  fputs(table.rows.empty() ? "[]\n" : "\n]\n", out);
}

}  // namespace

// The names must match exactly, letter case included. *format is left untouched when the name is
// not known.
bool formatByName(const std::string& name, OutputFormat* format) {
  static const struct {
    const char* name;
    OutputFormat format;
  } kFormats[] = {{"aligned", FORMAT_ALIGNED},
                  {"unaligned", FORMAT_UNALIGNED},
                  {"csv", FORMAT_CSV},
                  {"json", FORMAT_JSON},
                  {"tab", FORMAT_TAB}};
  for (const auto& known : kFormats) {
    if (name == known.name) {
      *format = known.format;
      return true;
    }
  }
  return false;
}

// The inverse of formatByName(); the default branch stands for FORMAT_TAB. A new format needs an
// entry in both, and a case in writeTable().
const char* formatName(OutputFormat format) {
  switch (format) {
    case FORMAT_ALIGNED:
      return "aligned";
    case FORMAT_UNALIGNED:
      return "unaligned";
    case FORMAT_CSV:
      return "csv";
    case FORMAT_JSON:
      return "json";
    default:
      return "tab";
  }
}

size_t displayWidth(const std::string& text) {
  size_t width = 0;
  // The loop has no step of its own: nextCodePoint() moves pos by at least one byte, which makes
  // it end. An "e", a combining U+0301 and one wide character add 1 + 0 + 2 = 3.
  for (size_t pos = 0; pos < text.size();) {
    long code = nextCodePoint(text, &pos);
    if (code < 0)
      width += 1;
    else if (inRanges(ZERO_WIDTH, (uint32_t)code))
      continue;
    else
      width += inRanges(DOUBLE_WIDTH, (uint32_t)code) ? 2 : 1;
  }
  return width;
}

TextTable tableOfResult(NorvResult* result) {
  TextTable table;
  // Both seeks go back to the start, so the table is complete even when the handle was read
  // before. The names are copied, but the cells are not: the handle must outlive the printing of
  // the table.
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

// `expanded` counts only for the aligned form, and JSON takes no notice of `tuplesOnly`, since its
// names are part of each object.
void writeTable(FILE* out, const TextTable& table, const OutputSettings& settings) {
  switch (settings.format) {
    case FORMAT_ALIGNED:
      if (settings.expanded)
        writeExpanded(out, table, settings.tuplesOnly);
      else
        writeAligned(out, table, settings.tuplesOnly);
      break;
    case FORMAT_UNALIGNED:
      writeUnaligned(out, table, settings);
      break;
    case FORMAT_CSV:
      writeCsv(out, table, settings.tuplesOnly);
      break;
    case FORMAT_JSON:
      writeJson(out, table);
      break;
    case FORMAT_TAB: {
      if (!settings.tuplesOnly) {
        for (size_t col = 0; col < table.header.size(); ++col) {
          if (col > 0) fputc('\t', out);
          writeEscaped(out, table.header[col].c_str());
        }
        fputc('\n', out);
      }
      for (const auto& row : table.rows) {
        for (size_t col = 0; col < row.size(); ++col) {
          if (col > 0) fputc('\t', out);
          writeEscaped(out, row[col]);
        }
        fputc('\n', out);
      }
    }
  }
}

// Gives the same text as FORMAT_TAB in writeTable(), but goes through the handle row by row and
// builds no table first. With `tuplesOnly` the loop condition fails before a field is fetched.
void writeTabSeparated(FILE* out, NorvResult* result, bool tuplesOnly) {
  norvFieldSeek(result, 0);
  bool first = true;
  for (NorvField* field; !tuplesOnly && (field = norvFetchField(result)) != nullptr;
       first = false) {
    if (!first) fputc('\t', out);
    writeEscaped(out, field->name);
  }
  if (!tuplesOnly) fputc('\n', out);
  norvDataSeek(result, 0);
  for (char** row; (row = norvFetchRow(result)) != nullptr;) {
    for (int col = 0; col < result->numFields; ++col) {
      if (col > 0) fputc('\t', out);
      writeEscaped(out, row[col]);
    }
    fputc('\n', out);
  }
}

void appendCsvField(std::string* line, const char* value) {
  if (value == nullptr) return;
  // An empty string is quoted as "" so that a reader can tell it from a NULL, which is written as
  // nothing at all.
  bool quote = *value == '\0' || strpbrk(value, ",\"\r\n") != nullptr;
  if (!quote) {
    *line += value;
    return;
  }
  line->push_back('"');
  for (const char* p = value; *p; ++p) {
    // A quote inside the value is written twice: a"b becomes "a""b".
    if (*p == '"') line->push_back('"');
    line->push_back(*p);
  }
  line->push_back('"');
}
