// server/sql/tests/sql_test_support.h -- reply capture and a compact dump of a statement's
// records for the SQL front end's unit tests.
//
// Replies are caught by giving the statement one end of a socketpair as its socket and reading
// the packets that arrived at the other end.
#ifndef NORV_SERVER_SQL_TESTS_SQL_TEST_SUPPORT_H
#define NORV_SERVER_SQL_TESTS_SQL_TEST_SUPPORT_H

#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/packet.h"
#include "server/base/reply.h"
#include "server/records/query.h"
#include "server/records/query_build.h"
#include "server/sql/lexer.h"
#include "server/sql/parser.h"

namespace sqltest {

class ReplyCapture {
 public:
  ReplyCapture() {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~ReplyCapture() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  ReplyCapture(const ReplyCapture&) = delete;
  ReplyCapture& operator=(const ReplyCapture&) = delete;

  // The end a statement replies on.
  int sock() const { return fds_[0]; }

  // Every packet that has arrived so far, in order.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    for (;;) {
      struct pollfd pfd = {fds_[1], POLLIN, 0};
      // The zero timeout makes poll return at once, so an empty socket ends the loop instead of
      // blocking in readPacket. Packets must therefore have been sent before take() is called.
      if (poll(&pfd, 1, 0) <= 0) break;
      if (readPacket(fds_[1]) < 0) break;
      // wireBuf is shared and overwritten by the next readPacket, so the text is copied out on
      // each round.
      out.emplace_back(wireBuf.payload);
    }
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
};

// Makes control bytes, non-ASCII bytes and backslashes visible as hex: a, tab, b becomes 'a\x09b'.
// Reading through unsigned char keeps bytes above 127 from turning negative and printing as longer
// hex numbers.
inline std::string quoted(const char* s) {
  std::string out = "'";
  for (const unsigned char* p = (const unsigned char*)s; *p != 0; ++p) {
    if (*p < 32 || *p >= 127 || *p == '\\') {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02X", *p);
      out += buf;
    } else {
      out += (char)*p;
    }
  }
  return out + "'";
}

// "i:5", "r:1.5", "s:'text'", "null", "id:t.f", "empty"; "-" for no value.
inline std::string describeValue(const Value* v) {
  if (v == nullptr) return "-";
  char buf[64];
  // isNull is tested before the type because the other members hold nothing to print then. A NULL
  // literal gives null; a value from newEmptyValue gives empty.
  if (v->isNull) return v->type == TYPE_NULL ? "null" : "empty";
  switch (v->type) {
    case TYPE_INT:
      snprintf(buf, sizeof buf, "i:%d", v->asInt);
      return buf;
    case TYPE_REAL:
      // Sixteen digits keep expected strings short: 0.1 prints as 0.1, where seventeen would give
      // 0.10000000000000001.
      snprintf(buf, sizeof buf, "r:%.16g", v->asReal);
      return buf;
    case TYPE_CHAR:
      return "s:" + quoted(v->asText != nullptr ? v->asText : "");
    case TYPE_IDENT:
      return std::string("id:") + v->asIdent->table + "." + v->asIdent->field;
    default:
      snprintf(buf, sizeof buf, "type%d", v->type);
      return buf;
  }
}

// One line per list:
//   cmd=<c> distinct=<d> wildcard=<w> limit=<l>
//   tables: <name>[=<realName>] ...
//   fields: <table>.<name>[:<type>/<length>/<flags>][=<value>] ...
//   conds: <link>:<table>.<field><op><value> ...
//   orders: <table>.<field>/<direction> ...
inline std::string describeState(const Statement& q) {
  std::string s = "cmd=" + std::to_string(q.command) + " distinct=" + std::to_string(q.distinct) +
                  " wildcard=" + std::to_string(q.wildcard) + " limit=" + std::to_string(q.limit);
  s += "\ntables:";
  for (const TableRef* t = q.tables; t != nullptr; t = t->next) {
    s += std::string(" ") + t->name;
    if (t->realName[0] != 0) s += std::string("=") + t->realName;
  }
  s += "\nfields:";
  for (const FieldDesc* f = q.fields; f != nullptr; f = f->next) {
    s += std::string(" ") + f->table + "." + f->name;
    if (f->type != 0 || f->length != 0 || f->flags != 0) {
      s += ":" + std::to_string(f->type) + "/" + std::to_string(f->length) + "/" +
           std::to_string(f->flags);
    }
    if (f->value != nullptr) s += "=" + describeValue(f->value);
  }
  s += "\nconds:";
  for (const CondDesc* c = q.conds; c != nullptr; c = c->next) {
    s += " " + std::to_string(c->link) + ":" + c->table + "." + c->field + "#" +
         std::to_string(c->op) + "#" + describeValue(c->value);
  }
  s += "\norders:";
  for (const OrderDesc* o = q.orders; o != nullptr; o = o->next) {
    s += std::string(" ") + o->table + "." + o->field + "/" + std::to_string(o->direction);
  }
  return s;
}

inline bool stateIsEmpty(const Statement& q) {
  return q.command == 0 && q.tables == nullptr && q.tablesTail == nullptr && q.fields == nullptr &&
         q.fieldsTail == nullptr && q.conds == nullptr && q.condsTail == nullptr &&
         q.orders == nullptr && q.ordersTail == nullptr && q.valueCursor == nullptr &&
         q.distinct == 0 && q.wildcard == 0 && q.primaryKeySeen == 0;
}

}  // namespace sqltest

#endif
