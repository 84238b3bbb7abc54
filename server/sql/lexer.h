// server/sql/lexer.h -- cutting one SQL statement into tokens.
//
// A hand-built scanner over a NUL-terminated text with a 16-bucket keyword table. It keeps the
// text of the latest token (quoted by the parser's syntax-error reply) and the token's written
// length. Whatever it cannot scan falls back to one-character tokens; it reports no errors.
//
// The texts of T_IDENT, T_STRING, T_INTEGER and T_REAL tokens are fresh copies from the tracking
// allocator; the caller owns them.
#ifndef NORV_SERVER_SQL_LEXER_H
#define NORV_SERVER_SQL_LEXER_H

#include <stdint.h>

// Token codes. 1..255 are one-character tokens (the character's code); 0 is "after the end".
enum TokenCode : int {
  T_NONE = 0,
  T_END = 258,  // end of the statement text
  T_GE = 259,   // ">="
  T_LE = 260,   // "<="
  T_NE = 261,   // "<>"
  T_EQ = 262,   // "="
  T_GT = 263,   // ">"
  T_LT = 264,   // "<"
  T_CREATE = 265,
  T_DROP = 266,
  T_INSERT = 267,
  T_DELETE = 268,
  T_SELECT = 269,
  T_UPDATE = 270,
  T_ALL = 271,
  T_DISTINCT = 272,
  T_AS = 273,
  T_WHERE = 274,
  T_ORDER = 275,
  T_FROM = 276,
  T_INTO = 277,
  T_TABLE = 278,
  T_BY = 279,
  T_ASC = 280,
  T_DESC = 281,
  T_LIKE = 282,
  T_AND = 283,
  T_OR = 284,
  T_VALUES = 285,
  T_SET = 286,
  T_NOT = 287,
  T_NULL = 288,
  T_PRIMARY = 289,
  T_KEY = 290,
  T_IDENT = 291,      // identifier
  T_STRING = 292,     // string literal as written: quotes, backslashes and doubled quotes kept
  T_INTEGER = 293,    // integer literal, sign kept
  T_REAL = 294,       // real literal
  T_INT_TYPE = 295,   // "int", "integer", "smallint"
  T_CHAR_TYPE = 297,  // "char"
  T_REAL_TYPE = 298,  // "real"
  T_LIMIT = 299,
  T_SYSDATE = 300,
  T_SYSTIME = 301,
};

// The value delivered beside a token code: a text for identifiers, literals and one-character
// tokens, the code itself for keywords.
union TokenValue {
  char* text;
  intptr_t code;
};

// The scanner over one statement text. Each parse owns its own, so nothing of one statement's
// scan is shared with another's.
class Lexer {
 public:
  // Makes `text` the input, in the start state. `text` must outlive the scan.
  explicit Lexer(const char* text);

  // The next token's code; sets value(), lastText() and length().
  int next();

  TokenValue value() const { return value_; }
  // Text of the latest token: a keyword's stored spelling, a copy's text, the one-character
  // text; null when there is none (after the end of the text).
  const char* lastText() const { return lastText_; }
  // Written length of the latest token.
  int length() const { return length_; }

 private:
  int oneCharToken(const char* start);
  int copiedToken(int code, const char* start, const char* end);
  int keywordToken(int code, const char* start, const char* end);
  int scanNumber(const char* start, const char* p);
  int scanWord(const char* start);
  int scanOperator(const char* start);
  int scanString(const char* start);

  const char* pos_;           // read position
  bool endReported_ = false;  // T_END was returned; every further call gives 0
  char oneChar_[2] = {0, 0};  // text of a one-character token
  TokenValue value_;
  const char* lastText_ = nullptr;
  int length_ = 0;
};

// The code of the keyword spelt by the `length` characters at `text` (any letter case), or 0.
// On success *spelling (when given) is the keyword's stored spelling.
int lookupKeyword(const char* text, int length, const char** spelling = nullptr);

#endif
