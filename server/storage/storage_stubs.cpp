// server/storage/storage_stubs.cpp -- placeholder bodies that fail cleanly until the storage
// operations they stand for are in place, so that the server links at every step.
#include "common/packet.h"
#include "server/core/error_text.h"
#include "server/storage/storage.h"

namespace {
// Operations here do no storage work: most that report an outcome fail with one shared error text,
// lookups give null or -1, and clean-up calls do nothing. The database and listing commands answer
// the client's socket directly instead of setting the error text.
CacheEntry slots[TABLE_CACHE_SIZE];
// Stubs with an int result pass failWith's value on; those returning a pointer call this for the
// error text and then return null.
int notReady() { return failWith("Storage operation not available"); }
}  // namespace

FieldDesc* readTableDef(const char*, const char*, const char*, int* keyLen) {
  // keyLen is optional; when given, it is set even though the read fails.
  if (keyLen != nullptr) *keyLen = 0;
  notReady();
  return nullptr;
}
void freeTableDef(FieldDesc*) {}
void encodeDefRecord(const FieldDesc*, int, unsigned char*) {}
int64_t fieldSlotLen(const FieldDesc*) { return 0; }
// Zero refuses every type and length.
int validFieldGeometry(int, int) { return 0; }

void initTableCache() {}
CacheEntry* loadTableDef(const char*, const char*, const char*) {
  notReady();
  return nullptr;
}
void releaseCacheHolds() {}
void clearCacheSlot(CacheEntry*) {}
void freeCacheEntry(CacheEntry*) {}
void clearTableCache() {}
void clearTableSlots(const char*, const char*) {}
void clearDbSlots(const char*) {}
// The index is not checked, so it must lie between 0 and TABLE_CACHE_SIZE - 1. Equal indexes give
// the same slot.
CacheEntry* cacheSlot(int index) { return &slots[index]; }
// Temporary tables are shown by their description, others by their table name.
const char* displayName(const CacheEntry* entry) {
  return entry->isTmp ? entry->description : entry->table;
}
int openDataFile(const char*, const char*) { return -1; }
int openStackFile(const char*, const char*) { return -1; }
int openKeyFile(const char*, const char*) { return -1; }

// Null with status 0 reads as "no such record", so a scan ends at once instead of reporting a read
// failure.
unsigned char* readRow(CacheEntry*, int* status, int) {
  *status = 0;
  return nullptr;
}
int writeRow(CacheEntry*, const unsigned char*, int) { return notReady(); }
int deleteRow(CacheEntry*, int) { return notReady(); }
// Succeeds because there is no read buffer here to empty.
int initTable(CacheEntry*) { return 0; }
int appendRowNumber(CacheEntry*) { return -1; }

void setupKey(CacheEntry*, const Value*) {}
int readKey(CacheEntry*, const Value*) { return -1; }
int writeKey(CacheEntry*, const Value*, int) { return notReady(); }
int deleteKey(CacheEntry*, int) { return 0; }

int pushBlankPos(CacheEntry*, int) { return -1; }
int popBlankPos(CacheEntry*) { return -1; }

char* makeTmpName(const char*) { return nullptr; }
void setTmpNameCounter(int) {}
CacheEntry* createTmpTable(CacheEntry*, CacheEntry*, FieldDesc*) {
  notReady();
  return nullptr;
}
void freeTmpTable(CacheEntry*) {}

int norvCreate(const char*, FieldDesc*, const char*) { return notReady(); }
int norvDrop(const char*, const char*) { return notReady(); }
int norvInit(const char*) { return notReady(); }
// With no return value, the outcome reaches the client only through this packet.
void createDatabase(int sock, const char*) { sendPacketf(sock, "-1:Error creating database\n"); }
void dropDatabase(int sock, const char*) { sendPacketf(sock, "-1:Error dropping database\n"); }

// The result is that of sending the packet; the failure itself is in the "-1:" text.
int norvListDBs(int sock) { return sendPacketf(sock, "-1:%s\n", "Storage operation not available"); }
int norvListTables(int sock, const char*) {
  return sendPacketf(sock, "-1:%s\n", "Storage operation not available");
}
int norvListFields(int sock, const char*, const char*) {
  return sendPacketf(sock, "-1:%s\n", "Storage operation not available");
}
