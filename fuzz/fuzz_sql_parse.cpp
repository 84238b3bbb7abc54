// fuzz/fuzz_sql_parse.cpp -- the lexer and the grammar on arbitrary statement text: statements
// are built and released but not run; syntax errors are replied to a drained socket.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "common/packet.h"
#include "fuzz/fuzz_support.h"
#include "server/base/reply.h"
#include "server/base/tracked_alloc.h"
#include "server/records/query.h"
#include "server/records/query_build.h"
#include "server/sql/lexer.h"
#include "server/sql/parser.h"

namespace {

// Stands in for the table lookup of an INSERT without column list: every table has the two
// fields a and b, which replace the "*" as the binding layer would replace it.
void expandTwoFields(Statement* stmt, const char* table) {
  if (!stmt->fields || stmt->fields->next) __builtin_trap();  // only the "*" is there
  NORV_FREE(stmt->fields);
  FieldDesc* head = nullptr;
  FieldDesc** link = &head;
  for (const char* name : {"a", "b"}) {
    FieldDesc* field = static_cast<FieldDesc*>(NORV_MALLOC(sizeof(FieldDesc)));
    snprintf(field->table, sizeof field->table, "%s", table);
    snprintf(field->name, sizeof field->name, "%s", name);
    *link = field;
    link = &field->next;
  }
  setQueryFields(stmt, head);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzsupport::DrainedSocket replies;
  static bool ready = [] {
    setupWireBuf();
    return true;
  }();
  (void)ready;
  if (size > MAX_PACKET) return 0;  // a statement is one packet
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(strlen(text.c_str()));  // the server sees the text up to its first NUL
  Statement stmt;
  stmt.sock = replies.sock();
  const ParserHooks hooks = {nullptr, size % 2 ? expandTwoFields : nullptr};
  norvParse(&stmt, text.c_str(), hooks);
  norvClean(&stmt);
  return 0;
}
