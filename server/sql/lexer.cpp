// server/sql/lexer.cpp -- the token scanner and the keyword table.
//
// Divisions: character classes; the keyword table and its lookup; the scanner.
//
// A token that cannot be completed (an unterminated string, a real with a bad exponent, an
// operator run that is no operator, a lone sign) falls back: its first character is returned as
// a one-character token and scanning resumes right after that character.
#include "server/sql/lexer.h"

#include <string.h>

#include "server/base/tracked_alloc.h"

namespace {

// ---- Character classes (ASCII only; bytes 128-255 belong to none) ----

inline bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n'; }
inline bool isOperatorChar(unsigned char c) { return c == '<' || c == '>' || c == '='; }
inline unsigned char foldLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + ('a' - 'A')) : c;
}

// ---- Keyword table ----

enum { KEYWORD_BUCKETS = 16, BUCKET_ENTRIES = 16 };  // entries per bucket, end marker included

struct Keyword {
  const char* spelling;  // lower case; null ends a bucket
  int code;
};

// A bucket entry also keeps its spelling's length, so that most entries are passed over without
// looking at their characters.
struct BucketEntry {
  const char* spelling;
  int code;
  int length;
};

const Keyword KEYWORDS[] = {
    {">=", T_GE},
    {"<=", T_LE},
    {"<>", T_NE},
    {"=", T_EQ},
    {">", T_GT},
    {"<", T_LT},
    {"create", T_CREATE},
    {"drop", T_DROP},
    {"insert", T_INSERT},
    {"delete", T_DELETE},
    {"select", T_SELECT},
    {"update", T_UPDATE},
    {"all", T_ALL},
    {"distinct", T_DISTINCT},
    {"as", T_AS},
    {"where", T_WHERE},
    {"order", T_ORDER},
    {"from", T_FROM},
    {"into", T_INTO},
    {"table", T_TABLE},
    {"by", T_BY},
    {"asc", T_ASC},
    {"desc", T_DESC},
    {"like", T_LIKE},
    {"and", T_AND},
    {"or", T_OR},
    {"values", T_VALUES},
    {"set", T_SET},
    {"not", T_NOT},
    {"null", T_NULL},
    {"primary", T_PRIMARY},
    {"key", T_KEY},
    {"int", T_INT_TYPE},
    {"integer", T_INT_TYPE},
    {"smallint", T_INT_TYPE},
    {"char", T_CHAR_TYPE},
    {"real", T_REAL_TYPE},
    {"limit", T_LIMIT},
    {"sysdate", T_SYSDATE},
    {"systime", T_SYSTIME},
};

// Byte sum of the first `length` characters, modulo the bucket count. Upper- and lower-case
// letters differ by 32, so the bucket does not depend on case.
int bucketOf(const char* text, int length) {
  unsigned int sum = 0;
  for (int i = 0; i < length; ++i) sum += (unsigned char)text[i];
  return (int)(sum % KEYWORD_BUCKETS);
}

struct KeywordTable {
  BucketEntry buckets[KEYWORD_BUCKETS][BUCKET_ENTRIES];
  KeywordTable() {
    memset(buckets, 0, sizeof buckets);
    int used[KEYWORD_BUCKETS] = {0};
    for (const Keyword& kw : KEYWORDS) {
      int length = (int)strlen(kw.spelling);
      int b = bucketOf(kw.spelling, length);
      // The spellings are fixed; none of the buckets comes near its capacity.
      if (used[b] < BUCKET_ENTRIES - 1) buckets[b][used[b]++] = {kw.spelling, kw.code, length};
    }
  }
};

const KeywordTable KEYWORD_TABLE;

// Fraction part starting at `p` (at the "." or right after the digits); returns the end of a
// real literal, or null when the exponent is malformed.
const char* scanFraction(const char* p) {
  if (*p == '.') ++p;
  while (isDigit((unsigned char)*p)) ++p;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p != '+' && *p != '-') return nullptr;
    ++p;
    if (!isDigit((unsigned char)*p)) return nullptr;
    while (isDigit((unsigned char)*p)) ++p;
  }
  return p;
}

}  // namespace

int lookupKeyword(const char* text, int length, const char** spelling) {
  const BucketEntry* entry = KEYWORD_TABLE.buckets[bucketOf(text, length)];
  for (; entry->spelling != nullptr; ++entry) {
    if (entry->length != length) continue;
    const char* s = entry->spelling;
    int i = 0;
    while (i < length && foldLower((unsigned char)text[i]) == (unsigned char)s[i]) ++i;
    if (i == length) {
      if (spelling != nullptr) *spelling = entry->spelling;
      return entry->code;
    }
  }
  return 0;
}

// ---- Scanner ----

Lexer::Lexer(const char* text) : pos_(text != nullptr ? text : "") { value_.text = nullptr; }

int Lexer::oneCharToken(const char* start) {
  unsigned char c = (unsigned char)*start;
  oneChar_[0] = (char)c;
  oneChar_[1] = '\0';
  pos_ = start + 1;
  length_ = 1;
  value_.text = oneChar_;
  lastText_ = oneChar_;
  return c;
}

// A token whose text the caller receives as a fresh copy.
int Lexer::copiedToken(int code, const char* start, const char* end) {
  int len = (int)(end - start);
  char* copy = (char*)NORV_MALLOC_RAW((size_t)len + 1);
  if (copy != nullptr) {
    memcpy(copy, start, (size_t)len);
    copy[len] = '\0';
  }
  pos_ = end;
  length_ = len;
  value_.text = copy;
  lastText_ = copy;
  return code;
}

int Lexer::keywordToken(int code, const char* start, const char* end) {
  pos_ = end;
  length_ = (int)(end - start);
  value_.code = code;
  return code;
}

// A number starting at `start`; `p` is where the digits (or the ".") begin.
int Lexer::scanNumber(const char* start, const char* p) {
  while (isDigit((unsigned char)*p)) ++p;
  if (*p != '.') return copiedToken(T_INTEGER, start, p);
  const char* end = scanFraction(p);
  if (end == nullptr) return oneCharToken(start);
  return copiedToken(T_REAL, start, end);
}

int Lexer::scanWord(const char* start) {
  const char* p = start;
  while (isLetter((unsigned char)*p)) ++p;
  unsigned char next = (unsigned char)*p;
  if (!isDigit(next) && next != '_') {
    int code = lookupKeyword(start, (int)(p - start), &lastText_);
    if (code != 0) return keywordToken(code, start, p);
    return copiedToken(T_IDENT, start, p);
  }
  while (isLetter((unsigned char)*p) || isDigit((unsigned char)*p) || *p == '_') ++p;
  return copiedToken(T_IDENT, start, p);
}

int Lexer::scanOperator(const char* start) {
  const char* p = start;
  while (isOperatorChar((unsigned char)*p)) ++p;
  int code = lookupKeyword(start, (int)(p - start), &lastText_);
  if (code == 0) return oneCharToken(start);
  return keywordToken(code, start, p);
}

int Lexer::scanString(const char* start) {
  const char* p = start + 1;
  for (;;) {
    if (*p == '\0') return oneCharToken(start);
    if (*p == '\\') {
      if (p[1] == '\0') return oneCharToken(start);
      p += 2;
      continue;
    }
    if (*p == '\'') {
      if (p[1] != '\'') return copiedToken(T_STRING, start, p + 1);
      p += 2;  // a doubled quote stands for one quote and does not end the literal
      continue;
    }
    ++p;
  }
}

int Lexer::next() {
  if (endReported_) return 0;
  for (;;) {
    lastText_ = nullptr;
    const char* p = pos_;
    while (isSpace((unsigned char)*p)) ++p;
    unsigned char c = (unsigned char)*p;
    if (c == '\'') return scanString(p);
    if (isLetter(c)) return scanWord(p);
    if (isDigit(c)) return scanNumber(p, p);
    if (c == '.' && isDigit((unsigned char)p[1])) return scanNumber(p, p);
    if (c == '+' || c == '-') {
      if (isDigit((unsigned char)p[1]) || p[1] == '.') return scanNumber(p, p + 1);
      return oneCharToken(p);
    }
    if (isOperatorChar(c)) return scanOperator(p);
    if (c == '#') {
      while (*p != '\0' && *p != '\n') ++p;
      if (*p == '\n') ++p;
      pos_ = p;
      continue;
    }
    if (c == '\0') {
      pos_ = p;
      endReported_ = true;
      length_ = 0;
      value_.text = nullptr;
      return T_END;
    }
    return oneCharToken(p);
  }
}
