// server/exec/row_slots.h -- reading the value bytes of one field slot of a row.
//
// A slot is a presence byte followed by the field's value bytes; callers pass the address of
// the value bytes. Numbers are read through memcpy (rows lie unaligned in buffers) and never
// beyond the field's length, so a definition with a short INT or REAL field cannot make a read
// run past its slot.
#ifndef NORV_SERVER_EXEC_ROW_SLOTS_H
#define NORV_SERVER_EXEC_ROW_SLOTS_H

#include <stdint.h>
#include <string.h>

struct Value;

// The INT stored in a slot of `length` value bytes (missing bytes read as 0).
inline int32_t slotInt(const unsigned char* bytes, int length) {
  int32_t v = 0;
  memcpy(&v, bytes, length < 0 ? 0 : (length < 4 ? size_t(length) : 4u));
  return v;
}

// The REAL stored in a slot of `length` value bytes (missing bytes read as 0).
inline double slotReal(const unsigned char* bytes, int length) {
  double v = 0;
  memcpy(&v, bytes, length < 0 ? 0 : (length < 8 ? size_t(length) : 8u));
  return v;
}

// A new value of the field's type made from a slot: an empty-field value (type 0, isNull 1)
// when the presence byte is 0, else INT, REAL, or CHAR (a NUL-terminated copy of the length
// value bytes). `slot` addresses the presence byte. Null only when allocation was refused.
Value* slotValue(const unsigned char* slot, int type, int length);

#endif
