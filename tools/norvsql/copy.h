// tools/norvsql/copy.h -- \copy: its arguments, and CSV (RFC 4180) files read as INSERTs.
//
//   \copy TABLE from FILE [header]        each record an INSERT into TABLE
//   \copy TABLE to FILE [header]          the rows of TABLE as CSV
//   \copy (SELECT ...) to FILE [header]   the rows of the SELECT as CSV
//
// FILE may be quoted with ' or ". "header": the file's first record names the fields (skipped
// when reading). An empty unquoted field is NULL, a quoted one ("") the empty text.
#ifndef NORV_TOOLS_NORVSQL_COPY_H
#define NORV_TOOLS_NORVSQL_COPY_H

#include <stdio.h>

#include <string>
#include <vector>

struct CopyCommand {
  bool fromFile = false;
  std::string table;  // \copy TABLE ...
  std::string query;  // \copy (SELECT ...) to ...
  std::string path;
  bool header = false;
};

// Reads the arguments of \copy. False with the reason in `error`.
bool parseCopy(const std::string& args, CopyCommand* copy, std::string* error);

struct CsvField {
  bool isNull = true;
  std::string text;
};

// The records of a CSV file, one at a time; a quoted field may span lines.
class CsvReader {
 public:
  explicit CsvReader(FILE* in) : in_(in) {}
  // The next record and the line it starts on. False at the end of the file, or with `error` set
  // for a record that is not valid CSV.
  bool next(std::vector<CsvField>* fields, long* line, std::string* error);

 private:
  FILE* in_;
  long lineNo_ = 0;
};

// The INSERT that stores `fields` into `table`, whose field types `types` gives one letter each
// ('i' INT, 'r' REAL, 'c' CHAR); empty with the reason in `error` when the record does not fit
// the table (its field count, or a number that is none).
std::string insertForRecord(const std::string& table, const std::string& types,
                            const std::vector<CsvField>& fields, std::string* error);

#endif
