// tools/norvdump/dump_format.h -- writing a database as a script: the Norv dialect that norvsql
// loads, or a psql script for PostgreSQL.
//
// Norv script: "#" comment lines, then per table one CREATE TABLE line and one INSERT line per
// row, each statement on a line of its own and without a terminator, so that any norvsql script
// mode loads it. A row too long for one statement is written, when its table has a primary key,
// as an INSERT of the key and NOT NULL fields followed by UPDATEs by key for the rest. Text
// literals escape "'" and "\" with a backslash and newline, carriage return, tab and backspace as
// \n, \r, \t, \b; every other byte stands for itself. REAL values are written with the fewest
// digits that read back to the same double, always with a "." (the dialect reads "5" as an INT and
// "1e3" not at all): "5.0", "-0.0", "0.1", "1.0e+300"; the two infinities as "1.0e+999" and
// "-1.0e+999", which overflow to them.
//
// PostgreSQL script: client encoding UTF8, every text checked to be valid UTF-8 as it is
// written (the first that is not stops the dump, naming its table and record), unless a
// single-byte character set is named for the text (LATIN1, WIN1252, ...); one transaction, quoted
// identifiers, REAL as double precision, CHAR(n) as varchar(n), each table's rows as a COPY block
// and its PRIMARY KEY added after them. A REAL key holding both 0 and -0 (two keys here, one value
// to PostgreSQL) gets no PRIMARY KEY there, with a warning.
#ifndef NORV_TOOLS_NORVDUMP_DUMP_FORMAT_H
#define NORV_TOOLS_NORVDUMP_DUMP_FORMAT_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

enum DumpType : int { DUMP_INT = 1, DUMP_CHAR = 2, DUMP_REAL = 3 };  // the engine's type codes
enum DumpFlag : int { DUMP_NOT_NULL = 1, DUMP_PRIMARY_KEY = 2 };

struct DumpColumn {
  std::string name;
  int type;
  int length;  // bytes: 4, 8, or n of CHAR(n)
  int flags;
};

struct DumpValue {
  bool isNull = true;
  int32_t asInt = 0;
  double asReal = 0;
  std::string asText;  // CHAR: the characters up to the first NUL
};

enum DumpStatus : int {
  DUMP_OK = 0,
  DUMP_INCOMPLETE = 1,  // written, but some table or value could not be dumped faithfully
  DUMP_FAILED = 2,      // nothing useful written: connection, database or directory refused
};

enum { NORV_STATEMENT_MAX = 32765 };  // bytes of one statement: a packet less "3:" and "\n"

// A REAL literal of the Norv dialect that reads back as exactly `value`; empty for NaN, which
// the dialect cannot write.
std::string norvRealLiteral(double value);

// What a dump holds and how it is written.
struct DumpOptions {
  bool postgres = false;
  bool schema = true;         // CREATE TABLE (and PostgreSQL's PRIMARY KEY)
  bool data = true;           // the rows
  std::string encoding;       // PostgreSQL: the character set of the text; empty: UTF-8
  bool showProgress = false;  // a line on standard error per table, its rows counted as they go
};

// The PostgreSQL name of a single-byte character set that --encoding may give (any letter case,
// "LATIN1", "ISO_8859_5", "WIN1252", "KOI8R", ...), or of UTF8; empty for any other name.
std::string postgresEncoding(const std::string& name);

class DumpWriter {
 public:
  DumpWriter(FILE* out, const DumpOptions& options)
      : out_(out), options_(options), postgres_(options.postgres) {}
  void beginDatabase(const std::string& db, const std::string& source);
  void beginTable(const std::string& table, const std::vector<DumpColumn>& columns);
  // Writes one row (one value per column). 0, or -1 with a reason on standard error when the
  // row cannot be written faithfully (it is then left out or written with the value lost).
  int row(const std::vector<DumpValue>& values, int64_t record);
  void endTable();
  // False when the rows are not wanted (--schema-only) or the dump has stopped.
  bool wantsRows() const { return options_.data && !stopped_; }
  // Ends the script and says how the dump went: DUMP_FAILED when the output could not be
  // written, DUMP_INCOMPLETE when tables or rows were reported as not dumped faithfully (or the
  // dump stopped at a text that is not UTF-8; the PostgreSQL script then has no COMMIT).
  DumpStatus finish(int failedTables, int rowProblems);

 private:
  std::string norvLiteral(const DumpValue& value, size_t column, int64_t record, int* status) const;
  void norvRow(const std::vector<DumpValue>& values, int64_t record, int* status);
  int splitRow(const std::vector<DumpValue>& values, const std::vector<std::string>& literals);
  void postgresRow(const std::vector<DumpValue>& values, int64_t record, int* status);
  void writeCopyHead();

  bool textUsable(const std::string& text, int64_t record, const char* what);
  void showProgress(bool done);

  FILE* out_;
  DumpOptions options_;
  bool postgres_;
  bool stopped_ = false;  // a text was not valid UTF-8: nothing more is written
  int64_t rowsWritten_ = 0;
  std::string table_;
  std::vector<DumpColumn> columns_;
  int keyField_ = -1;        // index of the primary-key column, -1 without one
  bool sawZeroKey_ = false;  // PostgreSQL: a REAL key of 0 and one of -0 were written
  bool sawNegativeZeroKey_ = false;
  std::string line_;
};

#endif
