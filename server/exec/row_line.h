// server/exec/row_line.h -- the row lines of a SELECT reply.
//
// A row line holds per field "-2:" for NULL, else "%d:" (the text's length) and the value's
// text, then "\n"; INT values as "%d", REAL values as "%.16g", CHAR values up to their first NUL
// (at most the field's width). Each line goes out as one packet.
#ifndef NORV_SERVER_EXEC_ROW_LINE_H
#define NORV_SERVER_EXEC_ROW_LINE_H

#include <stddef.h>

struct FieldDesc;

// Appends the row line of the fields' current values to the text in buffer (size bytes in all,
// terminator included; not the packet layer's printf-style formatPacket). Returns 0, or -1 when
// the line does not fit (the buffer then holds a cut line).
int formatPacket(char* buffer, size_t size, FieldDesc* fields);

// The same line made straight from a row's slots (offsets as bound for the list), as
// extractValues and then formatPacket would make it, without making values.
int formatPacket(char* buffer, size_t size, FieldDesc* fields, const unsigned char* row,
                 const int* offsets);

// Bytes of the longest row line, line end included, that rows of these fields can make: every
// INT at its widest, every REAL, every CHAR filling its width.
size_t widestRowLine(const FieldDesc* fields);

#endif
