// server/exec/binding.h -- binding of field, condition and order lists to a table definition,
// and the moves of values between rows and field lists.
//
// Binding matches every list entry to the first definition field with the same name and the
// same table (exact, case-sensitive), copies the field's type and length (for fields also its
// flags) into the entry and stores where the field's slot lies in a row in an offset list.
//
// Row addressing: every row argument is the address of the row itself, the byte after the
// record status byte. A slot is one presence byte followed by the field's value bytes; the
// offset of a field is the sum of (length + 1) over the definition fields before it and
// addresses its presence byte.
#ifndef NORV_SERVER_EXEC_BINDING_H
#define NORV_SERVER_EXEC_BINDING_H

struct CacheEntry;
struct FieldDesc;
struct CondDesc;
struct OrderDesc;
struct Value;

enum { OFFSET_LIST_SIZE = 75 };  // entries of an offset list: the most entries a bound list has

// One offset per entry of a bound list, in list order.
typedef int OffsetList[OFFSET_LIST_SIZE];

// KeyRef, the primary-key reference binding returns, is a statement record
// (server/records/query.h).
struct KeyRef;

// The first definition field named `name` of table `table`, with the offset of its slot in a
// row; null when the definition has none.
FieldDesc* findDefField(CacheEntry* entry, const char* table, const char* name, int* offset);

// Give every entry whose table is empty the name `table`.
void qualifyField(const char* table, FieldDesc* fields);
void qualifyConds(const char* table, CondDesc* conds);
void qualifyOrder(const char* table, OrderDesc* orders);

// Binds a field list; checks every non-NULL value against its field (turning an INT value of a
// REAL field into a REAL). When keyOut is given it receives the reference of the key field, or
// an empty reference (see foundKey). Returns 0 or -1 with errorText set.
int setupFields(CacheEntry* entry, int* offsets, FieldDesc* fields, KeyRef* keyOut);

// Binds a condition list. When keyOut is given it receives the reference of the last condition
// on the key field, or an empty reference. Returns 0 or -1.
int setupConds(CacheEntry* entry, int* offsets, CondDesc* conds, KeyRef* keyOut);

// The reference binding returned, or null when the list named no key field.
KeyRef* foundKey(KeyRef* key);

// Binds an order list. Returns 0 or -1.
int setupOrder(CacheEntry* entry, int* offsets, OrderDesc* orders);

// Returns the list with every "*" entry replaced, where it stands, by one new entry per field
// of the definition (table and name only). The "*" entries are released; the caller makes the
// statement's field list point to the result.
FieldDesc* expandWildcard(CacheEntry* entry, FieldDesc* fields);

// 0, or -1 when a NOT NULL field of the row is empty ("Field \"%s\" cannot be null").
int checkNullFields(CacheEntry* entry, const unsigned char* row);

// Gives every field of the list a new value read from the row (releasing its old one).
void extractValues(const unsigned char* row, FieldDesc* fields, const int* offsets);

// Writes the values of the list into a zero-filled row; a NULL value leaves its slot empty.
void fillRow(unsigned char* row, FieldDesc* fields, const int* offsets);

// What extractValues(src, fields, srcOffsets) and then fillRow(dest, fields, destOffsets) would
// write into dest, made without values: a NULL slot is left alone, a CHAR value's bytes up to
// its first NUL are copied, INT and REAL bytes are copied up to their usual size, and the
// presence byte becomes 1. dest is zero-filled by the caller.
void moveValues(unsigned char* dest, const int* destOffsets, FieldDesc* fields,
                const unsigned char* src, const int* srcOffsets);

// A new allocation holding a copy of the row's rowLen bytes (not zero-filled), or null when
// refused; the caller releases it with NORV_FREE.
unsigned char* copyRow(CacheEntry* entry, const unsigned char* row);

// Writes the values of the list over the matching slots of an existing row. A NULL value
// clears the presence byte and leaves the value bytes as they are; a CHAR value is written as
// at most the field's width of characters, zero-padded to the end of its slot.
void updateValues(unsigned char* row, FieldDesc* fields, const int* offsets);

// 1 when the key reference of a condition list allows the one-record key lookup on entry: an
// "=" on a literal of the key field's type (an INT literal of a REAL key is turned into a REAL
// first), no OR in the list, and a key file. Otherwise 0: the caller scans.
int keyShortcutApplies(CacheEntry* entry, KeyRef* key, CondDesc* conds);

#endif
