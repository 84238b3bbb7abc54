// tools/norvdump/dump_format.cpp -- the two script dialects of norvdump.
#include "tools/norvdump/dump_format.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool sameDouble(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

// The shortest "%.*g" text of `value` that strtod reads back bit for bit.
std::string shortestReal(double value) {
  char text[40];
  for (int digits = 1; digits <= 17; ++digits) {
    snprintf(text, sizeof text, "%.*g", digits, value);
    if (sameDouble(strtod(text, nullptr), value)) break;
  }
  return text;
}

void appendNorvText(std::string* out, const std::string& text) {
  out->push_back('\'');
  for (unsigned char c : text) {
    switch (c) {
      case '\'':
        *out += "\\'";
        break;
      case '\\':
        *out += "\\\\";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      case '\t':
        *out += "\\t";
        break;
      case '\b':
        *out += "\\b";
        break;
      default:
        out->push_back(static_cast<char>(c));
    }
  }
  out->push_back('\'');
}

// COPY's text format: backslash escapes for the separator, line ends and the backslash itself.
void appendCopyText(std::string* out, const std::string& text) {
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        *out += "\\\\";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      case '\t':
        *out += "\\t";
        break;
      default:
        out->push_back(static_cast<char>(c));
    }
  }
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

std::string sourceComment(const char* lead, const std::string& db, const std::string& source) {
  return std::string(lead) + " norvdump of database \"" + db + "\" from " + source + "\n";
}

}  // namespace

std::string norvRealLiteral(double value) {
  if (isnan(value)) return "";
  if (isinf(value)) return value < 0 ? "-1.0e+999" : "1.0e+999";
  std::string text = shortestReal(value);
  size_t exponent = text.find('e');
  std::string mantissa = text.substr(0, exponent);
  if (mantissa.find('.') == std::string::npos) mantissa += ".0";
  return exponent == std::string::npos ? mantissa : mantissa + text.substr(exponent);
}

void DumpWriter::beginDatabase(const std::string& db, const std::string& source) {
  if (!postgres_) {
    fputs(sourceComment("#", db, source).c_str(), out_);
    fputs("# Load it into an empty database: norvsql DATABASE < this-file\n", out_);
    return;
  }
  fputs(sourceComment("--", db, source).c_str(), out_);
  fputs(
      "-- Load it with: psql -f this-file DATABASE. Text is passed through byte for byte\n"
      "-- (client encoding SQL_ASCII); text that is not valid in the database's encoding\n"
      "-- needs a database made with: createdb -E SQL_ASCII -T template0 DATABASE\n"
      "\\set ON_ERROR_STOP on\n"
      "SET client_encoding = 'SQL_ASCII';\n"
      "SET standard_conforming_strings = on;\n"
      "BEGIN;\n",
      out_);
}

void DumpWriter::beginTable(const std::string& table, const std::vector<DumpColumn>& columns) {
  table_ = table;
  columns_ = columns;
  std::string line =
      postgres_ ? "CREATE TABLE " + quotedIdent(table) + " (" : "CREATE TABLE " + table + " (";
  for (size_t idx = 0; idx < columns.size(); ++idx) {
    const DumpColumn& column = columns[idx];
    if (idx > 0) line += ", ";
    line += postgres_ ? quotedIdent(column.name) + " " + postgresType(column)
                      : column.name + " " + norvType(column);
    if (column.flags & (DUMP_NOT_NULL | DUMP_PRIMARY_KEY)) line += " NOT NULL";
    if (column.flags & DUMP_PRIMARY_KEY) line += " PRIMARY KEY";
  }
  line += postgres_ ? ");\n" : ")\n";
  fputs(line.c_str(), out_);
  if (postgres_) {
    line = "COPY " + quotedIdent(table) + " (";
    for (size_t idx = 0; idx < columns.size(); ++idx) {
      line += (idx > 0 ? ", " : "") + quotedIdent(columns[idx].name);
    }
    line += ") FROM stdin;\n";
    fputs(line.c_str(), out_);
  }
}

int DumpWriter::row(const std::vector<DumpValue>& values, int64_t record) {
  int status = 0;
  line_.clear();
  if (postgres_) {
    postgresRow(values, record, &status);
  } else {
    norvRow(values, record, &status);
  }
  if (!line_.empty()) fwrite(line_.data(), 1, line_.size(), out_);
  return status;
}

void DumpWriter::norvRow(const std::vector<DumpValue>& values, int64_t record, int* status) {
  line_ = "INSERT INTO " + table_ + " VALUES (";
  for (size_t idx = 0; idx < columns_.size() && idx < values.size(); ++idx) {
    const DumpValue& value = values[idx];
    if (idx > 0) line_ += ", ";
    if (value.isNull) {
      line_ += "NULL";
      continue;
    }
    switch (columns_[idx].type) {
      case DUMP_INT:
        line_ += std::to_string(value.asInt);
        break;
      case DUMP_REAL: {
        std::string literal = norvRealLiteral(value.asReal);
        if (literal.empty()) {
          fprintf(stderr,
                  "norvdump: %s record %lld: %s is NaN, which SQL cannot write; dumped as NULL\n",
                  table_.c_str(), static_cast<long long>(record), columns_[idx].name.c_str());
          *status = -1;
          literal = "NULL";
        }
        line_ += literal;
        break;
      }
      default:
        appendNorvText(&line_, value.asText);
    }
  }
  line_ += ")";
  if (line_.size() > NORV_STATEMENT_MAX) {
    fprintf(stderr,
            "norvdump: %s record %lld: its INSERT would be %zu bytes, more than one statement "
            "holds (%d); row left out\n",
            table_.c_str(), static_cast<long long>(record), line_.size(), NORV_STATEMENT_MAX);
    *status = -1;
    line_.clear();
    return;
  }
  line_ += "\n";
}

void DumpWriter::postgresRow(const std::vector<DumpValue>& values, int64_t, int*) {
  for (size_t idx = 0; idx < columns_.size() && idx < values.size(); ++idx) {
    const DumpValue& value = values[idx];
    if (idx > 0) line_ += "\t";
    if (value.isNull) {
      line_ += "\\N";
    } else if (columns_[idx].type == DUMP_INT) {
      line_ += std::to_string(value.asInt);
    } else if (columns_[idx].type == DUMP_REAL) {
      line_ += postgresReal(value.asReal);
    } else {
      appendCopyText(&line_, value.asText);
    }
  }
  line_ += "\n";
}

void DumpWriter::endTable() {
  if (postgres_) fputs("\\.\n", out_);
}

DumpStatus DumpWriter::finish(int failedTables, int rowProblems) {
  if (postgres_) fputs("COMMIT;\n", out_);
  if (fflush(out_) != 0 || ferror(out_)) {
    fprintf(stderr, "norvdump: writing the output failed\n");
    return DUMP_FAILED;
  }
  return failedTables > 0 || rowProblems > 0 ? DUMP_INCOMPLETE : DUMP_OK;
}
