// server/storage/catalog.h -- the three catalog listings.
//
// Each item is one packet; a listing ends with the packet "-100:\n", or is an error line
// "-1:%s\n" alone. Databases: "%d:%s\n" (length, name) for every entry of norvdb/ not starting
// with "."; tables: "%d:%s\n" for every <name>.def; fields: "%d:%s%d:%s1:%d%d:%s1:%s1:%s"
// (table as asked, field name, type digit, length in decimal, NOT NULL Y/N, PRIMARY KEY Y/N).
// Results are 0, or -1 when the error line was sent; the loop does not look at them.
#ifndef NORV_SERVER_STORAGE_CATALOG_H
#define NORV_SERVER_STORAGE_CATALOG_H

int norvListDBs(int sock);
int norvListTables(int sock, const char* db);
int norvListFields(int sock, const char* table, const char* db);

#endif
