// server/exec/row_slots.h -- a Value made from one field slot of a row.
//
// The slot bytes themselves (presence byte, INT, REAL and CHAR value bytes) are decoded by
// server/storage/record_format.h, which this header brings along for the executor's readers.
#ifndef NORV_SERVER_EXEC_ROW_SLOTS_H
#define NORV_SERVER_EXEC_ROW_SLOTS_H

#include "server/storage/record_format.h"

struct Value;

// A new value of the field's type made from a slot: an empty-field value (type 0, isNull 1)
// when the presence byte is 0, else INT, REAL, or CHAR (a NUL-terminated copy of the length
// value bytes). `slot` addresses the presence byte. Null only when allocation was refused.
Value* slotValue(const unsigned char* slot, int type, int length);

#endif
