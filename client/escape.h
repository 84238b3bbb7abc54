// client/escape.h -- writing values as literals of the statement language, for the escape call
// and the placeholder call of libnorv.
//
// Internal to libnorv. A LiteralOut counts every byte it is given but stores only what fits, so
// one pass both measures and writes; the text stays NUL-terminated within its size.
#ifndef NORV_CLIENT_ESCAPE_H
#define NORV_CLIENT_ESCAPE_H

#include <stddef.h>

struct LiteralOut {
  char* out;
  size_t size;  // bytes of out, terminator included; 0 stores nothing
  size_t len;   // bytes given so far (may pass size)
  char last;    // the last byte given, 0 before the first
};

// Starts an empty text in `out`.
void literalStart(LiteralOut* lit, char* out, size_t size);

// Appends one byte.
void literalPut(LiteralOut* lit, char c);

// Appends `text` as a quoted text literal: "'" and "\" after a backslash; newline, carriage
// return, tab and backspace as \n, \r, \t, \b, so that the statement stays on one line.
void appendTextLiteral(LiteralOut* lit, const char* text);

// Appends a REAL literal that reads back as exactly `value`: the fewest of 15, 16 or 17
// significant digits that do, always with a "." in the mantissa ("5.0", "-0.0", "1.0e+300"),
// the infinities as "1.0e+999" and "-1.0e+999", which overflow to them. `value` is not a NaN.
void appendRealLiteral(LiteralOut* lit, double value);

#endif
