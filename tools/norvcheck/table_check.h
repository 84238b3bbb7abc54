// tools/norvcheck/table_check.h -- checking one table's files for consistency, and repairing
// what can be rebuilt from the rows.
//
// What a table's files must be (the engine's formats, server/storage/offline_table.h):
//   (1) the definition reads, and is a whole number of 64-byte records;
//   (2) the data file is a whole number of records, each status byte 0 or 1;
//   (3) with a primary key, the key file has a record for every data record and no more, each
//       with the row's status and, when active, the key value the row's key field gives;
//       active keys are unique (among key records, and among rows);
//   (4) the stack file is a whole number of 4-byte entries, each naming a deleted record of the
//       data file, none twice. A deleted record that no entry names is fine: such a hole is
//       simply never reused.
// Repairs: a torn tail is cut back to whole records, a key file out of line with the rows is
// rewritten from them, a faulty stack is rebuilt from the status bytes. Two rows that hold one
// key, an unreadable definition and a missing data file are reported, never repaired: each would
// mean choosing which data to drop.
#ifndef NORV_TOOLS_NORVCHECK_TABLE_CHECK_H
#define NORV_TOOLS_NORVCHECK_TABLE_CHECK_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

enum FindingPart : int {
  PART_DEF = 0,    // definition file
  PART_DATA = 1,   // data file
  PART_KEY = 2,    // key file
  PART_STACK = 3,  // stack file
  PART_ROWS = 4,   // the rows themselves (duplicate keys): not repairable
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
