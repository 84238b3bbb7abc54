// server/storage/table_def.cpp -- reading a table definition file and the 64-byte record image.
#include "server/storage/table_def.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/tracked_alloc.h"
#include "server/records/query.h"
#include "server/records/query_build.h"
#include "server/storage/record_format.h"
#include "server/storage/storage_paths.h"
#include "server/storage/sys_io.h"

namespace {

// Shifts pick the bytes out low byte first, so the image comes out the same on any host and `at`
// needs no alignment: 262,144 (0x40000) is stored as 00 00 04 00.
void putWord(unsigned char* at, uint32_t word) {
  at[0] = static_cast<unsigned char>(word);
  at[1] = static_cast<unsigned char>(word >> 8);
  at[2] = static_cast<unsigned char>(word >> 16);
  at[3] = static_cast<unsigned char>(word >> 24);
}

// Each byte is widened to unsigned before its shift; promoted to a plain int, a top byte of 0x80
// or more would be shifted into the sign bit.
int32_t getWord(const unsigned char* at) {
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                              static_cast<uint32_t>(at[2]) << 16 |
                              static_cast<uint32_t>(at[3]) << 24);
}

// Copies a name into a 20-byte disk field, NUL-padded, always terminated.
void putName(unsigned char* at, const char* name) {
  memset(at, 0, DEF_NAME_SIZE);
  // At most 19 bytes are copied, so the last of the 20 keeps the zero from memset even when the
  // name is longer and gets cut.
  memcpy(at, name, strnlen(name, DEF_NAME_SIZE - 1));
}

// 1 when a 20-byte disk name field holds its terminator.
int nameTerminated(const unsigned char* at) { return memchr(at, 0, DEF_NAME_SIZE) != nullptr; }

// Fills a definition record from its disk image; 0, or -1 when the image is damaged.
int decodeDefRecord(const unsigned char* record, FieldDesc* field) {
  // Checked before anything is copied, since the rest of the program reads both names as C
  // strings.
  if (!nameTerminated(record + DEF_OFF_TABLE) || !nameTerminated(record + DEF_OFF_NAME)) return -1;
  // The record comes from a raw allocation. Zeroing it gives a null `next` and `value`, which the
  // list walk and freeTableDef depend on.
  memset(field, 0, sizeof *field);
  memcpy(field->table, record + DEF_OFF_TABLE, DEF_NAME_SIZE);
  memcpy(field->name, record + DEF_OFF_NAME, DEF_NAME_SIZE);
  field->type = getWord(record + DEF_OFF_TYPE);
  field->length = getWord(record + DEF_OFF_LENGTH);
  field->flags = getWord(record + DEF_OFF_FLAGS);
  return validFieldGeometry(field->type, field->length) ? 0 : -1;
}

int readFailed(const char* tableFile) {
  return failText("Error reading table \"%s\" definition", tableFile)
      .echo("Error reading table \"%s\" definition\n", tableFile);
}

}  // namespace

// Bounding CHAR on both sides turns away negative and huge lengths from a damaged file before a
// row length is added up from them. One field below the limit does not make the whole row fit;
// readTableDefFile checks the sum.
int validFieldGeometry(int type, int length) {
  switch (type) {
    case TYPE_INT:
      return length == 4;
    case TYPE_REAL:
      return length == 8;
    case TYPE_CHAR:
      return length >= 0 && length < MAX_RECORD_LEN;
    default:
      return 0;
  }
}

void encodeDefRecord(const FieldDesc* field, int last, unsigned char* record) {
  // The value and reserved words are never written below, so their zeros on disk come from here.
  memset(record, 0, DEF_RECORD_SIZE);
  putName(record + DEF_OFF_TABLE, field->table);
  putName(record + DEF_OFF_NAME, field->name);
  putWord(record + DEF_OFF_TYPE, static_cast<uint32_t>(field->type));
  putWord(record + DEF_OFF_LENGTH, static_cast<uint32_t>(field->length));
  putWord(record + DEF_OFF_FLAGS, static_cast<uint32_t>(field->flags));
  putWord(record + DEF_OFF_NEXT, last ? 0 : 1);
}

// Only builds the path from database and table; messages name `tableFile`, never the alias in
// `label`.
FieldDesc* readTableDef(const char* tableFile, const char* label, const char* db, int* keyLen) {
  TraceScope trace("readTableDef()");
  char path[STORAGE_PATH_SIZE];
  tableFilePath(path, sizeof path, db, tableFile, SUFFIX_DEF);
  return readTableDefFile(path, tableFile, label, keyLen);
}

FieldDesc* readTableDefFile(const char* path, const char* tableFile, const char* label,
                            int* keyLen) {
  // Set before the first possible failure, so a caller that gets null finds 0 here and not a stale
  // length.
  if (keyLen != nullptr) *keyLen = 0;

  int fd = sysIo().open(path, O_RDONLY, 0);
  if (fd < 0) {
    // A missing definition is an unknown table, the client's mistake; anything else is a fault.
    if (errno != ENOENT) sysFailure("open", path);
    failText("Unknown table \"%s\"", tableFile).echo("Unknown table \"%s\"\n", tableFile);
    return nullptr;
  }
  thread_local unsigned char image[DEF_READ_SIZE];  // off the stack; one per thread
  ssize_t got = ioReadAll(fd, image, sizeof image);
  if (got < 0) sysFailure("read", path);
  sysIo().close(fd);
  // A failed read, reported above, and an empty file end the same way; the descriptor is already
  // closed on both paths.
  if (got < 1) {
    readFailed(tableFile);
    return nullptr;
  }

  FieldDesc* head = nullptr;
  FieldDesc* tail = nullptr;
  // Only whole records are decoded: a 200-byte file yields those at 0, 64 and 128, and its last 8
  // bytes are ignored. Under 64 bytes the loop never runs and `head` stays null.
  for (ssize_t at = 0; at + DEF_RECORD_SIZE <= got; at += DEF_RECORD_SIZE) {
    FieldDesc* field = static_cast<FieldDesc*>(NORV_MALLOC_RAW(sizeof(FieldDesc)));
    if (field == nullptr || decodeDefRecord(image + at, field) != 0) {
      // This record is not linked yet and may not have been zeroed, so it is freed by itself;
      // freeTableDef would follow its `next` and `value`.
      if (field != nullptr) NORV_FREE(field);
      freeTableDef(head);
      readFailed(tableFile);
      return nullptr;
    }
    if (label != nullptr) {
      // The old name is wiped first, so no tail of it remains behind a shorter label.
      memset(field->table, 0, sizeof field->table);
      memcpy(field->table, label, strnlen(label, sizeof field->table - 1));
    }
    if (tail != nullptr) {
      tail->next = field;
    } else {
      head = field;
    }
    tail = field;
  }
  // No complete record, or a row that the read buffer could never hold: the file is damaged.
  RowLayout layout = rowLayout(head);
  // The added 1 is the status byte: a rowLen of 262,143 is still accepted, 262,144 is refused.
  if (head == nullptr || layout.rowLen + 1 > MAX_RECORD_LEN) {
    freeTableDef(head);
    readFailed(tableFile);
    return nullptr;
  }
  if (keyLen != nullptr) *keyLen = layout.keyLen;
  return head;
}

void freeTableDef(FieldDesc* def) {
  TraceScope trace("freeTableDef()");
  while (def != nullptr) {
    // Fetched before the record is freed, as `next` lies inside it.
    FieldDesc* next = def->next;
    if (def->value != nullptr) freeValue(def->value);  // a value a statement left hanging on it
    NORV_FREE(def);
    def = next;
  }
}
