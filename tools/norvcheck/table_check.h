// tools/norvcheck/table_check.h -- checking one table's files for consistency, and repairing
// what can be rebuilt from the rows.
//
// What a table's files must be (the engine's formats, server/storage/record_format.h):
//   (1) the definition reads, is a whole number of 64-byte records and flags at most one field
//       PRIMARY KEY;
//   (2) the files fit the definition (server/storage/file_repair.h): every status and presence
//       byte is 0 or 1, and the key file mostly agrees with the rows' key fields;
//   (3) the data file is a whole number of records;
//   (4) with a primary key, the key file has a record for every data record and no more, each
//       with the row's status and, when active, the key value the row's key field gives; a CHAR
//       key value holds only NULs after its end; active keys are unique (among key records,
//       and among rows);
//   (5) the stack file is a whole number of 4-byte entries, each naming a deleted record of the
//       data file, none twice. A deleted record that no entry names is fine: such a hole is
//       simply never reused.
// Repairs, through the engine's own repair primitives: a torn tail is cut back to whole records
// (the cut bytes kept in a side file "<file>.cut"), a key file out of line with the rows is
// rewritten from them, stray bytes after a CHAR key value are cleared, a second PRIMARY KEY flag
// is taken off the field the key file does not hold, a faulty stack is rebuilt from the status
// bytes. A table whose files do not fit its definition is reported and not repaired at all, and
// so are two rows that hold one key, an unreadable definition and a missing data file: each
// would mean choosing which data to drop.
#ifndef NORV_TOOLS_NORVCHECK_TABLE_CHECK_H
#define NORV_TOOLS_NORVCHECK_TABLE_CHECK_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

enum FindingPart : int {
  PART_DEF = 0,       // definition file
  PART_DATA = 1,      // data file
  PART_KEY = 2,       // key file
  PART_STACK = 3,     // stack file
  PART_ROWS = 4,      // the rows themselves (duplicate keys): not repairable
  PART_LAYOUT = 5,    // the files do not fit the definition: the table is not repaired
  PART_DEF_KEY = 6,   // a second PRIMARY KEY flag in the definition
  PART_KEY_SLOT = 7,  // a stray byte after a CHAR key value in a row
};

struct Finding {
  int part;
  int64_t record;  // record number the finding is about, -1 when it is about a whole file
  std::string text;
};

// Checks table `table` of database directory `dir`, appending what it finds.
void checkTable(const std::string& dir, const std::string& table, std::vector<Finding>* found);

// Repairs what `found` (from checkTable on the same table) lists, where that can be done from the
// rows; prints a line for each repair on `log`. 0, or -1 when a repair failed (reported).
int repairTable(const std::string& dir, const std::string& table, const std::vector<Finding>& found,
                FILE* log);

#endif
