// server/exec/catalog_reply.h -- the replies of the catalog listings and of creating and
// dropping a database, sent to `sock` from what storage hands back.
//
// A listing sends one line per item as storage finds it, then "-100:\n"; a listing that fails
// sends "-1:<errorText>\n" alone. Creating or dropping a database replies "-100:\n" or one
// "-1:" line. Lines are formatted by the reply module (server/base/reply.h).
#ifndef NORV_SERVER_EXEC_CATALOG_REPLY_H
#define NORV_SERVER_EXEC_CATALOG_REPLY_H

// "<len>:<name>\n" for every database.
void replyDatabaseList(int sock);
// "<len>:<name>\n" for every table of `db`.
void replyTableList(int sock, const char* db);
// One field description line (formatFieldLine) for every field of `table` in `db`, naming the
// table as asked.
void replyFieldList(int sock, const char* table, const char* db);
// Failures: "Error creating database : <db> exists!", or "Error creating database" for a refused
// name or a failed mkdir.
void replyCreateDatabase(int sock, const char* db);
// Failures: "Error dropping database : <db> doesn't exist" (a refused name cut to fit the
// packet), or "Error dropping database" when the directory stayed.
void replyDropDatabase(int sock, const char* db);

#endif
