// server/sql/tests/lexer_test.cpp -- token codes, texts, written lengths and fall backs.
#include "server/sql/lexer.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "server/base/tracked_alloc.h"

namespace {

bool ownsCopy(int code) {
  return code == T_IDENT || code == T_STRING || code == T_INTEGER || code == T_REAL;
}

// The tokens of `text` as "code:text/length" up to and including T_END, then one more call
// (which must give 0). One-character tokens with unprintable codes show only the code.
std::string scanAll(const char* text) {
  Lexer lex(text);
  std::string out;
  for (int guard = 0; guard < 1000; ++guard) {
    int code = lex.next();
    if (!out.empty()) out += " ";
    out += std::to_string(code);
    if (code == T_END) {
      EXPECT_EQ(nullptr, lex.lastText()) << text;
      int after = lex.next();
      if (after != 0) out += " !after=" + std::to_string(after);
      break;
    }
    if (lex.lastText() != nullptr && (unsigned char)lex.lastText()[0] >= 32) {
      out += std::string(":") + lex.lastText();
    }
    out += "/" + std::to_string(lex.length());
    if (ownsCopy(code)) {
      EXPECT_EQ(lex.value().text, lex.lastText());
      NORV_FREE(lex.value().text);
    } else if (code > 258) {
      EXPECT_EQ(code, lex.value().code) << text;
    }
  }
  return out;
}

TEST(LexerTest, TokenStreams) {
  static const struct {
    const char* text;
    const char* want;
  } kCases[] = {
      // Keywords in any case; a word with a digit or "_" is always an identifier.
      {"SELECT Select select", "269:select/6 269:select/6 269:select/6 258"},
      {"Select1 my_table x_", "291:Select1/7 291:my_table/8 291:x_/2 258"},
      {"NULL nUlL", "288:null/4 288:null/4 258"},
      {"int INTEGER smallint char Real",
       "295:int/3 295:integer/7 295:smallint/8 297:char/4 298:real/4 258"},
      {"sysdate systime limit key", "300:sysdate/7 301:systime/7 299:limit/5 290:key/3 258"},
      // Operators: the longest run, looked up; other runs fall back one character at a time.
      {"a=b", "291:a/1 262:=/1 291:b/1 258"},
      {"a==b", "291:a/1 61:=/1 262:=/1 291:b/1 258"},
      {"< > <= >= <> =", "264:</1 263:>/1 260:<=/2 259:>=/2 261:<>/2 262:=/1 258"},
      {"=<", "61:=/1 264:</1 258"},
      {"<<=", "60:</1 260:<=/2 258"},
      // Numbers.
      {"12 -7 +3", "293:12/2 293:-7/2 293:+3/2 258"},
      {"12. 12.5 .5 -.5 1.5e-3 2.E+10",
       "294:12./3 294:12.5/4 294:.5/2 294:-.5/3 294:1.5e-3/6 294:2.E+10/6 258"},
      {"2E+10", "293:2/1 291:E/1 293:+10/3 258"},  // an exponent needs a fraction part
      {"1.5e3", "49:1/1 46:./1 293:5/1 291:e3/2 258"},
      {"1.5e-", "49:1/1 46:./1 293:5/1 291:e/1 45:-/1 258"},
      {"12abc", "293:12/2 291:abc/3 258"},
      {"- 1", "45:-/1 293:1/1 258"},
      // Qualified names and a real after a dot.
      {"t.f", "291:t/1 46:./1 291:f/1 258"},
      {"t.5", "291:t/1 294:.5/2 258"},
      // Strings keep quotes and backslashes; the written length counts them.
      {"'it\\'s'", "292:'it\\'s'/7 258"},
      {"'' 'a\\\\'", "292:''/2 292:'a\\\\'/5 258"},
      {"'abc", "39:'/1 291:abc/3 258"},
      // A doubled quote stays inside the literal; an empty literal still ends at once.
      {"'It''s' ''", "292:'It''s'/7 292:''/2 258"},
      {"'''' 'a\\\\''b'", "292:''''/4 292:'a\\\\''b'/8 258"},
      {"'ab''", "39:'/1 291:ab/2 292:''/2 258"},
      {"'abc\\", "39:'/1 291:abc/3 92:\\/1 258"},
      // White space is space, tab and newline only; carriage return is a token.
      {"x\r\n", "291:x/1 13/1 258"},
      {" \t\n", "258"},
      {"", "258"},
      {"# only a comment", "258"},
      {"a # comment\nb", "291:a/1 291:b/1 258"},
      {"a#x\n#y", "291:a/1 258"},
      // One-character tokens.
      {"(),*;_", "40:(/1 41:)/1 44:,/1 42:*/1 59:;/1 95:_/1 258"},
      {". .a", "46:./1 46:./1 291:a/1 258"},
      {"\xC3\xA9", "195:\xC3/1 169:\xA9/1 258"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, scanAll(c.text));
  }
}

TEST(LexerTest, EveryKeywordIsFoundInAnyCase) {
  static const struct {
    const char* spelling;
    int code;
  } kKeywords[] = {
      {">=", 259},      {"<=", 260},     {"<>", 261},    {"=", 262},        {">", 263},
      {"<", 264},       {"create", 265}, {"drop", 266},  {"insert", 267},   {"delete", 268},
      {"select", 269},  {"update", 270}, {"all", 271},   {"distinct", 272}, {"as", 273},
      {"where", 274},   {"order", 275},  {"from", 276},  {"into", 277},     {"table", 278},
      {"by", 279},      {"asc", 280},    {"desc", 281},  {"like", 282},     {"and", 283},
      {"or", 284},      {"values", 285}, {"set", 286},   {"not", 287},      {"null", 288},
      {"primary", 289}, {"key", 290},    {"int", 295},   {"integer", 295},  {"smallint", 295},
      {"char", 297},    {"real", 298},   {"limit", 299}, {"sysdate", 300},  {"systime", 301},
  };
  for (const auto& k : kKeywords) {
    SCOPED_TRACE(k.spelling);
    std::string upper = k.spelling;
    for (char& ch : upper) ch = (char)toupper((unsigned char)ch);
    const char* spelling = nullptr;
    EXPECT_EQ(k.code, lookupKeyword(k.spelling, (int)strlen(k.spelling), &spelling));
    EXPECT_STREQ(k.spelling, spelling);
    spelling = nullptr;
    EXPECT_EQ(k.code, lookupKeyword(upper.c_str(), (int)upper.size(), &spelling));
    EXPECT_STREQ(k.spelling, spelling);  // the stored spelling, not the written one
  }
}

TEST(LexerTest, LookupUsesExactlyTheGivenLength) {
  EXPECT_EQ(T_SELECT, lookupKeyword("selection", 6));
  EXPECT_EQ(0, lookupKeyword("sel", 3));
  EXPECT_EQ(0, lookupKeyword("selects", 7));
  EXPECT_EQ(T_INT_TYPE, lookupKeyword("integer", 3));
  EXPECT_EQ(0, lookupKeyword("", 0));
  EXPECT_EQ(0, lookupKeyword("\xC9NT", 3));  // only A-Z fold
}

// Each scan keeps its own position: two of them interleave without disturbing each other.
TEST(LexerTest, ScansAreIndependentAndStopAfterTheEnd) {
  Lexer a("a");
  Lexer drop("drop table");
  EXPECT_EQ(T_IDENT, a.next());
  EXPECT_EQ(T_DROP, drop.next());
  NORV_FREE(a.value().text);
  EXPECT_EQ(T_END, a.next());
  EXPECT_EQ(T_TABLE, drop.next());
  EXPECT_EQ(0, a.next());
  EXPECT_EQ(0, a.next());
  EXPECT_EQ(T_END, drop.next());
}

}  // namespace
