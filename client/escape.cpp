// client/escape.cpp -- the escape call for text literals and the literal writers the placeholder
// call shares with it.
//
// The server's lexer ends a text literal at the first "'" not taken by a backslash; a backslash
// takes the byte after it, whatever it is, and \b, \n, \r, \t stand for backspace, newline,
// carriage return and tab. Escaping "'" and "\" is therefore enough to keep a text inside its
// literal; the line ends are escaped as well so that a statement holds no raw line break.
#include "client/escape.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client/norv.h"

void literalStart(LiteralOut* lit, char* out, size_t size) {
  lit->out = out;
  lit->size = size;
  lit->len = 0;
  lit->last = 0;
  if (size > 0) out[0] = '\0';
}

void literalPut(LiteralOut* lit, char c) {
  if (lit->len + 1 < lit->size) {
    lit->out[lit->len] = c;
    lit->out[lit->len + 1] = '\0';
  }
  ++lit->len;
  lit->last = c;
}

namespace {

// Pairs of a byte and the letter its escape uses.
const char TEXT_ESCAPES[] = "''\\\\\nn\rr\tt\bb";

void appendBytes(LiteralOut* lit, const char* text) {
  for (; *text != '\0'; ++text) literalPut(lit, *text);
}

}  // namespace

void appendTextLiteral(LiteralOut* lit, const char* text) {
  literalPut(lit, '\'');
  for (; *text != '\0'; ++text) {
    const char* pair = TEXT_ESCAPES;
    while (*pair != '\0' && *pair != *text) pair += 2;
    if (*pair != '\0') {
      literalPut(lit, '\\');
      literalPut(lit, pair[1]);
    } else {
      literalPut(lit, *text);
    }
  }
  literalPut(lit, '\'');
}

void appendRealLiteral(LiteralOut* lit, double value) {
  if (isinf(value)) {
    appendBytes(lit, value < 0 ? "-1.0e+999" : "1.0e+999");
    return;
  }
  char text[40];
  for (int digits = 15; digits <= 17; ++digits) {
    snprintf(text, sizeof text, "%.*g", digits, value);
    if (strtod(text, nullptr) == value) break;  // a zero keeps its sign in the text
  }
  char* exponent = strchr(text, 'e');
  size_t mantissaLen = exponent != nullptr ? (size_t)(exponent - text) : strlen(text);
  for (size_t idx = 0; idx < mantissaLen; ++idx) literalPut(lit, text[idx]);
  if (strcspn(text, ".") >= mantissaLen) appendBytes(lit, ".0");
  if (exponent != nullptr) appendBytes(lit, exponent);
}

long norvEscapeText(const char* text, char* out, size_t size) {
  if (text == nullptr) return -1;
  LiteralOut lit;
  literalStart(&lit, out, size);
  appendTextLiteral(&lit, text);
  if (lit.len >= size && size > 0) out[0] = '\0';  // too small: nothing half-written
  return (long)lit.len;
}
