// client/placeholders.cpp -- statements with "?" placeholders: each value written as a literal
// of its kind, checked before anything is sent.
//
// The scan follows the server's lexer: a "'" starts a text literal that runs to the next "'" not
// taken by a backslash, and a "#" outside a literal starts a comment that runs to the end of the
// line. A "?" in either is the statement's own. No other token of the language holds a "'", "#"
// or "?", so a single pass from the left sees them exactly where the lexer does. A statement
// with an unterminated literal is refused: the lexer would read its rest as tokens, and a value
// placed there could join the stray quote.
//
// A value becomes exactly one token. Text cannot leave its quotes (escape.h); numbers and NULL
// get a blank before and after where the neighbouring byte would otherwise run into them (a
// letter, digit, "_", "." or quote). A sign right before a placeholder is left joined: the
// language has no unary minus, so "-?" with 5 is the literal -5, and with -5 a parse error.
#include <stdio.h>

#include "client/client_state.h"
#include "client/escape.h"

namespace {

enum { FORMAT_OK = 0, FORMAT_REFUSED = -1, FORMAT_TOO_LONG = -2 };

const long long INT_LOWEST = -2147483648LL;
const long long INT_HIGHEST = 2147483647LL;

bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '\'';
}

// The literal of value `idx` (0-based) into `lit`; `next` is the statement's byte after the "?".
// FORMAT_OK or FORMAT_REFUSED with the reason set.
int appendValue(LiteralOut* lit, const NorvValue& value, int idx, char next) {
  const int number = idx + 1;  // placeholders are counted from 1 in messages
  switch (value.kind) {
    case NORV_VALUE_TEXT:
      if (value.text == nullptr) {
        setClientError("NULL text for placeholder %d", number);
        return FORMAT_REFUSED;
      }
      if (lit->last == '\'') literalPut(lit, ' ');
      appendTextLiteral(lit, value.text);
      if (next == '\'') literalPut(lit, ' ');
      return FORMAT_OK;
    case NORV_VALUE_NULL:
    case NORV_VALUE_INT:
    case NORV_VALUE_REAL:
      break;
    default:
      setClientError("Unknown kind %d of the value for placeholder %d", value.kind, number);
      return FORMAT_REFUSED;
  }
  char text[24];
  if (value.kind == NORV_VALUE_INT) {
    if (value.asInt < INT_LOWEST || value.asInt > INT_HIGHEST) {
      setClientError("INT value %lld for placeholder %d is out of range", value.asInt, number);
      return FORMAT_REFUSED;
    }
    snprintf(text, sizeof text, "%lld", value.asInt);
  } else if (value.kind == NORV_VALUE_REAL && value.asReal != value.asReal) {
    setClientError("REAL value for placeholder %d is NaN", number);
    return FORMAT_REFUSED;
  }
  if (isWordByte(lit->last)) literalPut(lit, ' ');
  if (value.kind == NORV_VALUE_REAL) {
    appendRealLiteral(lit, value.asReal);
  } else {
    for (const char* p = value.kind == NORV_VALUE_INT ? text : "NULL"; *p != '\0'; ++p)
      literalPut(lit, *p);
  }
  if (isWordByte(next)) literalPut(lit, ' ');
  return FORMAT_OK;
}

int formatStatement(char* out, size_t size, const char* statement, const NorvValue* values,
                    int count) {
  LiteralOut lit;
  literalStart(&lit, out, size);
  int placeholders = 0;
  const char* p = statement != nullptr ? statement : "";
  while (*p != '\0') {
    if (*p == '\'') {
      const char* end = p + 1;
      while (*end != '\'') {
        if (*end == '\0' || (*end == '\\' && end[1] == '\0')) {
          setClientError("Unterminated quoted literal in the statement");
          return FORMAT_REFUSED;
        }
        end += *end == '\\' ? 2 : 1;
      }
      for (; p <= end; ++p) literalPut(&lit, *p);
    } else if (*p == '#') {
      while (*p != '\0' && *p != '\n') literalPut(&lit, *p++);
    } else if (*p == '?') {
      if (placeholders < count &&
          appendValue(&lit, values[placeholders], placeholders, p[1]) != FORMAT_OK)
        return FORMAT_REFUSED;
      ++placeholders;
      ++p;
    } else {
      literalPut(&lit, *p++);
    }
  }
  if (placeholders != count) {
    setClientError("The statement has %d placeholders but %d values were given", placeholders,
                   count);
    return FORMAT_REFUSED;
  }
  return lit.len < size ? (int)lit.len : FORMAT_TOO_LONG;
}

}  // namespace

long norvFormatQuery(char* out, size_t size, const char* statement, const NorvValue* values,
                     int count) {
  clientErrorText[0] = '\0';
  int len = formatStatement(out, size, statement, values, count);
  if (len == FORMAT_TOO_LONG) setClientError("The statement does not fit in %zu bytes", size);
  if (len < 0 && size > 0) out[0] = '\0';
  return len;
}

int norvQueryValues(int sock, const char* statement, const NorvValue* values, int count) {
  static char text[NORV_MAX_STATEMENT + 1];
  clientErrorText[0] = '\0';
  int len = formatStatement(text, sizeof text, statement, values, count);
  if (len == FORMAT_TOO_LONG) setClientError("%s", QUERY_TOO_LONG_TEXT);
  if (len < 0) return -1;
  return norvQuery(sock, text);
}
