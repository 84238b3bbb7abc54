// tools/norvdump/dump_format.cpp -- the two script dialects of norvdump.
#include "tools/norvdump/dump_format.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "client/norv.h"

namespace {

// Bit for bit: the two values' bytes compared as one integer each.
bool sameDouble(double a, double b) {
  uint64_t bitsA = 0, bitsB = 0;
  memcpy(&bitsA, &a, sizeof bitsA);
  memcpy(&bitsB, &b, sizeof bitsB);
  return bitsA == bitsB;
}

// The shortest "%.*g" text of `value` that strtod reads back bit for bit. A value that some
// text of 15 digits or fewer reads back as comes out as that very text at "%.15g" (which drops
// trailing zeros), so only 15, 16 and 17 digits need trying.
std::string shortestReal(double value) {
  char text[40];
  for (int digits = 15; digits <= 17; ++digits) {
    snprintf(text, sizeof text, "%.*g", digits, value);
    if (sameDouble(strtod(text, nullptr), value)) break;
  }
  return text;
}

// Appends `text` with every byte listed in `escapes` written as a backslash and its letter.
// `escapes` holds pairs: the byte, then the letter that stands for it.
void appendEscaped(std::string* out, const std::string& text, const char* escapes) {
  for (char c : text) {
    const char* pair = escapes;
    while (*pair != '\0' && *pair != c) pair += 2;
    if (*pair != '\0') {
      out->push_back('\\');
      c = pair[1];
    }
    out->push_back(c);
  }
}

// The dialect's literal escapes: the quote and the backslash, and the line ends, tab and
// backspace so that a statement stays on one line.
const char NORV_ESCAPES[] = "''\\\\\nn\rr\tt\bb";
// COPY's text format: the backslash, the column separator and the line ends.
const char COPY_ESCAPES[] = "\\\\\nn\rr\tt";

void appendNorvText(std::string* out, const std::string& text) {
  out->push_back('\'');
  appendEscaped(out, text, NORV_ESCAPES);
  out->push_back('\'');
}

std::string quotedIdent(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

std::string postgresReal(double value) {
  if (isnan(value)) return "NaN";
  if (isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  return shortestReal(value);
}

std::string norvType(const DumpColumn& column) {
  switch (column.type) {
    case DUMP_INT:
      return "INT";
    case DUMP_REAL:
      return "REAL";
    default:
      return "CHAR(" + std::to_string(column.length) + ")";
  }
}

std::string postgresType(const DumpColumn& column) {
  switch (column.type) {
    case DUMP_INT:
      return "integer";
    case DUMP_REAL:
      return "double precision";
    default:
      // PostgreSQL has no varchar(0); such a column only ever holds the empty text.
      return "varchar(" + std::to_string(column.length > 0 ? column.length : 1) + ")";
  }
}

// True when `text` is valid UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool validUtf8(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    unsigned char lead = *p++;
    if (lead < 0x80) continue;
    int more = lead >= 0xc2 && lead <= 0xdf   ? 1
               : lead >= 0xe0 && lead <= 0xef ? 2
               : lead >= 0xf0 && lead <= 0xf4 ? 3
                                              : -1;
    if (more < 0 || end - p < more) return false;
    unsigned char second = p[0];
    if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) ||
        (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f))
      return false;
    for (int idx = 0; idx < more; ++idx)
      if ((p[idx] & 0xc0) != 0x80) return false;
    p += more;
  }
  return true;
}

std::string sourceComment(const char* lead, const std::string& db, const std::string& source) {
  return std::string(lead) + " norvdump of database \"" + db + "\" from " + source + "\n";
}

}  // namespace

std::string postgresEncoding(const std::string& name) {
  static const char* const kNames[] = {
      "UTF8",       "LATIN1",  "LATIN2",  "LATIN3",  "LATIN4",     "LATIN5",     "LATIN6",
      "LATIN7",     "LATIN8",  "LATIN9",  "LATIN10", "ISO_8859_5", "ISO_8859_6", "ISO_8859_7",
      "ISO_8859_8", "WIN866",  "WIN874",  "WIN1250", "WIN1251",    "WIN1252",    "WIN1253",
      "WIN1254",    "WIN1255", "WIN1256", "WIN1257", "WIN1258",    "KOI8R",      "KOI8U"};
  for (const char* known : kNames)
    if (strcasecmp(name.c_str(), known) == 0) return known;
  return "";
}

// libnorv writes REAL values into statements; a dump writes them the same way.
std::string norvRealLiteral(double value) {
  NorvValue real = {NORV_VALUE_REAL, 0, value, nullptr};
  char text[40];
  long len = norvFormatQuery(text, sizeof text, "?", &real, 1);  // refuses NaN alone
  return len < 0 ? "" : std::string(text, static_cast<size_t>(len));
}

void DumpWriter::beginDatabase(const std::string& db, const std::string& source) {
  if (!postgres_) {
    fputs(sourceComment("#", db, source).c_str(), out_);
    fputs("# Load it into an empty database: norvsql DATABASE < this-file\n", out_);
    return;
  }
  fputs(sourceComment("--", db, source).c_str(), out_);
  std::string encoding = options_.encoding.empty() ? "UTF8" : options_.encoding;
  fprintf(out_,
          "-- Load it with: psql -f this-file DATABASE. The text is %s; PostgreSQL converts it\n"
          "-- to the database's encoding.\n"
          "\\set ON_ERROR_STOP on\n"
          "SET client_encoding = '%s';\n"
          "SET standard_conforming_strings = on;\n"
          "BEGIN;\n",
          encoding == "UTF8" ? "UTF-8" : encoding.c_str(), encoding.c_str());
}

// PostgreSQL: false (reported, and the dump stopped) for a text that is not valid UTF-8 when the
// script says it is.
bool DumpWriter::textUsable(const std::string& text, int64_t record, const char* what) {
  if (!postgres_ || !options_.encoding.empty() || validUtf8(text)) return true;
  if (record >= 0)
    fprintf(stderr,
            "norvdump: %s record %lld: %s is not valid UTF-8; --encoding names the character set "
            "of the text (LATIN1, for example)\n",
            table_.c_str(), static_cast<long long>(record), what);
  else
    fprintf(stderr,
            "norvdump: %s is not valid UTF-8; --encoding names the character set of the text "
            "(LATIN1, for example)\n",
            what);
  fprintf(out_, "-- norvdump stopped here: text that is not valid UTF-8\n");
  stopped_ = true;
  return false;
}

void DumpWriter::showProgress(bool done) {
  if (!options_.showProgress) return;
  fprintf(stderr, "\rnorvdump: %s: %lld %s%s", table_.c_str(), static_cast<long long>(rowsWritten_),
          rowsWritten_ == 1 ? "row" : "rows", done ? "\n" : "");
  fflush(stderr);
}

void DumpWriter::beginTable(const std::string& table, const std::vector<DumpColumn>& columns) {
  table_ = table;
  columns_ = columns;
  keyField_ = -1;
  rowsWritten_ = 0;
  sawZeroKey_ = sawNegativeZeroKey_ = false;
  for (size_t idx = 0; idx < columns.size(); ++idx) {
    if (columns[idx].flags & DUMP_PRIMARY_KEY) keyField_ = static_cast<int>(idx);
  }
  if (stopped_) return;
  showProgress(false);
  std::string names = "the name of table " + table;
  if (!textUsable(table, -1, names.c_str())) return;
  for (const DumpColumn& column : columns) {
    names = "the name of field " + column.name + " of table " + table;
    if (!textUsable(column.name, -1, names.c_str())) return;
  }
  if (!options_.schema && !options_.data) return;
  if (!options_.schema) {
    if (postgres_) writeCopyHead();
    return;
  }
  std::string line =
      postgres_ ? "CREATE TABLE " + quotedIdent(table) + " (" : "CREATE TABLE " + table + " (";
  for (size_t idx = 0; idx < columns.size(); ++idx) {
    const DumpColumn& column = columns[idx];
    if (idx > 0) line += ", ";
    line += postgres_ ? quotedIdent(column.name) + " " + postgresType(column)
                      : column.name + " " + norvType(column);
    if (column.flags & (DUMP_NOT_NULL | DUMP_PRIMARY_KEY)) line += " NOT NULL";
    // PostgreSQL gets its key once the rows are in (see endTable).
    if ((column.flags & DUMP_PRIMARY_KEY) && !postgres_) line += " PRIMARY KEY";
  }
  line += postgres_ ? ");\n" : ")\n";
  fputs(line.c_str(), out_);
  if (postgres_ && options_.data) writeCopyHead();
}

void DumpWriter::writeCopyHead() {
  std::string line = "COPY " + quotedIdent(table_) + " (";
  for (size_t idx = 0; idx < columns_.size(); ++idx) {
    line += (idx > 0 ? ", " : "") + quotedIdent(columns_[idx].name);
  }
  line += ") FROM stdin;\n";
  fputs(line.c_str(), out_);
}

int DumpWriter::row(const std::vector<DumpValue>& values, int64_t record) {
  if (stopped_ || !options_.data) return 0;
  int status = 0;
  line_.clear();
  if (postgres_) {
    postgresRow(values, record, &status);
  } else {
    norvRow(values, record, &status);
  }
  if (stopped_) return -1;
  if (!line_.empty()) fwrite(line_.data(), 1, line_.size(), out_);
  if ((++rowsWritten_ & 4095) == 0) showProgress(false);
  return status;
}

std::string DumpWriter::norvLiteral(const DumpValue& value, size_t column, int64_t record,
                                    int* status) const {
  if (value.isNull) return "NULL";
  switch (columns_[column].type) {
    case DUMP_INT:
      return std::to_string(value.asInt);
    case DUMP_REAL: {
      std::string literal = norvRealLiteral(value.asReal);
      if (!literal.empty()) return literal;
      fprintf(stderr,
              "norvdump: %s record %lld: %s is NaN, which SQL cannot write; dumped as NULL\n",
              table_.c_str(), static_cast<long long>(record), columns_[column].name.c_str());
      *status = -1;
      return "NULL";
    }
    default: {
      std::string literal;
      appendNorvText(&literal, value.asText);
      return literal;
    }
  }
}

void DumpWriter::norvRow(const std::vector<DumpValue>& values, int64_t record, int* status) {
  std::vector<std::string> literals;
  for (size_t idx = 0; idx < columns_.size() && idx < values.size(); ++idx) {
    literals.push_back(norvLiteral(values[idx], idx, record, status));
  }
  line_ = "INSERT INTO " + table_ + " VALUES (";
  for (size_t idx = 0; idx < literals.size(); ++idx) line_ += (idx > 0 ? ", " : "") + literals[idx];
  line_ += ")";
  if (line_.size() <= NORV_STATEMENT_MAX) {
    line_ += "\n";
    return;
  }
  line_.clear();
  if (splitRow(values, literals) == 0) return;
  line_.clear();
  fprintf(stderr,
          "norvdump: %s record %lld: the row does not fit in statements of %d bytes%s; row left "
          "out\n",
          table_.c_str(), static_cast<long long>(record), NORV_STATEMENT_MAX,
          keyField_ < 0 ? " (without a primary key it cannot be written in parts)" : "");
  *status = -1;
}

// A row too long for one INSERT: an INSERT of the key, the NOT NULL fields and whatever else
// fits, then UPDATEs by key for the remaining values (NULLs need none: the INSERT leaves every
// field it does not name NULL). 0, or -1 when even that does not fit.
int DumpWriter::splitRow(const std::vector<DumpValue>& values,
                         const std::vector<std::string>& literals) {
  if (keyField_ < 0) return -1;
  const size_t fieldCount = literals.size();
  std::vector<bool> inInsert(fieldCount, false);
  std::string names, list;
  // Bytes of "INSERT INTO t (names) VALUES (list)" with `extra` more bytes in it.
  auto insertLen = [&](size_t extra) {
    return 12 + table_.size() + 2 + names.size() + 10 + list.size() + extra + 1;
  };
  auto addToInsert = [&](size_t idx) {
    names += (names.empty() ? "" : ", ") + columns_[idx].name;
    list += (list.empty() ? "" : ", ") + literals[idx];
    inInsert[idx] = true;
  };
  for (size_t idx = 0; idx < fieldCount; ++idx) {
    if (columns_[idx].flags & (DUMP_NOT_NULL | DUMP_PRIMARY_KEY)) addToInsert(idx);
  }
  for (size_t idx = 0; idx < fieldCount; ++idx) {
    if (inInsert[idx] || values[idx].isNull) continue;
    if (insertLen(columns_[idx].name.size() + literals[idx].size() + 4) <= NORV_STATEMENT_MAX) {
      addToInsert(idx);
    }
  }
  std::string insert = "INSERT INTO " + table_ + " (" + names + ") VALUES (" + list + ")";
  if (insert.size() > NORV_STATEMENT_MAX) return -1;
  line_ = insert + "\n";
  const std::string where = " WHERE " + columns_[static_cast<size_t>(keyField_)].name + " = " +
                            literals[static_cast<size_t>(keyField_)];
  // Bytes of "UPDATE t SET sets WHERE k = v" for a SET list of `setsLen` bytes.
  auto updateLen = [&](size_t setsLen) { return 7 + table_.size() + 5 + setsLen + where.size(); };
  std::string sets;
  auto flush = [&]() {
    if (!sets.empty()) line_ += "UPDATE " + table_ + " SET " + sets + where + "\n";
    sets.clear();
  };
  for (size_t idx = 0; idx < fieldCount; ++idx) {
    if (inInsert[idx] || values[idx].isNull) continue;
    std::string assignment = columns_[idx].name + " = " + literals[idx];
    if (updateLen(assignment.size()) > NORV_STATEMENT_MAX) return -1;
    if (!sets.empty() && updateLen(sets.size() + 2 + assignment.size()) > NORV_STATEMENT_MAX) {
      flush();
    }
    sets += (sets.empty() ? "" : ", ") + assignment;
  }
  flush();
  return 0;
}

void DumpWriter::postgresRow(const std::vector<DumpValue>& values, int64_t record, int*) {
  for (size_t idx = 0; idx < columns_.size() && idx < values.size(); ++idx) {
    const DumpValue& value = values[idx];
    if (!value.isNull && columns_[idx].type == DUMP_CHAR &&
        !textUsable(value.asText, record, ("field " + columns_[idx].name).c_str()))
      return;
    if (idx > 0) line_ += "\t";
    if (value.isNull) {
      line_ += "\\N";
    } else if (columns_[idx].type == DUMP_INT) {
      line_ += std::to_string(value.asInt);
    } else if (columns_[idx].type == DUMP_REAL) {
      line_ += postgresReal(value.asReal);
      if (static_cast<int>(idx) == keyField_ && value.asReal == 0) {
        (signbit(value.asReal) ? sawNegativeZeroKey_ : sawZeroKey_) = true;
      }
    } else {
      appendEscaped(&line_, value.asText, COPY_ESCAPES);
    }
  }
  line_ += "\n";
}

void DumpWriter::endTable() {
  if (stopped_) return;
  showProgress(true);
  if (!postgres_) return;
  if (options_.data) fputs("\\.\n", out_);
  if (keyField_ < 0 || !options_.schema) return;
  const std::string& key = columns_[static_cast<size_t>(keyField_)].name;
  // Keys are equal here when their bytes are; PostgreSQL takes 0 and -0 as one value.
  if (sawZeroKey_ && sawNegativeZeroKey_) {
    fprintf(stderr,
            "norvdump: warning: the key %s of %s holds both 0 and -0, which PostgreSQL takes as "
            "equal; its PRIMARY KEY is left out of the PostgreSQL script\n",
            key.c_str(), table_.c_str());
    fprintf(out_, "-- No PRIMARY KEY on %s: its key %s holds both 0 and -0.\n",
            quotedIdent(table_).c_str(), quotedIdent(key).c_str());
    return;
  }
  fprintf(out_, "ALTER TABLE %s ADD PRIMARY KEY (%s);\n", quotedIdent(table_).c_str(),
          quotedIdent(key).c_str());
}

DumpStatus DumpWriter::finish(int failedTables, int rowProblems) {
  if (postgres_ && !stopped_) fputs("COMMIT;\n", out_);
  if (fflush(out_) != 0 || ferror(out_)) {
    fprintf(stderr, "norvdump: writing the output failed\n");
    return DUMP_FAILED;
  }
  return failedTables > 0 || rowProblems > 0 || stopped_ ? DUMP_INCOMPLETE : DUMP_OK;
}
