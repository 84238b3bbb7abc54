// server/exec/catalog_reply.cpp -- the listings' and database administration's reply lines.
#include "server/exec/catalog_reply.h"

#include <stddef.h>

#include <new>

#include "common/packet.h"
#include "server/base/error_text.h"
#include "server/base/reply.h"
#include "server/records/query.h"
#include "server/storage/catalog.h"
#include "server/storage/table_admin.h"

namespace {

// Characters of a client-given name echoed in a reply line: whatever leaves room for the
// line's own text, so that the reply always ends with its newline.
enum { ECHO_NAME_MAX = MAX_PACKET - 64 };

struct FieldListing {
  int sock;
  const char* table;  // as the client asked for it
};

void sendName(void* context, const char* name, size_t len) {
  sendNameLine(*static_cast<const int*>(context), name, len);
}

void sendField(void* context, const FieldDesc* field) {
  const FieldListing* listing = static_cast<const FieldListing*>(context);
  sendFieldLine(listing->sock, listing->table, field->name, field->type, field->length,
                (field->flags & FLAG_NOT_NULL) != 0, (field->flags & FLAG_PRIMARY_KEY) != 0);
}

// The end line after a complete listing, the error line after a failed one.
void finishListing(int sock, int result) {
  if (result == 0) {
    sendEndLine(sock);
  } else {
    sendErrorLine(sock, nullptr);
  }
}

}  // namespace

void replyDatabaseList(int sock) { finishListing(sock, norvListDBs(sendName, &sock)); }

void replyTableList(int sock, const char* db) {
  finishListing(sock, norvListTables(db, sendName, &sock));
}

void replyFieldList(int sock, const char* table, const char* db) {
  FieldListing listing = {sock, table};
  int result;
  try {
    // Loading the definition may build the table's key index or repair its files.
    result = norvListFields(table, db, sendField, &listing);
  } catch (const std::bad_alloc&) {
    result = failWith("Out of memory");
  }
  finishListing(sock, result);
}

void replyCreateDatabase(int sock, const char* db) {
  switch (createDatabase(db)) {
    case DB_ADMIN_DONE:
      sendEndLine(sock);
      break;
    case DB_ADMIN_EXISTS:
      sendErrorLinef(sock, "Error creating database : %s exists!", db);
      break;
    default:
      sendErrorLine(sock, "Error creating database");
      break;
  }
}

void replyDropDatabase(int sock, const char* db) {
  switch (dropDatabase(db)) {
    case DB_ADMIN_DONE:
      sendEndLine(sock);
      break;
    case DB_ADMIN_FAILED:
      sendErrorLine(sock, "Error dropping database");
      break;
    default:  // a refused name or no such directory
      sendErrorLinef(sock, "Error dropping database : %.*s doesn't exist", ECHO_NAME_MAX,
                     db != nullptr ? db : "");
      break;
  }
}
