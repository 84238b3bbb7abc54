// server/sql/parser.cpp -- recursive-descent recogniser of the SQL dialect with its actions.
//
// The parser reads one token ahead. Each construct's action runs as soon as the construct is
// complete, in the order of the text, before the following token is examined by the construct
// that comes next; so a refusal of a completed construct (a non-unique table, a duplicate column)
// is answered before a bad token after it. The first token that cannot continue a valid statement
// is answered with the syntax-error line quoting its text; nothing is recovered.
//
// Grammar (keywords in any case; T_ names are token classes):
//   query      := statement T_END
//   statement  := create | select | drop | insert | update | delete
//   create     := "create" "table" T_IDENT "(" column ("," column)* ")"
//   column     := field_ref type ["not" "null"] ["primary" "key"]
//   type       := "int" | "integer" | "smallint" | "real" | "char" "(" T_INTEGER ")"
//   select     := "select" ["all" | "distinct"] ("*" | field_ref ("," field_ref)*)
//                 "from" table ("," table)* [where] ["order" "by" key ("," key)*]
//                 ["limit" T_INTEGER]
//   table      := T_IDENT [["as" | "="] T_IDENT]
//   where      := "where" cond (("and" | "or") cond)*
//   cond       := field_ref comparison (literal | field_ref)
//   comparison := "=" | "<>" | "<" | "<=" | ">" | ">=" | "like" | "not" "like"
//   key        := field_ref ["asc" | "desc"]
//   drop       := "drop" "table" T_IDENT
//   insert     := "insert" "into" T_IDENT ["(" field_ref ("," field_ref)* ")"]
//                 "values" "(" literal ("," literal)* ")"
//   update     := "update" T_IDENT "set" field_ref "=" literal ("," field_ref "=" literal)* [where]
//   delete     := "delete" "from" T_IDENT [where]
//   literal    := T_STRING | T_INTEGER | T_REAL | "null" | "sysdate" | "systime"
//   field_ref  := T_IDENT ["." T_IDENT]
// An integer literal must lie in the signed 32-bit range, the n of CHAR(n) must not be negative,
// and LIMIT takes an integer literal only; otherwise the syntax error is reported at that token.
#include "server/sql/parser.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>

#include "server/base/reply.h"
#include "server/base/tracked_alloc.h"
#include "server/records/query.h"
#include "server/records/query_build.h"
#include "server/sql/lexer.h"

time_t (*literalClock)(time_t*) = time;

namespace {

struct TextFree {
  void operator()(char* p) const { NORV_FREE(p); }
};
struct IdentFree {
  void operator()(Ident* p) const { NORV_FREE(p); }
};
struct ValueFree {
  void operator()(Value* p) const { freeValue(p); }
};
using Text = std::unique_ptr<char, TextFree>;
using IdentPtr = std::unique_ptr<Ident, IdentFree>;
using ValuePtr = std::unique_ptr<Value, ValueFree>;

enum { T_BROKEN = -1 };  // a token whose text could not be copied; continues nothing

// One-character tokens of the grammar.
enum : int { C_LPAREN = '(', C_RPAREN = ')', C_COMMA = ',', C_STAR = '*', C_DOT = '.' };

bool isCopiedToken(int tok) {
  return tok == T_IDENT || tok == T_STRING || tok == T_INTEGER || tok == T_REAL;
}

// The value of an integer literal's text when it lies in the signed 32-bit range.
bool int32Of(const char* text, long long* out) {
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text, &end, 10);
  if (errno == ERANGE || end == text || *end != '\0') return false;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = v;
  return true;
}

class Parser {
 public:
  Parser(Statement* stmt, const char* text, const ParserHooks& hooks)
      : stmt_(stmt), hooks_(hooks), lex_(text) {
    advance();
  }
  ~Parser() {
    if (text_ != nullptr) NORV_FREE(text_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // query := statement T_END. True when the statement was recognised.
  bool query() {
    bool ok;
    switch (tok_) {
      case T_CREATE:
        ok = createStmt();
        break;
      case T_SELECT:
        ok = selectStmt();
        break;
      case T_DROP:
        ok = dropStmt();
        break;
      case T_INSERT:
        ok = insertStmt();
        break;
      case T_UPDATE:
        ok = updateStmt();
        break;
      case T_DELETE:
        ok = deleteStmt();
        break;
      default:
        return syntaxError();
    }
    if (!ok) return false;
    if (tok_ != T_END) return syntaxError();
    return true;
  }

 private:
  Statement* stmt_;  // the statement being built
  const ParserHooks& hooks_;
  Lexer lex_;             // the scan of the statement's text
  int tok_ = 0;           // lookahead token
  char* text_ = nullptr;  // its text when it is a copied token, owned until taken
  Text pendingLength_;    // the n of CHAR(n) of the column being read

  void advance() {
    if (text_ != nullptr) NORV_FREE(text_);
    text_ = nullptr;
    tok_ = lex_.next();
    if (isCopiedToken(tok_)) {
      text_ = lex_.value().text;
      if (text_ == nullptr) tok_ = T_BROKEN;
    }
  }

  // Hands over the lookahead's text and moves on.
  Text take() {
    Text t(text_);
    text_ = nullptr;
    advance();
    return t;
  }

  // The syntax-error reply for the lookahead (a token whose text could not be copied is out of
  // memory instead); always false.
  bool syntaxError() {
    if (tok_ == T_BROKEN) return outOfMemory();
    sendNearLine(stmt_->sock, "parse error", lex_.lastText() != nullptr ? lex_.lastText() : "");
    return false;
  }

  // The statement's one reply when a record's memory was refused; always false.
  bool outOfMemory() {
    sendErrorLine(stmt_->sock, "Out of memory");
    return false;
  }

  bool expect(int tok) {
    if (tok_ != tok) return syntaxError();
    advance();
    return true;
  }

  // field_ref := T_IDENT ["." T_IDENT]
  bool fieldRef(IdentPtr* out) {
    if (tok_ != T_IDENT) return syntaxError();
    Text first = take();
    Ident* ident;
    if (tok_ == C_DOT) {
      advance();
      if (tok_ != T_IDENT) return syntaxError();
      Text second = take();
      ident = norvCreateIdent(stmt_, first.get(), second.get());
    } else {
      ident = norvCreateIdent(stmt_, nullptr, first.get());
    }
    if (ident == nullptr) return false;
    out->reset(ident);
    return true;
  }

  // literal := T_STRING | T_INTEGER | T_REAL | "null" | "sysdate" | "systime"
  bool literal(ValuePtr* out) {
    Value* value = nullptr;
    switch (tok_) {
      case T_STRING: {
        int written = lex_.length();
        Text t = take();
        value = norvCreateValue(t.get(), TYPE_CHAR, written);
        break;
      }
      case T_INTEGER: {
        long long unused;
        if (!int32Of(text_, &unused)) return syntaxError();
        Text t = take();
        value = norvCreateValue(t.get(), TYPE_INT, 0);
        break;
      }
      case T_REAL: {
        Text t = take();
        value = norvCreateValue(t.get(), TYPE_REAL, 0);
        break;
      }
      case T_NULL:
        advance();
        value = norvCreateValue(nullptr, TYPE_NULL, 0);
        break;
      case T_SYSDATE:
      case T_SYSTIME: {
        bool date = tok_ == T_SYSDATE;
        advance();
        time_t now = literalClock(nullptr);
        struct tm local;
        memset(&local, 0, sizeof local);
        localtime_r(&now, &local);
        char buf[64];
        if (date) {
          snprintf(buf, sizeof buf, " %4d/%02d/%2d", local.tm_year + 1900, local.tm_mon + 1,
                   local.tm_mday);
        } else {
          snprintf(buf, sizeof buf, " %2d:%02d.%2d", local.tm_hour, local.tm_min, local.tm_sec);
        }
        value = norvCreateValue(buf, TYPE_CHAR, date ? 12 : 10);
        break;
      }
      default:
        return syntaxError();
    }
    if (value == nullptr) return outOfMemory();
    out->reset(value);
    return true;
  }

  // ---- CREATE TABLE ----

  bool createStmt() {
    advance();
    if (!expect(T_TABLE)) return false;
    if (tok_ != T_IDENT) return syntaxError();
    Text name = take();
    if (!expect(C_LPAREN)) return false;
    stmt_->command = CMD_CREATE;
    if (norvAddTable(stmt_, name.get(), nullptr) < 0) return false;
    name.reset();
    for (;;) {
      if (!columnDef()) return false;
      if (tok_ != C_COMMA) break;
      advance();
    }
    return expect(C_RPAREN);
  }

  // column := field_ref type ["not" "null"] ["primary" "key"]
  bool columnDef() {
    IdentPtr ident;
    if (!fieldRef(&ident)) return false;
    int typeCode = tok_;
    switch (tok_) {
      case T_INT_TYPE:
      case T_REAL_TYPE:
        advance();
        break;
      case T_CHAR_TYPE: {
        advance();
        if (!expect(C_LPAREN)) return false;
        long long n;
        if (tok_ != T_INTEGER || !int32Of(text_, &n) || n < 0) return syntaxError();
        Text length = take();
        if (!expect(C_RPAREN)) return false;
        pendingLength_ = std::move(length);
        break;
      }
      default:
        return syntaxError();
    }
    int notNull = 0, primaryKey = 0;
    if (tok_ == T_NOT) {
      advance();
      if (!expect(T_NULL)) return false;
      notNull = 1;
    }
    if (tok_ == T_PRIMARY) {
      advance();
      if (!expect(T_KEY)) return false;
      primaryKey = 1;
    }
    int rc =
        norvAddField(stmt_, ident.release(), typeCode, pendingLength_.get(), notNull, primaryKey);
    pendingLength_.reset();
    return rc == 0;
  }

  // ---- SELECT ----

  bool selectStmt() {
    advance();
    stmt_->distinct = 0;
    if (tok_ == T_ALL) {
      advance();
    } else if (tok_ == T_DISTINCT) {
      advance();
      stmt_->distinct = 1;
    }
    if (tok_ == C_STAR) {
      advance();
      if (norvAddField(stmt_, norvCreateIdent(stmt_, nullptr, "*"), 0, nullptr, 0, 0) < 0)
        return false;
      stmt_->wildcard = 1;
    } else {
      for (;;) {
        IdentPtr ident;
        if (!fieldRef(&ident)) return false;
        if (norvAddField(stmt_, ident.release(), 0, nullptr, 0, 0) < 0) return false;
        if (tok_ != C_COMMA) break;
        advance();
      }
    }
    if (!expect(T_FROM)) return false;
    for (;;) {
      if (tok_ != T_IDENT) return syntaxError();
      Text name = take();
      Text alias;
      if (tok_ == T_AS || tok_ == T_EQ) {
        advance();
        if (tok_ != T_IDENT) return syntaxError();
        alias = take();
      } else if (tok_ == T_IDENT) {
        alias = take();
      }
      if (norvAddTable(stmt_, name.get(), alias.get()) < 0) return false;
      if (tok_ != C_COMMA) break;
      advance();
    }
    if (!optWhere()) return false;
    if (tok_ == T_ORDER) {
      advance();
      if (!expect(T_BY)) return false;
      for (;;) {
        IdentPtr ident;
        if (!fieldRef(&ident)) return false;
        int direction = ORDER_ASC;
        if (tok_ == T_ASC) {
          advance();
        } else if (tok_ == T_DESC) {
          advance();
          direction = ORDER_DESC;
        }
        if (norvAddOrder(stmt_, ident.release(), direction) < 0) return false;
        if (tok_ != C_COMMA) break;
        advance();
      }
    }
    if (tok_ == T_LIMIT) {
      advance();
      if (tok_ != T_INTEGER) return syntaxError();
      ValuePtr value;
      if (!literal(&value)) return false;
      stmt_->limit = value ? value->asInt : 0;
    } else {
      stmt_->limit = 0;
    }
    stmt_->command = CMD_SELECT;
    return true;
  }

  // where := "where" cond (("and" | "or") cond)*; absent is fine.
  bool optWhere() {
    if (tok_ != T_WHERE) return true;
    advance();
    int link = BOOL_NONE;
    for (;;) {
      IdentPtr ident;
      if (!fieldRef(&ident)) return false;
      int op;
      switch (tok_) {
        case T_EQ:
          op = OP_EQ;
          break;
        case T_NE:
          op = OP_NE;
          break;
        case T_LT:
          op = OP_LT;
          break;
        case T_LE:
          op = OP_LE;
          break;
        case T_GT:
          op = OP_GT;
          break;
        case T_GE:
          op = OP_GE;
          break;
        case T_LIKE:
          op = OP_LIKE;
          break;
        case T_NOT:
          op = OP_NOT_LIKE;
          break;
        default:
          return syntaxError();
      }
      advance();
      if (op == OP_NOT_LIKE && !expect(T_LIKE)) return false;
      ValuePtr value;
      if (tok_ == T_IDENT) {
        IdentPtr other;
        if (!fieldRef(&other)) return false;
        value.reset(norvCreateValue(other.release(), TYPE_IDENT, 0));
        if (!value) return outOfMemory();
      } else if (!literal(&value)) {
        return false;
      }
      if (norvAddCond(stmt_, ident.release(), op, value.release(), link) < 0) return false;
      if (tok_ == T_AND) {
        link = BOOL_AND;
      } else if (tok_ == T_OR) {
        link = BOOL_OR;
      } else {
        return true;
      }
      advance();
    }
  }

  // ---- DROP TABLE ----

  bool dropStmt() {
    advance();
    if (!expect(T_TABLE)) return false;
    if (tok_ != T_IDENT) return syntaxError();
    Text name = take();
    stmt_->command = CMD_DROP;
    return norvAddTable(stmt_, name.get(), nullptr) == 0;
  }

  // ---- INSERT ----

  bool insertStmt() {
    advance();
    if (!expect(T_INTO)) return false;
    if (tok_ != T_IDENT) return syntaxError();
    Text name = take();
    bool allFields = false;
    if (tok_ == C_LPAREN) {
      advance();
      for (;;) {
        IdentPtr ident;
        if (!fieldRef(&ident)) return false;
        if (norvAddField(stmt_, ident.release(), 0, nullptr, 0, 0) < 0) return false;
        if (tok_ != C_COMMA) break;
        advance();
      }
      if (!expect(C_RPAREN)) return false;
    } else {
      if (norvAddField(stmt_, norvCreateIdent(stmt_, nullptr, "*"), 0, nullptr, 0, 0) < 0)
        return false;
      allFields = true;
    }
    stmt_->command = CMD_INSERT;
    if (norvAddTable(stmt_, name.get(), nullptr) < 0) return false;
    if (allFields && hooks_.expandTableFields != nullptr) {
      hooks_.expandTableFields(stmt_, name.get());
    }
    name.reset();
    if (!expect(T_VALUES)) return false;
    if (!expect(C_LPAREN)) return false;
    for (;;) {
      ValuePtr value;
      if (!literal(&value)) return false;
      norvAddFieldValue(stmt_, value.release());
      if (tok_ != C_COMMA) break;
      advance();
    }
    return expect(C_RPAREN);
  }

  // ---- UPDATE ----

  bool updateStmt() {
    advance();
    if (tok_ != T_IDENT) return syntaxError();
    Text name = take();
    if (!expect(T_SET)) return false;
    for (;;) {
      IdentPtr ident;
      if (!fieldRef(&ident)) return false;
      if (!expect(T_EQ)) return false;
      ValuePtr value;
      if (!literal(&value)) return false;
      if (norvAddField(stmt_, ident.release(), 0, nullptr, 0, 0) < 0) return false;
      norvAddFieldValue(stmt_, value.release());
      if (tok_ != C_COMMA) break;
      advance();
    }
    if (!optWhere()) return false;
    stmt_->command = CMD_UPDATE;
    return norvAddTable(stmt_, name.get(), nullptr) == 0;
  }

  // ---- DELETE ----

  bool deleteStmt() {
    advance();
    if (!expect(T_FROM)) return false;
    if (tok_ != T_IDENT) return syntaxError();
    Text name = take();
    if (!optWhere()) return false;
    stmt_->command = CMD_DELETE;
    return norvAddTable(stmt_, name.get(), nullptr) == 0;
  }
};

}  // namespace

int norvParse(Statement* stmt, const char* text, const ParserHooks& hooks) {
  bool accepted;
  {
    Parser parser(stmt, text, hooks);
    accepted = parser.query();
  }
  if (accepted && hooks.processQuery != nullptr) hooks.processQuery(stmt);
  norvClean(stmt);
  return accepted ? 0 : -1;
}
